// Dies inside the commit of the version 4.0 schema statements, as a process killed or a machine
// that lost its power there would: attaches DATABASE, sends the statements in one transaction,
// starts the commit and, DELAY microseconds into it, sends itself SIGKILL.
//
//   schema_commit_crash DATABASE DELAY
//
// Prints "committed" and exits 3 when the commit ended before the kill; exits 2 when the
// statements could not be sent. The client reads the configuration the environment gives.
//
//   schema_commit_crash --left-by-a-crash DATABASE
//
// exits 0 when the file is in the state such a crash leaves
// (fbtest::LeftByACrashInTheSchemaCommit), 1 when it is not, 2 when it cannot be read: through the
// configuration the environment gives, which may open files this process's caller cannot.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>

#include "db/Utf8Names.h"
#include "engine/UpgradeStatements.h"
#include "support/CrashLeftSchema.h"
#include "support/FbProbe.h"

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--left-by-a-crash") {
        db::UseUtf8ForDatabaseNames();
        try {
            return fbtest::LeftByACrashInTheSchemaCommit(argv[2]) ? 0 : 1;
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s\n", error.what());
            return 2;
        }
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DATABASE DELAY_MICROSECONDS\n", argv[0]);
        return 2;
    }
    const auto delay = std::chrono::microseconds(std::atol(argv[2]));
    // Names with Hangul are read in the character set the locale's character classes give.
    db::UseUtf8ForDatabaseNames();
    try {
        fbtest::Probe probe(argv[1]);
        probe.Begin();
        for (const std::string& statement : engine::UpgradeScript())
            probe.ExecuteInOpen(statement);
        std::thread([delay] {
            std::this_thread::sleep_for(delay);
            ::kill(::getpid(), SIGKILL);
        }).detach();
        probe.Commit();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 2;
    }
    std::puts("committed");
    std::fflush(stdout);
    ::_exit(3);
}
