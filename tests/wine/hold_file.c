/* A Windows program that holds a file open without sharing, as the sales application holds its
 * database, for the tests that must see such a holder from Linux.
 *
 *   hold_file.exe [--read] [--when-told] PATH [SECONDS]
 *
 * Opens PATH for reading and writing with share mode 0 (no other opener allowed), writes
 * "ready" on standard output, and keeps the file open until its standard input reaches its end
 * or SECONDS pass (default 120, at most 3600), whichever comes first, so that it always ends by
 * itself. With --read it first reads the start of the file, as a program does that uses it;
 * Wine then keeps the file's Unix descriptor in this process too, not only in wineserver. With
 * --when-told it writes "waiting" first and opens the file only once a line has come on its
 * standard input, so that a test can have it open the file at a moment of its choosing without
 * waiting for Wine to start.
 * Exit status: 0 after holding the file, 2 when the file could not be opened or read, 1 on bad
 * usage. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Reads standard input up to the end of one line, its end or an error. */
static void WaitForLine(void) {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    char c = 0;
    DWORD got = 0;
    while (ReadFile(input, &c, 1, &got, NULL) && got == 1 && c != '\n') {
    }
}

/* Reads standard input until its end or an error. */
static DWORD WINAPI WaitForEndOfInput(LPVOID unused) {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    char buffer[256];
    DWORD got = 0;
    (void)unused;
    while (ReadFile(input, buffer, sizeof buffer, &got, NULL) && got > 0) {
    }
    return 0;
}

int main(int argc, char** argv) {
    int next = 1;
    int readFirst = 0;
    int whenTold = 0;
    DWORD seconds = 120;
    HANDLE file;
    HANDLE waiter;
    if (next < argc && strcmp(argv[next], "--read") == 0) {
        readFirst = 1;
        ++next;
    }
    if (next < argc && strcmp(argv[next], "--when-told") == 0) {
        whenTold = 1;
        ++next;
    }
    if (argc - next < 1 || argc - next > 2) {
        fprintf(stderr, "usage: hold_file.exe [--read] [--when-told] PATH [SECONDS]\n");
        return 1;
    }
    if (argc - next == 2) {
        seconds = (DWORD)strtoul(argv[next + 1], NULL, 10);
        if (seconds == 0 || seconds > 3600) {
            fprintf(stderr, "hold_file: SECONDS must be 1 to 3600\n");
            return 1;
        }
    }
    if (whenTold) {
        printf("waiting\n");
        fflush(stdout);
        WaitForLine();
    }
    file = CreateFileA(argv[next], GENERIC_READ | GENERIC_WRITE, 0 /* no sharing */, NULL,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "hold_file: cannot open %s: error %lu\n", argv[next],
                (unsigned long)GetLastError());
        return 2;
    }
    if (readFirst) {
        char start[16];
        DWORD got = 0;
        if (!ReadFile(file, start, sizeof start, &got, NULL)) {
            fprintf(stderr, "hold_file: cannot read %s: error %lu\n", argv[next],
                    (unsigned long)GetLastError());
            CloseHandle(file);
            return 2;
        }
    }
    printf("ready\n");
    fflush(stdout);
    waiter = CreateThread(NULL, 0, WaitForEndOfInput, NULL, 0, NULL);
    if (waiter == NULL) {
        Sleep(seconds * 1000);
    } else {
        WaitForSingleObject(waiter, seconds * 1000);
    }
    CloseHandle(file);
    return 0;
}
