// Times one scan for the processes that hold a file (desktop::ProcessesHoldingFile), on the
// machine as it is and with extra processes that each keep descriptors open, as on a busy
// desktop; and the whole guard of a 10-database run (engine::HolderGuard: the look at the start,
// the four checks of each database, the end of the watch) against the ten scans that the single
// check before each attach used to make. Not a test: it prints figures and asserts nothing about
// them.
//
// Usage: file_holders_bench [--processes N] [--fds M] [--runs R]
//        (defaults: 300 extra processes, 50 extra descriptors each, 51 runs)
//
// The extra processes are children of this one, of the same user, so the scan reads all of
// them; their descriptors are of /dev/null and of one temporary file, which one further child
// holds and the scan must find. Run 0 of each set is a warm-up and is not counted (the first
// scan of a process's fd folder makes the kernel's entries for it).
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "desktop/FileHolders.h"
#include "engine/HolderGuard.h"

namespace {

struct Options {
    int processes = 300;
    int fds = 50;
    int runs = 51;
};

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const int value = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--processes") == 0 && value >= 0)
            options.processes = value;
        else if (std::strcmp(argv[i], "--fds") == 0 && value >= 0)
            options.fds = value;
        else if (std::strcmp(argv[i], "--runs") == 0 && value >= 2)
            options.runs = value;
        else
            return false;
    }
    return argc % 2 == 1;
}

// A child that holds `count` descriptors, the first and every second one of `path`, the others
// of /dev/null, and waits to be killed; it ends by itself after 10 minutes.
pid_t StartIdleChild(const char* path, int count) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::alarm(600);
        for (int i = 0; i < count; ++i) {
            ::open(i % 2 == 0 ? path : "/dev/null", O_RDONLY);
        }
        ::pause();
        ::_exit(0);
    }
    return child;
}

// Counts the processes whose fd folder this user can read, and their descriptors: what one
// scan goes through.
long CountVisibleDescriptors(int& processes) {
    processes = 0;
    long descriptors = 0;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return -1;
    while (const dirent* entry = ::readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        DIR* fds = ::opendir((std::string("/proc/") + entry->d_name + "/fd").c_str());
        if (fds == nullptr)
            continue;
        ++processes;
        while (const dirent* fd = ::readdir(fds)) {
            if (fd->d_name[0] != '.')
                ++descriptors;
        }
        ::closedir(fds);
    }
    ::closedir(proc);
    return descriptors;
}

struct Figures {
    double median = 0;
    double min = 0;
    double max = 0;
    std::size_t found = 0;
};

// Times `runs` calls of `work` (the first a warm-up, not counted); `work` returns the holders
// it found.
Figures Time(int runs, const std::function<std::size_t()>& work) {
    std::vector<double> ms;
    Figures figures;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        figures.found = work();
        const auto end = std::chrono::steady_clock::now();
        if (run > 0)
            ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    std::sort(ms.begin(), ms.end());
    figures.median = ms[ms.size() / 2];
    figures.min = ms.front();
    figures.max = ms.back();
    return figures;
}

Figures TimeScans(const std::string& path, int runs) {
    return Time(runs, [&] { return desktop::ProcessesHoldingFile(path).holders.size(); });
}

// The guard of a run over `files` (ten in a 10-database run): the look at the start, then for
// each file the checks before and after the attach and before the two commits, then the end of
// the watch. Nothing opens the files meanwhile, as in an undisturbed run.
Figures TimeGuard(const std::vector<std::string>& files, int runs) {
    return Time(runs, [&] {
        engine::HolderGuard guard;
        std::size_t found = 0;
        const desktop::ProcessScan start = guard.Prepare(files);
        for (const auto& holders : start.holders)
            found += holders.size();
        for (const std::string& file : files) {
            for (int check = 0; check < 4; ++check)
                found += guard.Check(file).scanned ? 1000 : 0;  // a scan here would be a fault
        }
        guard.Clear();
        return found;
    });
}

// The single check before each attach of the earlier guard, over the same files.
Figures TimeCheckPerAttach(const std::vector<std::string>& files, int runs) {
    return Time(runs, [&] {
        std::size_t found = 0;
        for (const std::string& file : files)
            found += desktop::ProcessesHoldingFile(file).holders.size();
        return found;
    });
}

void Print(const char* what, const Figures& figures) {
    int processes = 0;
    const long descriptors = CountVisibleDescriptors(processes);
    std::printf(
        "%-28s %5d processes %7ld descriptors   median %7.2f ms  min %7.2f  max %7.2f  "
        "(holders found: %zu)\n",
        what, processes, descriptors, figures.median, figures.min, figures.max, figures.found);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: %s [--processes N] [--fds M] [--runs R]\n", argv[0]);
        return 2;
    }
    char folder[] = "/tmp/file-holders-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string target = std::string(folder) + "/SALES.FDB";
    const std::string other = std::string(folder) + "/other.fdb";
    std::ofstream(target) << "database";
    std::ofstream(other) << "other";

    std::vector<std::string> databases;
    for (int i = 1; i <= 10; ++i) {
        databases.push_back(std::string(folder) + "/db" + std::to_string(i) + ".fdb");
        std::ofstream(databases.back()) << "database";
    }

    std::vector<pid_t> children;
    children.push_back(StartIdleChild(target.c_str(), 1));  // the holder the scan must find
    ::usleep(200 * 1000);
    Print("machine as it is", TimeScans(target, options.runs));
    Print("  guard of 10 databases", TimeGuard(databases, options.runs));
    Print("  one check per attach x 10", TimeCheckPerAttach(databases, options.runs));

    for (int i = 0; i < options.processes; ++i)
        children.push_back(StartIdleChild(other.c_str(), options.fds));
    ::usleep(500 * 1000);
    const std::string busy = "+" + std::to_string(options.processes) + " processes x " +
                             std::to_string(options.fds) + " fds";
    Print(busy.c_str(), TimeScans(target, options.runs));
    Print("  guard of 10 databases", TimeGuard(databases, options.runs));
    Print("  one check per attach x 10", TimeCheckPerAttach(databases, options.runs));

    for (const pid_t child : children)
        ::kill(child, SIGKILL);
    for (const pid_t child : children)
        ::waitpid(child, nullptr, 0);
    std::remove(target.c_str());
    std::remove(other.c_str());
    for (const std::string& database : databases)
        std::remove(database.c_str());
    ::rmdir(folder);
    return 0;
}
