// Times the upgrade tool against the Firebird client's own isql-fb doing the same work: the nine
// schema statements in one transaction and the two estimate state updates in another, on fresh
// copies of the same databases, embedded and through a loopback server. Not a test: it prints
// figures and asserts nothing about them.
//
// Usage: upgrade_bench [--quick] [--reps N] [--mode embedded|server|both] [--size NAME]...
//                      [--versus isql|unguarded] [--ods 12|13] [--keep]
//   --quick   one repetition of a few small sizes: a smoke run of a minute or less
//   --reps N  repetitions of every size (the 1 000 000-row size runs at most 7)
//   --mode    which attachments to time (both by default)
//   --size    only the named sizes (see the table printed by --help); repeatable
//   --versus  the contender (b): isql-fb (the default), or headless_upgrade
//             --without-holder-guard, the same runner without the checks for other holders of
//             a local file, to measure what the checks cost
//   --keep    keep the work folder: every copy, site list, script and output
//   --ods     with a Firebird 4 client (Debian 13) only: the databases are Firebird 3's (12) or
//             Firebird 4's (13). The tool reads the configuration it makes for that client, as
//             a user's run does; isql-fb reads Firebird 3's for ODS 12, as Debian's isql-fb
//             does, and the client's own for ODS 13 (which Debian's isql-fb, on Firebird 3's,
//             cannot open): each loads only the engine of its files
//
// (a) is the tool's headless runner, headless_upgrade, beside this program: the same five
// database objects and UpgradeRun as the window, in a child process of its own, so its peak
// resident memory is the child's ru_maxrss from wait4. (b) is one isql-fb process that
// CONNECTs to each database in turn, or with --versus unguarded the unguarded runner over its own
// copies. Each repetition copies the master database of the size
// once for each contender, outside the timed region, and alternates which contender goes
// first. After each timed run the copies are checked: every 4.0 object present and every state
// "N"; a run that did not upgrade stops the benchmark.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "bench/ChildLauncher.h"
#include "db/ClientLibrary.h"
#include "db/ClientFacts.h"
#include "db/PrivateConfiguration.h"
#include "engine/UpgradeStatements.h"
#include "support/FbProbe.h"
#include "support/TestDatabases.h"

namespace {

namespace fs = std::filesystem;

// Set by SIGINT or SIGTERM: the benchmark stops after the current run and cleans up (the server
// stopped, the work folder removed).
volatile std::sig_atomic_t stopRequested = 0;

void RequestStop(int) {
    stopRequested = 1;
}

// One size of the benchmark: how many databases, and the rows of each.
struct Size {
    std::string name;
    int databases;
    int estimateRows;
    int detailRows;
    int maxReps;  // the repetitions are capped here for the slow sizes
};

// The sizes. The database-count sizes keep the builder's small default tables; the row-count
// sizes give a shop about ten lines per estimate.
const std::vector<Size>& AllSizes() {
    static const std::vector<Size> sizes = {
        {"1db", 1, 3, 5, 100},
        {"5db", 5, 3, 5, 100},
        {"10db", 10, 3, 5, 100},
        {"rows0", 1, 3, 0, 100},
        {"rows100k", 1, 10000, 100000, 100},
        {"rows1M", 1, 100000, 1000000, 7},
    };
    return sizes;
}

enum class Mode { Embedded, Server };

const char* ModeName(Mode mode) {
    return mode == Mode::Embedded ? "embedded" : "server";
}

// The contender (b).
enum class Versus { Isql, Unguarded };

const char* VersusName(Versus versus) {
    return versus == Versus::Isql ? "isql" : "unguarded";
}

struct Options {
    bool quick = false;
    int ods = 0;  // 0: the client's own configuration
    Versus versus = Versus::Isql;
    int reps = 11;
    std::vector<Mode> modes = {Mode::Embedded, Mode::Server};
    std::vector<std::string> sizes;
    bool keep = false;
};

void PrintUsage() {
    std::printf(
        "usage: upgrade_bench [--quick] [--reps N] [--mode embedded|server|both] [--size NAME]... "
        "[--versus isql|unguarded] [--ods 12|13] [--keep]\nsizes:");
    for (const Size& size : AllSizes()) {
        std::printf(" %s", size.name.c_str());
    }
    std::printf("\n");
}

Options ParseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--quick") {
            options.quick = true;
        } else if (arg == "--keep") {
            options.keep = true;
        } else if (arg == "--reps" && hasValue) {
            options.reps = std::atoi(argv[++i]);
            if (options.reps < 1) {
                throw std::invalid_argument("--reps needs a number >= 1");
            }
        } else if (arg == "--mode" && hasValue) {
            const std::string mode = argv[++i];
            if (mode == "embedded") {
                options.modes = {Mode::Embedded};
            } else if (mode == "server") {
                options.modes = {Mode::Server};
            } else if (mode == "both") {
                options.modes = {Mode::Embedded, Mode::Server};
            } else {
                throw std::invalid_argument("unknown mode " + mode);
            }
        } else if (arg == "--versus" && hasValue) {
            const std::string versus = argv[++i];
            if (versus == "isql") {
                options.versus = Versus::Isql;
            } else if (versus == "unguarded") {
                options.versus = Versus::Unguarded;
            } else {
                throw std::invalid_argument("unknown contender " + versus);
            }
        } else if (arg == "--ods" && hasValue) {
            options.ods = std::atoi(argv[++i]);
            if (options.ods != 12 && options.ods != 13) {
                throw std::invalid_argument("--ods takes 12 or 13");
            }
        } else if (arg == "--size" && hasValue) {
            options.sizes.push_back(argv[++i]);
        } else if (arg == "--help" || arg == "-h") {
            PrintUsage();
            std::exit(0);
        } else {
            throw std::invalid_argument("unknown argument " + arg);
        }
    }
    if (options.quick) {
        options.reps = 1;
        if (options.sizes.empty()) {
            options.sizes = {"1db", "10db", "rows0", "rows100k"};
        }
    }
    return options;
}

std::vector<Size> ChosenSizes(const Options& options) {
    if (options.sizes.empty()) {
        return AllSizes();
    }
    std::vector<Size> chosen;
    for (const std::string& name : options.sizes) {
        auto found = std::find_if(AllSizes().begin(), AllSizes().end(),
                                  [&](const Size& size) { return size.name == name; });
        if (found == AllSizes().end()) {
            throw std::invalid_argument("unknown size " + name);
        }
        chosen.push_back(*found);
    }
    return chosen;
}

// Quotes text for the shell.
std::string ShellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// The private loopback server, started for the server mode and stopped when this goes away. Its
// script runs through the shell rather than the launcher, so that the server is stopped even
// when the launcher has gone (the benchmark was interrupted).
class LoopbackServer {
  public:
    LoopbackServer(std::string script, std::string dir)
        : script_(std::move(script)), dir_(std::move(dir)) {
        if (!RunScript("start")) {
            RunScript("stop");
            throw std::runtime_error("the server did not start; see " + dir_ + ".start.log");
        }
        started_ = true;
        port_ = std::stoi(ReadFile(dir_ + "/port"));
        password_ = ReadFile(dir_ + "/password");
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;
    ~LoopbackServer() {
        if (started_ && !RunScript("stop")) {
            std::fprintf(stderr, "the server in %s did not stop; see %s.stop.log\n", dir_.c_str(),
                         dir_.c_str());
        }
    }

    int port() const { return port_; }
    const std::string& password() const { return password_; }

  private:
    bool RunScript(const std::string& command) const {
        const std::string line = "bash " + ShellQuoted(script_) + " " + command + " " +
                                 ShellQuoted(dir_) + " >" +
                                 ShellQuoted(dir_ + "." + command + ".log") + " 2>&1";
        return std::system(line.c_str()) == 0;
    }

    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path);
        std::string text;
        std::getline(in, text);
        if (text.empty()) {
            throw std::runtime_error("nothing in " + path);
        }
        return text;
    }

    std::string script_;
    std::string dir_;
    bool started_ = false;
    int port_ = 0;
    std::string password_;
};

// How one mode names a database file and logs in.
struct Target {
    Mode mode = Mode::Embedded;
    int port = 0;
    fbtest::Login login;

    std::string AttachName(const std::string& file) const {
        if (mode == Mode::Embedded) {
            return file;
        }
        return "localhost/" + std::to_string(port) + ":" + file;
    }
    // The login as the client library reads it from the environment, for both contenders.
    std::vector<std::string> Environment() const {
        return {"ISC_USER=" + login.user, "ISC_PASSWORD=" + login.password};
    }
};

// Copies from to to and forces the copy to disk, so that no dirty page of the copy is left
// for the timed run to write.
void CopyToDisk(const std::string& from, const std::string& to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    const int fd = open(to.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || fsync(fd) != 0) {
        const int error = errno;
        if (fd >= 0) {
            close(fd);
        }
        throw std::system_error(error, std::generic_category(), "fsync " + to);
    }
    close(fd);
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

std::string SiteList(const std::vector<std::string>& names) {
    std::string text = "[User]\r\n";
    for (std::size_t i = 0; i < names.size(); ++i) {
        text += "Data_Path_" + std::to_string(i + 1) + "=" + names[i] + "\r\n";
    }
    return text;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The isql script: for each database, CONNECT, the nine statements of the tool's own list in one
// transaction, COMMIT, the two updates with the literal 'N' in place of the parameter, COMMIT.
// The trigger bodies hold ";", so every statement ends with "^" under SET TERM.
std::string IsqlScript(const std::vector<std::string>& names) {
    std::string script = "SET BAIL ON;\nSET AUTODDL OFF;\n";
    for (const std::string& name : names) {
        script += "CONNECT '" + ReplaceAll(name, "'", "''") + "';\n";
        script += "SET TERM ^ ;\n";
        for (const std::string& statement : engine::UpgradeScript()) {
            script += statement + "^\n";
        }
        script += "COMMIT^\nSET TERM ; ^\n";
        for (const engine::StatementLines& statement : engine::EstimateStateReset()) {
            std::string text;
            for (const std::string& line : statement) {
                text += line + "\n";
            }
            text = ReplaceAll(text, std::string(":") + engine::kStateParam,
                              std::string("'") + engine::kResetState + "'");
            script += text + ";\n";
        }
        script += "COMMIT;\n";
    }
    return script;
}

// Checks that the database holds the nine objects of version 4.0 and no state other than "N".
// Throws std::runtime_error saying what is missing.
void VerifyUpgraded(const std::string& name, const fbtest::Login& login) {
    fbtest::Probe probe(name, login);
    const std::string objects = probe.Scalar(
        "select (select count(*) from rdb$relations"
        "          where rdb$relation_name in ('BALJU', 'BA_DETAIL'))"
        "     + (select count(*) from rdb$generators"
        "          where rdb$generator_name in ('GE_BALJU', 'GE_BA_DETAIL'))"
        "     + (select count(*) from rdb$relation_constraints"
        "          where rdb$constraint_name in ('PK_BALJU', 'FK_BA_DETAIL_1'))"
        "     + (select count(*) from rdb$triggers where rdb$trigger_name in"
        "          ('NO_BALJU_BI0', 'TRI_BALJU_BD0', 'NO_BA_DETAIL_BI0'))"
        " from rdb$database");
    const std::string stale = probe.Scalar(
        "select (select count(*) from estimate where es_state is distinct from 'N')"
        "     + (select count(*) from es_detail where ed_state is distinct from 'N')"
        " from rdb$database");
    probe.Detach();
    if (objects != "9" || stale != "0") {
        throw std::runtime_error(name + " is not upgraded: " + objects + " of 9 objects, " + stale +
                                 " rows not in state N");
    }
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    if (n == 0) {
        return 0;
    }
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// What the repetitions of one contender on one size measured.
struct Samples {
    std::vector<double> wall;
    std::vector<double> cpu;
    long peakRssKb = 0;

    void Add(const bench::ChildResult& result) {
        wall.push_back(result.wallSeconds);
        cpu.push_back(result.cpuSeconds);
        peakRssKb = std::max(peakRssKb, result.peakRssKb);
    }
};

struct SizeResult {
    Size size;
    int reps = 0;
    Samples tool;
    Samples isql;
};

// Which isql-fb runs, and the configuration each contender reads (FIREBIRD entries).
struct Clients {
    std::string isql = "isql-fb";
    std::vector<std::string> toolEnv;
    std::vector<std::string> isqlEnv;
};

// The first line a shell command prints, or throws.
std::string FirstLineOf(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), &::pclose);
    if (!pipe) {
        throw std::runtime_error("cannot run " + command);
    }
    char line[4096] = {};
    if (std::fgets(line, sizeof line, pipe.get()) == nullptr) {
        line[0] = '\0';
    }
    std::string text = line;
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

// isql-fb as scripts/fb-tool.sh runs it, and for --ods the configurations: this process's own
// (FIREBIRD, set here before its client is first used, so that the master databases are
// written by that engine) and the contenders'. The tool reads the configuration it makes, which
// lists both engines; isql-fb reads one that lists only the engine of the files: for ODS 12
// Firebird 3's folder, as Debian's isql-fb does, for ODS 13 the client's own. So the figures
// show what opening files of either engine in one process costs the tool.
Clients SetUpClients(int ods, const std::string& headless) {
    Clients clients;
    clients.isql = FirstLineOf("bash " NERIVO_FB_TOOL " --which isql-fb");
    if (ods == 0) {
        return clients;
    }
    // The tool's run starts as a user's does, without FIREBIRD: it writes its configuration
    // and sets FIREBIRD itself, and that is timed too. The children get this process's
    // environment as it was before FIREBIRD is set below (see bench::ChildLauncher).
    if (std::getenv("FIREBIRD") != nullptr) {
        throw std::runtime_error("--ods: unset FIREBIRD; the tool's run starts without it");
    }
    const std::string toolFolder = FirstLineOf(headless + " --client-folder");
    const db::ClientFacts facts = db::AskClient(db::ClientLibrary::kDefaultFile);
    const std::string engine12 = db::Firebird3EngineBeside(facts.pluginsFolder);
    if (toolFolder.empty() || engine12.empty()) {
        throw std::runtime_error(
            "--ods needs a Firebird 4 client with Firebird 3's engine beside it (Debian 13)");
    }
    // Debian's own isql-fb reads the folder of Firebird 3's engine: .../firebird/3.0.
    const std::string firebird3 = fs::path(engine12).parent_path().parent_path().string();
    const std::string masters = ods == 12 ? firebird3 : facts.rootFolder;
    if (::setenv("FIREBIRD", masters.c_str(), 1) != 0) {
        throw std::system_error(errno, std::generic_category(), "setenv FIREBIRD");
    }
    clients.isqlEnv = {"FIREBIRD=" + masters};
    std::fprintf(stderr,
                 "ODS %d: databases written and isql-fb run with FIREBIRD=%s; the tool makes %s\n",
                 ods, masters.c_str(), toolFolder.c_str());
    return clients;
}

class Bench {
  public:
    Bench(bench::ChildLauncher& launcher, std::string workDir, std::string headless, Target target,
          bool keep, Versus versus, Clients clients)
        : launcher_(launcher),
          workDir_(std::move(workDir)),
          headless_(std::move(headless)),
          target_(std::move(target)),
          keep_(keep),
          versus_(versus),
          clients_(std::move(clients)) {}

    SizeResult Measure(const Size& size, int reps) {
        const std::string sizeDir = workDir_ + "/" + ModeName(target_.mode) + "-" + size.name;
        fs::create_directories(sizeDir);
        const std::string master = sizeDir + "/master.fdb";
        fbtest::CreateApplicationDatabase(
            master, fbtest::AppDbOptions{3, true, size.estimateRows, size.detailRows});

        // Repetition 0 warms up (the server's first attachment, the master in the page cache)
        // and is not counted.
        SizeResult result{size, reps, {}, {}};
        Samples warmUp;
        for (int rep = 0; rep <= reps; ++rep) {
            if (stopRequested) {
                throw std::runtime_error("interrupted");
            }
            const std::string repDir = sizeDir + "/rep" + std::to_string(rep);
            fs::create_directories(repDir);
            const std::vector<std::string> toolDbs = Copies(master, repDir + "/tool", size);
            const std::vector<std::string> isqlDbs = Copies(master, repDir + "/isql", size);
            WriteFile(repDir + "/User.ini", SiteList(toolDbs));
            std::vector<std::string> other = {clients_.isql, "-q", "-i", repDir + "/upgrade.sql"};
            if (versus_ == Versus::Isql) {
                WriteFile(repDir + "/upgrade.sql", IsqlScript(isqlDbs));
            } else {
                WriteFile(repDir + "/Unguarded.ini", SiteList(isqlDbs));
                other = {headless_, "--without-holder-guard", repDir + "/Unguarded.ini"};
            }

            Samples& tool = rep == 0 ? warmUp : result.tool;
            Samples& isql = rep == 0 ? warmUp : result.isql;
            auto runTool = [&] {
                tool.Add(Run({headless_, repDir + "/User.ini"}, repDir + "/tool.out", toolDbs,
                             clients_.toolEnv));
            };
            auto runIsql = [&] {
                isql.Add(Run(other, repDir + "/isql.out", isqlDbs,
                             versus_ == Versus::Isql ? clients_.isqlEnv : clients_.toolEnv));
            };
            // Alternate which contender goes first, so that neither always finds the machine
            // warmed or cooled by the other.
            if (rep % 2 == 1) {
                runTool();
                runIsql();
            } else {
                runIsql();
                runTool();
            }
            if (!keep_) {
                fs::remove_all(repDir);
            }
            if (rep > 0) {
                std::fprintf(stderr, "  %s %s rep %d/%d: tool %.3f s, %s %.3f s\n",
                             ModeName(target_.mode), size.name.c_str(), rep, reps,
                             result.tool.wall.back(), VersusName(versus_), result.isql.wall.back());
            }
        }
        if (!keep_) {
            fs::remove(master);
        }
        return result;
    }

  private:
    // Fresh copies of master for one contender, as attach names in slot order.
    std::vector<std::string> Copies(const std::string& master, const std::string& dir,
                                    const Size& size) {
        fs::create_directories(dir);
        std::vector<std::string> names;
        for (int i = 1; i <= size.databases; ++i) {
            const std::string file = dir + "/db" + std::to_string(i) + ".fdb";
            CopyToDisk(master, file);
            names.push_back(target_.AttachName(file));
        }
        return names;
    }

    // Runs one contender over databases, checks that it succeeded and upgraded every one.
    bench::ChildResult Run(const std::vector<std::string>& argv, const std::string& output,
                           const std::vector<std::string>& databases,
                           const std::vector<std::string>& extraEnv) {
        std::vector<std::string> environment = target_.Environment();
        environment.insert(environment.end(), extraEnv.begin(), extraEnv.end());
        const bench::ChildResult result = launcher_.Run(argv, environment, output);
        if (!result.Succeeded()) {
            throw std::runtime_error(argv[0] + " failed (exit " + std::to_string(result.exitCode) +
                                     ", signal " + std::to_string(result.signal) + "):\n" +
                                     result.output);
        }
        for (const std::string& name : databases) {
            VerifyUpgraded(name, target_.login);
        }
        return result;
    }

    bench::ChildLauncher& launcher_;
    std::string workDir_;
    std::string headless_;
    Target target_;
    bool keep_;
    Versus versus_;
    Clients clients_;
};

std::string Milliseconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", seconds * 1000);
    return text;
}

std::string Megabytes(long kb) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", kb / 1024.0);
    return text;
}

// The ratios a / b within each repetition, sorted.
std::vector<double> PairedRatios(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> paired;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        paired.push_back(a[i] / b[i]);
    }
    std::sort(paired.begin(), paired.end());
    return paired;
}

void PrintTable(Mode mode, Versus versus, const std::vector<SizeResult>& results) {
    const char* other = VersusName(versus);
    std::printf("\n### %s, tool against %s\n\n", ModeName(mode), other);
    std::printf(
        "| size | databases | es_detail rows | reps | tool median ms | %s median ms | ratio "
        "| paired ratio median (min-max) | tool CPU ms | %s CPU ms | paired CPU ratio median "
        "(min-max) | tool peak RSS MB | %s peak RSS MB |\n",
        other, other, other);
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (const SizeResult& r : results) {
        const double tool = Median(r.tool.wall);
        const double isql = Median(r.isql.wall);
        // Each repetition ran both contenders back to back, so the ratio within a repetition
        // is the least disturbed by load that comes and goes on the machine; the CPU time of
        // the contender's own process is disturbed less than its wall time.
        const std::vector<double> paired = PairedRatios(r.tool.wall, r.isql.wall);
        const std::vector<double> pairedCpu = PairedRatios(r.tool.cpu, r.isql.cpu);
        std::printf(
            "| %s | %d | %d | %d | %s | %s | %.3f | %.3f (%.2f-%.2f) | %s | %s | %.3f (%.2f-%.2f) "
            "| %s | %s |\n",
            r.size.name.c_str(), r.size.databases, r.size.detailRows, r.reps,
            Milliseconds(tool).c_str(), Milliseconds(isql).c_str(), tool / isql, Median(paired),
            paired.front(), paired.back(), Milliseconds(Median(r.tool.cpu)).c_str(),
            Milliseconds(Median(r.isql.cpu)).c_str(), Median(pairedCpu), pairedCpu.front(),
            pairedCpu.back(), Megabytes(r.tool.peakRssKb).c_str(),
            Megabytes(r.isql.peakRssKb).c_str());
    }
    std::fflush(stdout);
}

// headless_upgrade is built beside this program.
std::string HeadlessRunner() {
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const fs::path runner = self.parent_path() / "headless_upgrade";
    if (!fs::exists(runner)) {
        throw std::runtime_error(runner.string() + " not found; build it");
    }
    return runner.string();
}

}  // namespace

int main(int argc, char** argv) {
    try {
        // First, while this process is small and has one thread: see ChildLauncher.
        bench::ChildLauncher launcher;
        // After the launcher is forked, so that it and the children keep the default actions.
        std::signal(SIGINT, RequestStop);
        std::signal(SIGTERM, RequestStop);
        const Options options = ParseOptions(argc, argv);
        const std::vector<Size> sizes = ChosenSizes(options);
        const std::string headless = HeadlessRunner();
        const Clients clients = SetUpClients(options.ods, headless);
        const std::string workDir = fbtest::MakeTempDir("bench");
        std::fprintf(stderr, "work folder %s\n", workDir.c_str());
        std::printf(
            "Peak RSS is each child's ru_maxrss; it cannot read below the launcher's %.1f MB.\n",
            launcher.PeakRssFloorKb() / 1024.0);

        int status = 0;
        try {
            for (Mode mode : options.modes) {
                Target target;
                target.mode = mode;
                std::unique_ptr<LoopbackServer> server;
                if (mode == Mode::Server) {
                    server = std::make_unique<LoopbackServer>(NERIVO_FBSERVER_SCRIPT,
                                                              workDir + "/server");
                    target.port = server->port();
                    target.login.password = server->password();
                } else {
                    target.login.password = "embedded";  // not checked without a server
                }
                Bench bench(launcher, workDir, headless, target, options.keep, options.versus,
                            clients);
                std::vector<SizeResult> results;
                for (const Size& size : sizes) {
                    results.push_back(bench.Measure(size, std::min(options.reps, size.maxReps)));
                }
                PrintTable(mode, options.versus, results);
            }
        } catch (const std::exception& error) {
            std::fprintf(stderr, "upgrade_bench: %s\n", error.what());
            status = 1;
        }
        if (options.keep) {
            std::fprintf(stderr, "kept %s\n", workDir.c_str());
        } else {
            fbtest::RemoveTree(workDir);
        }
        return status;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "upgrade_bench: %s\n", error.what());
        return 1;
    }
}
