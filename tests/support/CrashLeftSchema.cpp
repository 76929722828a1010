#include "CrashLeftSchema.h"

#include <filesystem>
#include <stdexcept>
#include <string>

#include "FbProbe.h"
#include "desktop/ChildProgram.h"

namespace fbtest {

namespace {

// How the crash program ended: 3 when its commit came first, -1 when it was killed. Throws
// std::runtime_error when it could not start or send the statements.
int RunCrash(const std::string& path, long delayMicroseconds) {
    const desktop::ChildEnd end = desktop::RunChildProgram(
        {NERIVO_SCHEMA_COMMIT_CRASH, path, std::to_string(delayMicroseconds)},
        desktop::EnvironmentWith({}, {}));
    if (end.startError != 0 || (end.exited && end.status != 3))
        throw std::runtime_error("schema_commit_crash on " + path + ": " + end.Describe() + ": " +
                                 end.output);
    return end.exited ? end.status : -1;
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

int MakeFileLeftByACrashInTheSchemaCommit(const std::string& pristine, const std::string& path) {
    // The commit takes some tens of milliseconds; the state comes from a kill in the middle of
    // it, after the pages are registered and before the tables are. A busy machine stretches it:
    // the sweep goes on until a commit ends before its kill, and starts again with a finer step.
    int kills = 0;
    for (long step : {3000L, 1000L, 400L}) {
        for (long delay = 0; delay <= 400000; delay += step) {
            std::filesystem::copy_file(pristine, path,
                                       std::filesystem::copy_options::overwrite_existing);
            if (RunCrash(path, delay) == 3)
                break;
            ++kills;
            if (LeftByACrashInTheSchemaCommit(path))
                return kills;
        }
    }
    throw std::runtime_error("no kill inside the schema commit left " + path +
                             " with pages of tables that never committed, in " +
                             std::to_string(kills) + " kills");
}

}  // namespace fbtest
