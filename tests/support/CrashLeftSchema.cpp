#include "CrashLeftSchema.h"

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "FbProbe.h"
#include "desktop/ChildProgram.h"

namespace fbtest {

namespace {

// How the crash program ended: 3 when its commit came first, -1 when it was killed. Throws
// std::runtime_error when it could not start or send the statements.
// Runs schema_commit_crash with `arguments`, its client reading the configuration in
// `firebirdFolder` when given.
desktop::ChildEnd RunCrashProgram(const std::vector<std::string>& arguments,
                                  const std::string& firebirdFolder) {
    std::vector<std::string> argv = {NERIVO_SCHEMA_COMMIT_CRASH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<std::string> set;
    if (!firebirdFolder.empty())
        set.push_back("FIREBIRD=" + firebirdFolder);
    return desktop::RunChildProgram(argv, desktop::EnvironmentWith(set, {}));
}

int RunCrash(const std::string& path, long delayMicroseconds, const std::string& firebirdFolder) {
    const desktop::ChildEnd end =
        RunCrashProgram({path, std::to_string(delayMicroseconds)}, firebirdFolder);
    if (end.startError != 0 || (end.exited && end.status != 3))
        throw std::runtime_error("schema_commit_crash on " + path + ": " + end.Describe() + ": " +
                                 end.output);
    return end.exited ? end.status : -1;
}

// LeftByACrashInTheSchemaCommit through the same configuration as the crash.
bool LeftByTheCrash(const std::string& path, const std::string& firebirdFolder) {
    const desktop::ChildEnd end = RunCrashProgram({"--left-by-a-crash", path}, firebirdFolder);
    if (!end.exited || end.status > 1)
        throw std::runtime_error("schema_commit_crash cannot read " + path + ": " + end.Describe() +
                                 ": " + end.output);
    return end.status == 0;
}

}  // namespace

bool LeftByACrashInTheSchemaCommit(const std::string& path) {
    Probe probe(path);
    const long long unregistered = std::stoll(probe.Scalar(
        "select count(*) from rdb$pages p where not exists (select 1 from rdb$relations r "
        "where r.rdb$relation_id = p.rdb$relation_id)"));
    const long long balju = std::stoll(
        probe.Scalar("select count(*) from rdb$relations where rdb$relation_name = 'BALJU'"));
    return unregistered > 0 && balju == 0;
}

int MakeFileLeftByACrashInTheSchemaCommit(const std::string& pristine, const std::string& path,
                                          const std::string& firebirdFolder) {
    // The commit takes some tens of milliseconds; the state comes from a kill in the middle of
    // it, after the pages are registered and before the tables are. A busy machine stretches it:
    // the sweep goes on until a commit ends before its kill, and starts again with a finer step.
    int kills = 0;
    for (long step : {3000L, 1000L, 400L}) {
        for (long delay = 0; delay <= 400000; delay += step) {
            std::filesystem::copy_file(pristine, path,
                                       std::filesystem::copy_options::overwrite_existing);
            if (RunCrash(path, delay, firebirdFolder) == 3)
                break;
            ++kills;
            if (LeftByTheCrash(path, firebirdFolder))
                return kills;
        }
    }
    throw std::runtime_error("no kill inside the schema commit left " + path +
                             " with pages of tables that never committed, in " +
                             std::to_string(kills) + " kills");
}

}  // namespace fbtest
