// Times how a run ends: the real program's end after logind's SIGTERM and SIGHUP in the middle
// of the estimate state reset of a large database, and the repair of a large file that a crash
// left inside the schema commit. Not a test: it prints figures and asserts nothing about them.
//
// Usage: ending_bench [--what signal|repair|both] [--lines N] [--reps N] [--keep]
//   --lines  estimate lines of the database (default 1 500 000; a tenth as many estimates)
//   --reps   runs of each kind (default 5)
//
// signal: per run a fresh copy of the database is named by a site list in a Wine prefix of its
// own; the program runs on a private X server (Xvfb), Start is pressed with xdotool, and once
// the run has written 16 MB (the reset is under way), plus half a second more for each run
// after the first modulo 4, SIGTERM and 10 ms later SIGHUP are sent. The time is from SIGTERM
// until the process is reaped. Each file is then validated (gfix -v -full -n) before anything
// else opens it.
// repair: per run a fresh copy of the database as a crash inside the schema commit leaves it
// (made once, by killing a process there) is upgraded by headless_upgrade, which is answered
// "y" at the repair's question; the record's times of the repair's steps are printed, and the
// whole run's wall time.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ProgramProcess.h"
#include "XDisplay.h"
#include "desktop/ChildProgram.h"
#include "support/CrashLeftSchema.h"
#include "support/TestDatabases.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct Options {
    std::string what = "both";
    int lines = 1500000;
    int reps = 5;
    bool keep = false;
};

double Seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

void Summarise(const char* what, std::vector<double> values) {
    if (values.empty())
        return;
    std::sort(values.begin(), values.end());
    std::printf("%s: min %.2f s, median %.2f s, max %.2f s over %zu runs\n", what, values.front(),
                values[values.size() / 2], values.back(), values.size());
}

// The report of Firebird's full read-only validation; "" when it finds nothing.
std::string Validate(const std::string& path) {
    const desktop::ChildEnd end =
        desktop::RunChildProgram({"bash", NERIVO_FB_TOOL, "gfix", "-v", "-full", "-n", path},
                                 desktop::EnvironmentWith({"ISC_USER=SYSDBA"}, {"ISC_PASSWORD"}));
    return end.Succeeded() ? end.output : end.Describe() + " " + end.output;
}

// The first number of seconds in the record line that holds `words`, -1 when there is none.
double RecordedSeconds(const std::string& record, const std::string& words) {
    const std::size_t at = record.find(words);
    if (at == std::string::npos)
        return -1;
    const std::string line = record.substr(at, record.find('\n', at) - at);
    std::smatch match;
    const std::regex seconds(R"((\d+\.\d+) s)");
    return std::regex_search(line, match, seconds) ? std::stod(match[1]) : -1;
}

std::string WritePrefix(const std::string& folder, const std::string& database) {
    std::filesystem::create_directories(folder + "/drive_c/zelmora");
    std::ofstream(folder + "/drive_c/zelmora/User.ini", std::ios::binary)
        << "[User]\r\nData_Path_1=" << database << "\r\n";
    return folder + "/drive_c/zelmora/User.ini";
}

void BenchSignal(const Options& options, const std::string& master, const std::string& work) {
    std::printf("\n== the end after SIGTERM + SIGHUP in the reset of %d lines\n", options.lines);
    std::printf("run  MB written  end (s)  engine's end (s)  validation\n");
    signaltest::XDisplay display;
    std::vector<double> ends;
    int damaged = 0;
    for (int rep = 0; rep < options.reps; ++rep) {
        const std::string prefix = work + "/signal-" + std::to_string(rep);
        const std::string database = prefix + "/big.fdb";
        std::filesystem::create_directories(prefix);
        std::filesystem::copy_file(master, database);
        WritePrefix(prefix, database);
        signaltest::ProgramProcess program(NERIVO_PROGRAM,
                                           {"WINEPREFIX=" + prefix, "DISPLAY=" + display.name(),
                                            "QT_QPA_PLATFORM=xcb", "ISC_USER=SYSDBA"},
                                           {"ISC_PASSWORD"}, prefix + "/program.log");
        std::string window;
        for (int i = 0; i < 600 && window.empty(); ++i) {
            for (const signaltest::Window& shown : display.WindowsOf(program.pid())) {
                if (shown.title == "nerivo_update_4.0")
                    window = shown.id;
            }
            std::this_thread::sleep_for(milliseconds(50));
        }
        const long long before = program.BytesWritten();
        display.PressKey(window, "Return");
        while (program.BytesWritten() >= 0 && program.BytesWritten() - before < 16000000)
            std::this_thread::sleep_for(milliseconds(10));
        std::this_thread::sleep_for(milliseconds(500 * (rep % 4)));
        const double written = (program.BytesWritten() - before) / 1e6;
        const Clock::time_point signalled = Clock::now();
        program.Signal(SIGTERM);
        std::this_thread::sleep_for(milliseconds(10));
        program.Signal(SIGHUP);
        const std::optional<signaltest::Ending> ending = program.Wait(std::chrono::seconds(120));
        const double end = Seconds(signalled);
        const std::string report = Validate(database);
        damaged += report.empty() ? 0 : 1;
        std::printf("%3d  %10.1f  %7.2f  %16.2f  %s\n", rep, written, end,
                    RecordedSeconds(program.Output(), "database engine ended in "),
                    report.empty() ? "clean" : report.c_str());
        std::fflush(stdout);
        if (ending)
            ends.push_back(end);
        if (!options.keep)
            std::filesystem::remove_all(prefix);
    }
    Summarise("end after the signal", ends);
    std::printf("files damaged: %d of %d\n", damaged, options.reps);
}

void BenchRepair(const Options& options, const std::string& master, const std::string& work) {
    std::printf("\n== the repair of a file of %d lines that a crash left in the schema commit\n",
                options.lines);
    const std::string stuck = work + "/stuck.fdb";
    const int kills = fbtest::MakeFileLeftByACrashInTheSchemaCommit(master, stuck);
    std::printf("(%d kills inside the schema commit to make it; %.1f MB)\n", kills,
                std::filesystem::file_size(stuck) / 1e6);
    std::printf("run  backup (s)  restore (s)  validation (s)  repair (s)  whole run (s)\n");
    std::vector<double> repairs;
    std::vector<double> runs;
    for (int rep = 0; rep < options.reps; ++rep) {
        const std::string folder = work + "/repair-" + std::to_string(rep);
        std::filesystem::create_directories(folder);
        const std::string database = folder + "/s.fdb";
        std::filesystem::copy_file(stuck, database);
        const std::string siteList = WritePrefix(folder, database);
        const Clock::time_point started = Clock::now();
        const desktop::ChildEnd end = desktop::RunChildProgram(
            {"/bin/sh", "-c", "echo y | \"$0\" \"$1\"", NERIVO_HEADLESS_UPGRADE, siteList},
            desktop::EnvironmentWith({"ISC_USER=SYSDBA"}, {"ISC_PASSWORD"}));
        const double run = Seconds(started);
        const double repair = RecordedSeconds(end.output, "repair done");
        std::printf("%3d  %10.2f  %11.2f  %14.2f  %10.2f  %13.2f%s\n", rep,
                    RecordedSeconds(end.output, "repair: backup made"),
                    RecordedSeconds(end.output, "repair: restored into a new file"),
                    RecordedSeconds(end.output, "repair: new file validated"), repair, run,
                    end.Succeeded() ? "" : ("  " + end.Describe()).c_str());
        std::fflush(stdout);
        if (repair >= 0) {
            repairs.push_back(repair);
            runs.push_back(run);
        }
        if (!options.keep)
            std::filesystem::remove_all(folder);
    }
    Summarise("repair", repairs);
    Summarise("whole run with the repair", runs);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--what" && i + 1 < argc)
            options.what = argv[++i];
        else if (arg == "--lines" && i + 1 < argc)
            options.lines = std::atoi(argv[++i]);
        else if (arg == "--reps" && i + 1 < argc)
            options.reps = std::atoi(argv[++i]);
        else if (arg == "--keep")
            options.keep = true;
        else {
            std::fprintf(stderr,
                         "usage: %s [--what signal|repair|both] [--lines N] [--reps N] [--keep]\n",
                         argv[0]);
            return 2;
        }
    }
    try {
        const std::string work = fbtest::MakeTempDir("ending-bench");
        const std::string master = work + "/master.fdb";
        fbtest::AppDbOptions database;
        database.detailRows = options.lines;
        database.estimateRows = std::max(3, options.lines / 10);
        const Clock::time_point made = Clock::now();
        fbtest::CreateApplicationDatabase(master, database);
        std::printf("database of %d lines made in %.1f s (%.1f MB), in %s\n", options.lines,
                    Seconds(made), std::filesystem::file_size(master) / 1e6, work.c_str());
        if (options.what != "repair")
            BenchSignal(options, master, work);
        if (options.what != "signal")
            BenchRepair(options, master, work);
        if (!options.keep)
            std::filesystem::remove_all(work);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "ending_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
