// Checks and tools of the fault tests.
#include "FaultFixture.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/TestDatabases.h"

// Supplies the two sides of the fault tests' comparisons: values computed from what a run should
// leave behind, and values read from a database through a probe. CountStates and
// InitialStateCounts return the same map type so that a test can compare them directly, and
// VisitCalls gives the list to hold against a window's recorded calls. RunTool is separate: it
// starts a Firebird tool as a child process and hands back its output by way of a file in the
// test's folder.
extern char** environ;

namespace faulttest {

engine::ConnectionSettings FaultFixture::Login(const std::string& password) {
    engine::ConnectionSettings settings;
    settings.userName = "SYSDBA";
    settings.password = password;
    settings.passwordGiven = true;
    return settings;
}

// Four entries per database: one gives ReadProgress, SetProgress(1), ReadProgress, SetProgress(2),
// and a second adds the same four with both SetProgress calls at 2. Zero databases give an empty
// list.
std::vector<std::string> FaultFixture::VisitCalls(int databases) {
    std::vector<std::string> calls;
    for (int i = 0; i < databases; ++i) {
        // The gauge reads 0 before the first advance of the stand-in's life and 1 after it.
        calls.insert(calls.end(), {"ReadProgress", i == 0 ? "SetProgress(1)" : "SetProgress(2)",
                                   "ReadProgress", "SetProgress(2)"});
    }
    return calls;
}

FaultFixture::StateCounts FaultFixture::CountStates(fbtest::Probe& probe,
                                                    const std::string& table) {
    // Any name other than "estimate" selects ed_state.
    const std::string column = table == "estimate" ? "es_state" : "ed_state";
    StateCounts counts;
    for (const fbtest::Row& row :
         probe.Query("select " + column + ", count(*) from " + table + " group by 1")) {
        // The key stays optional, so rows with a NULL state are counted under nullopt; count(*) is
        // never NULL, so value() holds.
        counts[row.at(0)] = std::stoll(row.at(1).value());
    }
    return counts;
}

FaultFixture::StateCounts FaultFixture::InitialStateCounts(int rows) {
    StateCounts counts;
    // Rows are numbered from 1. A state that no row has gets no entry, just as "group by" returns
    // no row for it, so the two maps can be equal.
    for (int n = 1; n <= rows; ++n)
        ++counts[fbtest::InitialState(n)];
    return counts;
}

std::vector<std::string> FaultFixture::Version4ObjectsPresent(fbtest::Probe& probe) {
    // Constraints, indices and triggers are matched by their table as well as by name, so one that
    // carries a generated name on BALJU or BA_DETAIL is still found.
    return Lines(probe,
                 "select 'table ' || trim(rdb$relation_name) from rdb$relations "
                 "where rdb$relation_name in ('BALJU', 'BA_DETAIL') "
                 "union all select 'column ' || trim(rdb$relation_name) || '.' || "
                 "trim(rdb$field_name) from rdb$relation_fields "
                 "where rdb$relation_name in ('BALJU', 'BA_DETAIL') "
                 "union all select 'sequence ' || trim(rdb$generator_name) from rdb$generators "
                 "where rdb$generator_name in ('GE_BALJU', 'GE_BA_DETAIL') "
                 "union all select 'constraint ' || trim(rdb$constraint_name) "
                 "from rdb$relation_constraints "
                 "where rdb$constraint_name in ('PK_BALJU', 'FK_BA_DETAIL_1') "
                 "or rdb$relation_name in ('BALJU', 'BA_DETAIL') "
                 "union all select 'index ' || trim(rdb$index_name) from rdb$indices "
                 "where rdb$index_name in ('PK_BALJU', 'FK_BA_DETAIL_1') "
                 "or rdb$relation_name in ('BALJU', 'BA_DETAIL') "
                 "union all select 'trigger ' || trim(rdb$trigger_name) from rdb$triggers "
                 "where rdb$trigger_name in ('NO_BALJU_BI0', 'TRI_BALJU_BD0', 'NO_BA_DETAIL_BI0') "
                 "or rdb$relation_name in ('BALJU', 'BA_DETAIL') "
                 "order by 1");
}

std::string FaultFixture::RunTool(const std::vector<std::string>& args,
                                  const fbtest::Login& login) {
    // The child's environment: ours without any login of its own, then the given one.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // An inherited login has to go, because with two entries of one name the child could read
        // the older one. The "=" keeps variables that merely begin with these names.
        if (text.rfind("ISC_USER=", 0) == 0 || text.rfind("ISC_PASSWORD=", 0) == 0)
            continue;
        environment.push_back(text);
    }
    environment.push_back("ISC_USER=" + login.user);
    environment.push_back("ISC_PASSWORD=" + login.password);
    // The pointers refer to the strings' own buffers, so environment must be complete before this
    // and stay unchanged until the spawn.
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    // Through scripts/fb-tool.sh, which on Debian 13 runs the program on the client's own
    // configuration rather than Firebird 3's, as the databases here are the client's own.
    std::vector<std::string> argvText = {"bash", NERIVO_FB_TOOL};
    // For gfix with -v the child's command line becomes bash, the script, gfix, -v.
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : argvText)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    const std::string outputPath = File("tool-output.txt");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With empty input, a tool that asks a question reads end of file instead of waiting for an
    // answer.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // Must follow the opening of descriptor 1, so that errors land in the same file as normal
    // output.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself, so errno is not consulted here.
    if (spawned != 0) {
        throw std::runtime_error("cannot run " + args.at(0) + ": " + std::strerror(spawned));
    }
    int status = 0;
    // A signal can interrupt the wait while the child still runs, so EINTR just waits again.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            throw std::runtime_error(std::string("waitpid: ") + strerror(errno));
    }
    std::ifstream in(outputPath, std::ios::binary);
    std::stringstream output;
    output << in.rdbuf();
    // WEXITSTATUS means something only after a normal exit, hence the order; a tool ended by a
    // signal counts as failed too.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string command;
        for (const std::string& arg : args)
            command += arg + " ";
        throw std::runtime_error(command + "failed (status " + std::to_string(status) + "):\n" +
                                 output.str());
    }
    return output.str();
}

}  // namespace faulttest
