// The client's configuration before the program uses it: when Firebird 3's engine is added, the
// private configuration's texts, and the real client reading such a configuration back.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "TempFolder.h"
#include "db/ClientAnswerMemory.h"
#include "db/ClientFacts.h"
#include "db/ClientLibrary.h"
#include "db/OnDiskStructure.h"
#include "db/PrivateConfiguration.h"
#include "desktop/EngineLockFolder.h"
#include "engine/ClientStart.h"

namespace {

bool Present(const std::string&) {
    return true;
}

bool Absent(const std::string&) {
    return false;
}

db::ClientFacts Client(int major, std::vector<std::string> providers,
                       std::string plugins = "/usr/lib/x86_64-linux-gnu/firebird/4.0/plugins") {
    db::ClientFacts facts;
    facts.version = "LI-V6.3.5.3140 Firebird 4.0";
    facts.major = major;
    facts.rootFolder = "/usr/lib/x86_64-linux-gnu/firebird/4.0";
    facts.pluginsFolder = std::move(plugins);
    facts.providers = std::move(providers);
    return facts;
}

TEST(Firebird3EngineToAdd, OnlyForANewerClientThatLacksItWhenItIsInstalled) {
    const std::string kModule = "/usr/lib/x86_64-linux-gnu/firebird/3.0/plugins/libEngine12.so";
    db::ClientFacts unasked = Client(4, {"Remote", "Engine13", "Loopback"});
    unasked.problem = "the client library gave no answer";
    const struct {
        const char* name;
        db::ClientFacts facts;
        bool (*exists)(const std::string&);
        std::string module;
    } cases[] = {
        {"Firebird 4 client without Engine12", Client(4, {"Remote", "Engine13", "Loopback"}),
         Present, kModule},
        {"Firebird 4 client, engine not installed", Client(4, {"Remote", "Engine13", "Loopback"}),
         Absent, ""},
        {"Firebird 4 client that lists Engine12 already",
         Client(4, {"Remote", "Engine13", "Engine12", "Loopback"}), Present, ""},
        {"Firebird 3 client", Client(3, {"Remote", "Engine12", "Loopback"}), Present, ""},
        {"plugins outside a firebird/<version> folder",
         Client(4, {"Remote", "Engine13"}, "/opt/fb/plugins"), Present, ""},
        {"client that could not be asked", unasked, Present, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(engine::Firebird3EngineToAdd(c.facts, c.exists), c.module);
    }
}

TEST(PrivateConfiguration, ListsTheEngineFirstNamesModulesByPathAndWritesOutTheFolders) {
    const db::ClientFacts facts = Client(4, {"Remote", "Engine13", "Loopback"});
    const db::PrivateConfiguration configuration = db::MakePrivateConfiguration(
        facts, "Engine12", "/usr/lib/x86_64-linux-gnu/firebird/3.0/plugins/libEngine12.so",
        {"libEngine13.so", "libSrp.so", "udr", "README"},
        "Plugin = UDR {\n\tModule = $(dir_plugins)/udr_engine\n}\n",
        "intl_module = fbintl {\n    filename = $(root)/intl/fbintl\n}\n", {});
    ASSERT_EQ(configuration.files.size(), 3u);
    EXPECT_EQ(configuration.providers, "Remote,Engine13,Engine12,Loopback");

    const std::string& firebirdConf = configuration.files[0].text;
    EXPECT_EQ(configuration.files[0].name, "firebird.conf");
    // The client keeps the first value it reads: the providers come before its own file.
    const std::size_t providers =
        firebirdConf.find("\nProviders = Remote,Engine13,Engine12,Loopback\n");
    const std::size_t include =
        firebirdConf.find("\ninclude /usr/lib/x86_64-linux-gnu/firebird/4.0/firebird.conf\n");
    ASSERT_NE(providers, std::string::npos) << firebirdConf;
    ASSERT_NE(include, std::string::npos) << firebirdConf;
    EXPECT_LT(providers, include);

    const std::string& pluginsConf = configuration.files[1].text;
    EXPECT_EQ(configuration.files[1].name, "plugins.conf");
    for (const char* declaration :
         {"Plugin = Engine12 {\n\tModule = "
          "/usr/lib/x86_64-linux-gnu/firebird/3.0/plugins/Engine12\n}",
          "Plugin = Engine13 {\n\tModule = "
          "/usr/lib/x86_64-linux-gnu/firebird/4.0/plugins/Engine13\n}",
          "Plugin = Srp {\n\tModule = /usr/lib/x86_64-linux-gnu/firebird/4.0/plugins/Srp\n}",
          "Module = /usr/lib/x86_64-linux-gnu/firebird/4.0/plugins/udr_engine"}) {
        EXPECT_NE(pluginsConf.find(declaration), std::string::npos) << declaration << "\n"
                                                                    << pluginsConf;
    }
    EXPECT_EQ(pluginsConf.find("README"), std::string::npos) << pluginsConf;
    EXPECT_EQ(pluginsConf.find("$("), std::string::npos) << pluginsConf;

    // Firebird 4's engine keeps the first declaration (absolute), Firebird 3's the last (the link
    // in the private folder).
    const std::string& intl = configuration.files[2].text;
    EXPECT_EQ(configuration.files[2].name, "intl/fbintl.conf");
    const std::size_t absolute =
        intl.find("filename = /usr/lib/x86_64-linux-gnu/firebird/4.0/intl/fbintl");
    const std::size_t viaLink = intl.rfind("filename = $(root)/intl/fbintl");
    ASSERT_NE(absolute, std::string::npos) << intl;
    ASSERT_NE(viaLink, std::string::npos) << intl;
    EXPECT_LT(absolute, viaLink);
}

// The private folder's links: the character set module that Firebird 3's engine loads is its
// own where it has one, so that the two engines of one process never share a module file; the
// client's data files are linked, its databases.conf with its aliases among them, its log not,
// nor the files a private folder keeps for itself, which a client's folder this program wrote has
// too: a link over the lock file would refuse every later start the folder's lock.
TEST(PrivateConfiguration, LinksFirebird3sOwnCharacterSetModuleAndTheClientsDataFiles) {
    const enginetest::TempFolder folder("links");
    ASSERT_FALSE(folder.path().empty());
    const std::string dir = folder.path().string();
    for (const char* made :
         {"/client/intl", "/firebird/3.0/intl", "/firebird/3.0/plugins", "/other/3.0/plugins"}) {
        std::filesystem::create_directories(dir + made);
    }
    for (const char* file :
         {"/client/intl/libfbintl.so", "/client/databases.conf", "/client/firebird.msg",
          "/client/firebird.log", "/client/.lock", "/client/client-answer",
          "/client/databases.conf.tmp-AbC123", "/firebird/3.0/intl/libfbintl.so"}) {
        std::ofstream(dir + file) << "x";
    }
    db::ClientFacts facts = Client(4, {"Remote", "Engine13", "Loopback"});
    facts.rootFolder = dir + "/client";
    const struct {
        const char* name;
        std::string module;
        std::string intl;
    } cases[] = {
        {"the engine has its own module", dir + "/firebird/3.0/plugins/libEngine12.so",
         dir + "/firebird/3.0/intl/libfbintl.so"},
        {"the engine has none", dir + "/other/3.0/plugins/libEngine12.so",
         dir + "/client/intl/libfbintl.so"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const db::PrivateConfiguration configuration = db::MakePrivateConfiguration(
            facts, "Engine12", c.module, {}, "", "",
            {"databases.conf", "firebird.msg", "firebird.log", "intl", "firebird.conf", ".lock",
             "client-answer", "databases.conf.tmp-AbC123"});
        std::vector<std::string> links;
        for (const db::PrivateConfiguration::File& link : configuration.links)
            links.push_back(link.name + " -> " + link.text);
        EXPECT_EQ(links,
                  (std::vector<std::string>{"intl/libfbintl.so -> " + c.intl,
                                            "databases.conf -> " + dir + "/client/databases.conf",
                                            "firebird.msg -> " + dir + "/client/firebird.msg"}));
    }
}

// Providers as the client's configuration reader takes them apart: blanks, tabs, commas and
// semicolons all separate names, any number of them together.
TEST(SplitProviders, SplitsAtEverySeparatorTheClientsReaderKnows) {
    const std::vector<std::string> kThree = {"Remote", "Engine13", "Loopback"};
    const struct {
        const char* text;
        std::vector<std::string> names;
    } cases[] = {
        {"Remote,Engine13,Loopback", kThree},
        {"Remote Engine13 Loopback", kThree},
        {"Remote\tEngine13\tLoopback", kThree},
        {"Remote;Engine13;Loopback", kThree},
        {"Remote, Engine13 ;\tLoopback", kThree},
        {"  Remote ,, Engine13;;Loopback  ", kThree},
        {"Engine12", {"Engine12"}},
        {"", {}},
        {" ,; \t", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(db::SplitProviders(c.text), c.names);
    }
}

// Writes a header page of on-disk structure `major` as `name` in `dir`; returns its path.
std::string HeaderFile(const std::string& dir, const std::string& name, char major) {
    enginetest::WriteFile(dir + "/" + name, enginetest::HeaderPage(major));
    return dir + "/" + name;
}

// The item an attach carries: Firebird 3's engine alone for a file of Firebird 3 where the start
// made that engine ready, nothing for any other file or start.
TEST(AttachConfiguration, NamesFirebird3sEngineOnlyForItsFilesWhereItIsReady) {
    const enginetest::TempFolder folder("attach-configuration");
    ASSERT_FALSE(folder.path().empty());
    const std::string dir = folder.path().string();
    const std::string ods12 = HeaderFile(dir, "ods12.fdb", '\x0c');
    const std::string ods13 = HeaderFile(dir, "ods13.fdb", '\x0d');
    const std::string ods11 = HeaderFile(dir, "ods11.fdb", '\x0b');
    const std::string missing = dir + "/missing.fdb";
    using State = engine::Firebird3Engine::State;
    for (const State state :
         {State::NotNeeded, State::Ready, State::ModuleMissing, State::NoConfiguration}) {
        engine::ClientStart start;
        start.firebird3.state = state;
        SCOPED_TRACE(static_cast<int>(state));
        EXPECT_EQ(engine::AttachConfiguration(start, ods12),
                  state == State::Ready ? "Providers=Engine12" : "");
        for (const std::string& other : {ods13, ods11, missing, dir})
            EXPECT_EQ(engine::AttachConfiguration(start, other), "") << other;
    }
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A configuration as one release of the program writes it, "one" or "two": the two differ in
// every file and link, and "two" has a link that "one" has not.
db::PrivateConfiguration SmallConfiguration(const std::string& dir, const std::string& version) {
    const std::string client = dir + (version == "one" ? "/client" : "/client-" + version);
    db::PrivateConfiguration configuration;
    configuration.files = {{"firebird.conf", "Providers = Engine12\n# " + version + "\n"},
                           {"intl/fbintl.conf", "intl_module = fbintl {} # " + version + "\n"}};
    configuration.links = {{"firebird.msg", client + "/firebird.msg"},
                           {"intl/libfbintl.so", client + "/libfbintl.so"}};
    if (version != "one")
        configuration.links.push_back({"databases.conf", client + "/databases.conf"});
    return configuration;
}

// What the folder `conf` holds of SmallConfiguration(dir, "one") or "two": that name when it
// holds one of them whole and nothing else, else what it holds, file by file.
std::string HeldConfiguration(const std::string& conf, const std::string& dir) {
    for (const char* version : {"one", "two"}) {
        const db::PrivateConfiguration configuration = SmallConfiguration(dir, version);
        std::vector<std::string> top = {".lock", "intl"};
        std::vector<std::string> intl;
        // Each name goes in the list of the folder it lies in.
        const auto place = [&](const std::string& name) {
            if (name.rfind("intl/", 0) == 0)
                intl.push_back(name.substr(5));
            else
                top.push_back(name);
        };
        bool whole = true;
        for (const db::PrivateConfiguration::File& file : configuration.files) {
            whole = whole && ReadText(conf + "/" + file.name) == file.text;
            place(file.name);
        }
        for (const db::PrivateConfiguration::File& link : configuration.links) {
            std::error_code error;
            whole = whole && std::filesystem::read_symlink(conf + "/" + link.name, error) ==
                                 link.text;
            place(link.name);
        }
        std::sort(top.begin(), top.end());
        std::sort(intl.begin(), intl.end());
        if (whole && Entries(conf) == top && Entries(conf + "/intl") == intl)
            return version;
    }
    std::string held;
    for (const std::string& folder : {conf, conf + "/intl"}) {
        for (const std::string& name : Entries(folder)) {
            const std::string path = folder + "/" + name;
            std::error_code error;
            if (std::filesystem::is_directory(std::filesystem::symlink_status(path, error)))
                continue;
            held += "\n  " + path.substr(conf.size() + 1) + ": " +
                    (std::filesystem::is_symlink(path, error)
                         ? "-> " + std::filesystem::read_symlink(path, error).string()
                         : ReadText(path));
        }
    }
    return "a mix:" + held;
}

// The folder as a later start finds it: what it holds already is not written again, what
// differs is, a link no longer named goes, and another start's temporary stays.
TEST(WritePrivateConfiguration, WritesOnlyWhatDiffersAndLeavesOtherStartsTemporaries) {
    const enginetest::TempFolder folder("private-write");
    ASSERT_FALSE(folder.path().empty());
    const std::string dir = folder.path().string();
    const std::string conf = dir + "/conf";
    ASSERT_EQ(::mkdir(conf.c_str(), 0700), 0);

    db::WriteOutcome first;
    ASSERT_EQ(db::WritePrivateConfiguration(SmallConfiguration(dir, "one"), conf, &first), "");
    EXPECT_TRUE(first.changed);
    EXPECT_EQ(ReadText(conf + "/firebird.conf"), "Providers = Engine12\n# one\n");
    EXPECT_EQ(std::filesystem::read_symlink(conf + "/intl/libfbintl.so"),
              dir + "/client/libfbintl.so");
    struct stat before {};
    ASSERT_EQ(::stat((conf + "/firebird.conf").c_str(), &before), 0);

    // Another start's temporary, and a link an older configuration made.
    std::ofstream(conf + "/firebird.conf.tmp-AbC123") << "half";
    ASSERT_EQ(::symlink("/nowhere", (conf + "/client-databases.conf").c_str()), 0);
    db::WriteOutcome again;
    ASSERT_EQ(db::WritePrivateConfiguration(SmallConfiguration(dir, "one"), conf, &again), "");
    EXPECT_TRUE(again.changed) << "the old link was to go";
    EXPECT_EQ(Entries(conf),
              (std::vector<std::string>{".lock", "firebird.conf", "firebird.conf.tmp-AbC123",
                                        "firebird.msg", "intl"}));
    struct stat after {};
    ASSERT_EQ(::stat((conf + "/firebird.conf").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "an unchanged file was written again";

    db::WriteOutcome unchanged;
    ASSERT_EQ(db::WritePrivateConfiguration(SmallConfiguration(dir, "one"), conf, &unchanged), "");
    EXPECT_FALSE(unchanged.changed);

    db::WriteOutcome changed;
    ASSERT_EQ(db::WritePrivateConfiguration(SmallConfiguration(dir, "two"), conf, &changed), "");
    EXPECT_TRUE(changed.changed);
    EXPECT_EQ(ReadText(conf + "/firebird.conf"), "Providers = Engine12\n# two\n");
    EXPECT_EQ(Entries(conf + "/intl"), (std::vector<std::string>{"fbintl.conf", "libfbintl.so"}));

    // A folder where a file must go gives the system's reason and its number.
    db::WriteOutcome failed;
    ASSERT_EQ(::mkdir((dir + "/blocked").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((dir + "/blocked/firebird.conf").c_str(), 0700), 0);
    const std::string problem =
        db::WritePrivateConfiguration(SmallConfiguration(dir, "one"), dir + "/blocked", &failed);
    EXPECT_EQ(problem, dir + "/blocked/firebird.conf cannot be written: " + std::strerror(EISDIR));
    EXPECT_EQ(failed.error, EISDIR);
}

// Starts at one moment, each writing the folder as a different release of the program would
// (or the same), all end with a whole configuration: every start's write succeeds, the folder
// holds one of the configurations entire, every file and link of it and nothing else, and no
// temporary is left. A writer that shares temporary names, removes what another writes, or
// compares and writes without holding the folder's lock, fails here within a few rounds.
TEST(WritePrivateConfiguration, StartsAtOneMomentAllEndWithAWholeConfiguration) {
    const enginetest::TempFolder folder("private-race");
    ASSERT_FALSE(folder.path().empty());
    const std::string dir = folder.path().string();
    constexpr int kWriters = 4;
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string conf = dir + "/conf" + std::to_string(round);
        ASSERT_EQ(::mkdir(conf.c_str(), 0700), 0);
        int gate[2];
        ASSERT_EQ(::pipe(gate), 0);
        std::vector<pid_t> writers;
        for (int n = 0; n < kWriters; ++n) {
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                ::close(gate[1]);
                char go = 0;
                (void)::read(gate[0], &go, 1);
                // Each writes the folder several times over, half of them another version.
                for (int k = 0; k < 5; ++k) {
                    const std::string version = (n + k) % 2 == 0 ? "one" : "two";
                    if (!db::WritePrivateConfiguration(SmallConfiguration(dir, version), conf)
                             .empty()) {
                        ::_exit(1);
                    }
                }
                ::_exit(0);
            }
            writers.push_back(child);
        }
        ::close(gate[0]);
        ::close(gate[1]);  // every writer's read returns at once
        for (const pid_t writer : writers) {
            int status = 0;
            ASSERT_EQ(::waitpid(writer, &status, 0), writer);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a write failed";
        }
        const std::string held = HeldConfiguration(conf, dir);
        EXPECT_TRUE(held == "one" || held == "two") << held;
        if (HasFailure())
            break;
    }
}

// A reader of the folder, as the client reads it while other starts rewrite it, never finds a
// file half written or a link missing: two writers rewrite the folder 500 times each, every time
// with the other configuration, while this process reads every file and link of it again and
// again. A writer that wrote a file in place (truncate, then write) or replaced a link by
// removing it first shows a reader an empty file or no link within some hundred rewrites; a race
// that showed once in twenty rewrites would go unseen by these thousand with a chance of 1e-22.
TEST(WritePrivateConfiguration, AReaderNeverSeesHalfAFileOrAMissingLinkWhileStartsRewriteIt) {
    const enginetest::TempFolder folder("private-reader");
    ASSERT_FALSE(folder.path().empty());
    const std::string dir = folder.path().string();
    const std::string conf = dir + "/conf";
    ASSERT_EQ(::mkdir(conf.c_str(), 0700), 0);
    ASSERT_EQ(db::WritePrivateConfiguration(SmallConfiguration(dir, "one"), conf), "");
    // What a reader may find at each name: the text or target of one configuration or the other.
    std::map<std::string, std::set<std::string>> allowed;
    for (const char* version : {"one", "two"}) {
        const db::PrivateConfiguration configuration = SmallConfiguration(dir, version);
        for (const db::PrivateConfiguration::File& file : configuration.files)
            allowed["file " + file.name].insert(file.text);
        for (const db::PrivateConfiguration::File& link : configuration.links) {
            if (link.name != "databases.conf")  // a link only one configuration has
                allowed["link " + link.name].insert(link.text);
        }
    }
    constexpr int kRewrites = 500;
    std::vector<pid_t> writers;
    for (int n = 0; n < 2; ++n) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int k = 0; k < kRewrites; ++k) {
                const char* version = (n + k) % 2 == 0 ? "two" : "one";
                if (!db::WritePrivateConfiguration(SmallConfiguration(dir, version), conf).empty())
                    ::_exit(1);
            }
            ::_exit(0);
        }
        writers.push_back(child);
    }
    std::string seen;  // the first thing found amiss
    int reads = 0;
    for (std::size_t running = writers.size(); running > 0;) {
        for (const auto& [what, values] : allowed) {
            const std::string name = what.substr(5);
            // Read as the client reads, with the system's calls and nothing between them.
            const std::string path = conf + "/" + name;
            char buffer[4096];
            ssize_t length = -1;
            if (what.rfind("file ", 0) == 0) {
                const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
                if (fd >= 0) {
                    length = ::read(fd, buffer, sizeof buffer);
                    ::close(fd);
                }
            } else {
                length = ::readlink(path.c_str(), buffer, sizeof buffer);
            }
            const std::string found =
                length < 0 ? std::string("(nothing: ") + std::strerror(errno) + ")"
                           : std::string(buffer, static_cast<std::size_t>(length));
            if (seen.empty() && values.count(found) == 0)
                seen = what + " held \"" + found + "\" after " + std::to_string(reads) + " reads";
        }
        ++reads;
        running = 0;
        for (pid_t& writer : writers) {
            int status = 0;
            if (writer > 0 && ::waitpid(writer, &status, WNOHANG) == writer) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a write failed";
                writer = 0;
            }
            running += writer > 0 ? 1 : 0;
        }
    }
    EXPECT_EQ(seen, "");
    // The reads overlapped the rewrites: many rounds of reading ran while the writers wrote.
    EXPECT_GT(reads, 50);
}

// Sets an environment variable for one scope, and puts back what it was.
class ScopedVariable {
  public:
    ScopedVariable(const char* name, const std::string& value) : name_(name) {
        const char* before = std::getenv(name);
        had_ = before != nullptr;
        if (had_)
            before_ = before;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable() {
        if (had_)
            ::setenv(name_, before_.c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

  private:
    const char* name_;
    std::string before_;
    bool had_ = false;
};

// Waits until the files written so far changed more than a second ago, the least for an answer
// read from them to be remembered. No file keeps a change time older than its change, so the
// test waits for it.
void LetFilesSettle() {
    ::usleep(1100 * 1000);
}

// The configuration files that the client reads, as ConfigurationFiles lists them: for each way
// of writing an include, the real client reads the included file's ServerMode, and the list
// names that file, after the file that includes it.
TEST(ConfigurationFiles, ListsEachFileTheClientTakesASettingFrom) {
    const enginetest::TempFolder folder("configuration-files");
    ASSERT_FALSE(folder.path().empty());
    const std::string dir = folder.path().string();
    db::ClientFacts client = Client(3, {"Remote", "Engine12", "Loopback"});
    client.rootFolder = dir + "/root";
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;  // under dir; DIR stands for it
        std::string mode;                 // the ServerMode the client reads; "": not asked
        std::vector<std::string> listed;  // under dir
        std::string unsure;               // after dir
    } cases[] = {
        {"nothing included", {{"root/firebird.conf", "ServerMode = Classic\n"}}, "Classic",
         {"root/firebird.conf"}, ""},
        {"a relative name, in capitals after a tab",
         {{"root/firebird.conf", "  INCLUDE\tsub/more.conf  \n"},
          {"root/sub/more.conf", "ServerMode = Classic\n"}},
         "Classic",
         {"root/firebird.conf", "root/sub/more.conf"},
         ""},
        {"an absolute name, and a file included in that",
         {{"root/firebird.conf", "include DIR/other/more.conf\n"},
          {"other/more.conf", "include deeper.conf\n"},
          {"other/deeper.conf", "ServerMode = SuperClassic\n"}},
         "SuperClassic",
         {"root/firebird.conf", "other/more.conf", "other/deeper.conf"},
         ""},
        {"$(root)",
         {{"root/firebird.conf", "include $(root)/more.conf\n"},
          {"root/more.conf", "ServerMode = Classic\n"}},
         "Classic",
         {"root/firebird.conf", "root/more.conf"},
         ""},
        {"a wildcard: its folder and every file in it",
         {{"root/firebird.conf", "include conf.d/*.conf\n"},
          {"root/conf.d/mode.conf", "ServerMode = Classic\n"},
          {"root/conf.d/README", "not read\n"}},
         "Classic",
         {"root/firebird.conf", "root/conf.d", "root/conf.d/README", "root/conf.d/mode.conf"},
         ""},
        {"a macro it cannot write out",
         {{"root/firebird.conf", "include $(dir_conf)/more.conf\n"}},
         "",
         {"root/firebird.conf"},
         "/root/firebird.conf includes $(dir_conf)/more.conf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir + "/root");
        std::filesystem::remove_all(dir + "/other");
        for (const auto& [name, text] : c.files) {
            std::filesystem::create_directories(
                std::filesystem::path(dir + "/" + name).parent_path());
            std::string written = text;
            const std::size_t at = written.find("DIR");
            if (at != std::string::npos)
                written.replace(at, 3, dir);
            enginetest::WriteFile(dir + "/" + name, written);
        }
        std::string unsure;
        std::vector<std::string> listed =
            db::ConfigurationFiles(dir + "/root/firebird.conf", client, unsure);
        for (std::string& name : listed)
            name = name.rfind(dir + "/", 0) == 0 ? name.substr(dir.size() + 1) : name;
        EXPECT_EQ(listed, c.listed);
        EXPECT_EQ(unsure, c.unsure.empty() ? "" : dir + c.unsure);
        if (c.mode.empty())
            continue;
        const ScopedVariable firebird("FIREBIRD", dir + "/root");
        const db::ClientFacts read = db::AskClient(db::ClientLibrary::kDefaultFile);
        ASSERT_EQ(read.problem, "");
        EXPECT_EQ(read.serverMode, c.mode);
    }
    // A firebird.conf that is a link: a relative name is taken from the link's folder, $(this)
    // from its target's, as the client takes them.
    std::filesystem::remove_all(dir + "/root");
    std::filesystem::create_directories(dir + "/root");
    std::filesystem::create_directories(dir + "/etc");
    ASSERT_EQ(
        ::symlink((dir + "/etc/firebird.conf").c_str(), (dir + "/root/firebird.conf").c_str()), 0);
    enginetest::WriteFile(dir + "/root/more.conf", "ServerMode = Classic\n");
    enginetest::WriteFile(dir + "/etc/more.conf", "ServerMode = SuperClassic\n");
    const struct {
        const char* line;
        const char* mode;
        const char* file;
    } linked[] = {
        {"include more.conf\n", "Classic", "/root/more.conf"},
        {"include $(this)/more.conf\n", "SuperClassic", "/etc/more.conf"},
    };
    for (const auto& c : linked) {
        SCOPED_TRACE(c.line);
        enginetest::WriteFile(dir + "/etc/firebird.conf", c.line);
        std::string unsure;
        EXPECT_EQ(db::ConfigurationFiles(dir + "/root/firebird.conf", client, unsure),
                  (std::vector<std::string>{dir + "/root/firebird.conf", dir + c.file}));
        const ScopedVariable firebird("FIREBIRD", dir + "/root");
        EXPECT_EQ(db::AskClient(db::ClientLibrary::kDefaultFile).serverMode, c.mode);
    }
}

// How often the stand-in client was loaded since the file `loads` was last emptied; empties it.
int Loads(const std::string& loads) {
    const std::string text = ReadText(loads);
    std::ofstream(loads, std::ios::trunc).flush();
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// The client's answer is taken from the private folder while nothing it comes from changed, and
// asked again when anything did: each step changes one thing, and the start after it loads the
// client once or not at all, and answers what the client reads. The stand-in client answers as a
// client of Firebird 4 with the real client's reading of the configuration.
TEST(AskClientRemembering, AnswersFromTheFolderWhileNothingItComesFromChanged) {
    const enginetest::TempFolder folder("remembered");
    ASSERT_FALSE(folder.path().empty());
    const std::string dir = folder.path().string();
    const std::string root = dir + "/root";
    const std::string memory = dir + "/memory";
    const std::string library = dir + "/lib/libfbclient.so.2";
    const std::string loads = dir + "/loads";
    for (const std::string& made : {root, memory, dir + "/lib", dir + "/other-lib"})
        ASSERT_EQ(::mkdir(made.c_str(), 0700), 0) << made;
    std::filesystem::copy_file(FAKE_CLIENT_PATH, library);
    // The client keeps the first value it reads: the included file's, where it sets one.
    enginetest::WriteFile(root + "/firebird.conf", "include more.conf\nServerMode = Super  \n");
    enginetest::WriteFile(root + "/more.conf", "");
    enginetest::WriteFile(loads, "");
    const ScopedVariable firebird("FIREBIRD", root);
    const ScopedVariable real("FAKE_CLIENT_CONFIGURATION", db::ClientLibrary::kDefaultFile);
    const ScopedVariable noted("FAKE_CLIENT_LOADS", loads);
    // In place, as an editor that keeps the file does.
    const auto rewrite = [](const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    };
    const struct {
        const char* name;
        std::function<void()> change;
        int loads;
        const char* mode;
    } steps[] = {
        {"the first start", [] {}, 1, "Super"},
        {"nothing changed", [] {}, 0, "Super"},
        {"nothing changed, again", [] {}, 0, "Super"},
        {"ServerMode changed in place, to a text of the same size, its modification time put back",
         [&] {
             struct stat before {};
             ::stat((root + "/firebird.conf").c_str(), &before);
             rewrite(root + "/firebird.conf", "include more.conf\nServerMode = Classic\n");
             const timespec times[2] = {before.st_atim, before.st_mtim};
             ::utimensat(AT_FDCWD, (root + "/firebird.conf").c_str(), times, 0);
         },
         1, "Classic"},
        {"nothing changed after that", [] {}, 0, "Classic"},
        {"ServerMode set in the included file",
         [&] { rewrite(root + "/more.conf", "ServerMode = SuperClassic\n"); }, 1, "SuperClassic"},
        {"the included file replaced by a link to another",
         [&] {
             enginetest::WriteFile(dir + "/other.conf", "ServerMode = Super\n");
             std::filesystem::remove(root + "/more.conf");
             std::filesystem::create_symlink(dir + "/other.conf", root + "/more.conf");
         },
         1, "Super"},
        {"the library file replaced",
         [&] {
             std::filesystem::remove(library);
             std::filesystem::copy_file(FAKE_CLIENT_PATH, library);
         },
         1, "Super"},
        {"nothing changed after that", [] {}, 0, "Super"},
        {"the remembered answers damaged",
         [&] {
             enginetest::WriteFile(memory + "/client-answer",
                                   "nerivo_update client answers 2\n9");
         },
         1, "Super"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        LetFilesSettle();
        int asked = 0;
        const db::ClientFacts facts = db::AskClientRemembering(library, memory, &asked);
        ASSERT_EQ(facts.problem, "");
        EXPECT_EQ(Loads(loads), step.loads);
        EXPECT_EQ(asked, step.loads);
        EXPECT_EQ(facts.serverMode, step.mode);
        EXPECT_EQ(facts.major, 4);
        EXPECT_EQ(facts.rootFolder, root);
    }
    // Another environment is another key, kept beside the first.
    {
        const ScopedVariable path("LD_LIBRARY_PATH", dir + "/other-lib");
        EXPECT_EQ(db::AskClientRemembering(library, memory).serverMode, "Super");
        EXPECT_EQ(Loads(loads), 1);
    }
    EXPECT_EQ(db::AskClientRemembering(library, memory).serverMode, "Super");
    EXPECT_EQ(Loads(loads), 0) << "the answer of the first environment was lost";
    // A start within a second of a change asks and remembers nothing: the next start asks again.
    rewrite(root + "/more.conf", "ServerMode = Classic\n");
    for (int start = 0; start < 2; ++start) {
        EXPECT_EQ(db::AskClientRemembering(library, memory).serverMode, "Classic");
        EXPECT_EQ(Loads(loads), 1) << "start " << start;
    }
    // Without a folder nothing is remembered.
    LetFilesSettle();
    for (int start = 0; start < 2; ++start) {
        EXPECT_EQ(db::AskClientRemembering(library, "").serverMode, "Classic");
        EXPECT_EQ(Loads(loads), 1) << "start " << start;
    }
}

// The structure's major number from a header page: what Firebird 3, 4 and 2.5 write, and what
// is no header of a database.
TEST(OnDiskStructureMajor, ReadsTheHeaderPagesVersionAndNothingElse) {
    const enginetest::TempFolder folder("ods");
    ASSERT_FALSE(folder.path().empty());
    const struct {
        const char* name;
        std::string bytes;
        int major;
    } cases[] = {
        {"Firebird 3", enginetest::HeaderPage('\x0c'), 12},
        {"Firebird 4", enginetest::HeaderPage('\x0d'), 13},
        {"Firebird 2.5", enginetest::HeaderPage('\x0b'), 11},
        {"a page of another type first", enginetest::HeaderPage('\x0c', '\5'), 0},
        {"shorter than the version", enginetest::HeaderPage('\x0c').substr(0, 19), 0},
        {"empty", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.path().string() + "/" + c.name;
        std::ofstream(path, std::ios::binary) << c.bytes;
        EXPECT_EQ(db::OnDiskStructureMajor(path), c.major);
    }
    EXPECT_EQ(db::OnDiskStructureMajor(folder.path().string() + "/missing.fdb"), 0);
    EXPECT_EQ(db::OnDiskStructureMajor(folder.path().string()), 0);
}

// The installed client, given a private configuration written from its own, reads the added
// provider after its own engines, and its own settings through the include.
TEST(PrivateConfiguration, TheRealClientReadsItBack) {
    const db::ClientFacts own = db::AskClient(db::ClientLibrary::kDefaultFile);
    ASSERT_EQ(own.problem, "");
    // Debian ships Firebird 3's client (Debian 12) or Firebird 4's (Debian 13), not InterBase's
    // 6.3 that the client's version numbers give.
    EXPECT_TRUE(own.major == 3 || own.major == 4) << own.version;
    EXPECT_EQ(own.version.find("Firebird " + std::to_string(own.major) + ".0"),
              own.version.size() - 12)
        << own.version;
    const std::string module = own.pluginsFolder + "/../../3.0/plugins/libEngine12.so";
    const enginetest::TempFolder folder("client-conf");
    ASSERT_FALSE(folder.path().empty());
    const std::string dir = folder.path().string();
    ASSERT_EQ(db::PreparePrivateConfiguration(own, "EngineAdded", module, dir), "");
    ::setenv("FIREBIRD", dir.c_str(), 1);
    const db::ClientFacts read = db::AskClient(db::ClientLibrary::kDefaultFile);
    ::unsetenv("FIREBIRD");
    ASSERT_EQ(read.problem, "");
    EXPECT_EQ(read.rootFolder, dir);
    std::vector<std::string> expected;
    for (const std::string& provider : own.providers) {
        if (provider == "Loopback")
            expected.push_back("EngineAdded");
        expected.push_back(provider);
    }
    EXPECT_EQ(read.providers, expected);
    EXPECT_EQ(read.serverMode, own.serverMode);
}

}  // namespace
