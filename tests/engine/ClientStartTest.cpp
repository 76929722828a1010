// The client's configuration before the program uses it: when Firebird 3's engine is added, the
// private configuration's texts, and the real client reading such a configuration back.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TempFolder.h"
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
// client's data files are linked, its databases.conf with its aliases among them, its log not.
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
          "/client/firebird.log", "/firebird/3.0/intl/libfbintl.so"}) {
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
            {"databases.conf", "firebird.msg", "firebird.log", "intl", "firebird.conf"});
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

db::PrivateConfiguration SmallConfiguration(const std::string& dir, const std::string& version) {
    db::PrivateConfiguration configuration;
    configuration.files = {{"firebird.conf", "Providers = Engine12\n# " + version + "\n"},
                           {"intl/fbintl.conf", "intl_module = fbintl {}\n"}};
    configuration.links = {{"firebird.msg", dir + "/client/firebird.msg"},
                           {"intl/libfbintl.so", dir + "/client/libfbintl.so"}};
    return configuration;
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
// holds one of the configurations entire, and no temporary is left. A writer that shares
// temporary names, or removes what another writes, fails here within a few rounds.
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
        const std::string text = ReadText(conf + "/firebird.conf");
        EXPECT_TRUE(text == "Providers = Engine12\n# one\n" ||
                    text == "Providers = Engine12\n# two\n")
            << text;
        EXPECT_EQ(Entries(conf),
                  (std::vector<std::string>{".lock", "firebird.conf", "firebird.msg", "intl"}));
        EXPECT_EQ(Entries(conf + "/intl"),
                  (std::vector<std::string>{"fbintl.conf", "libfbintl.so"}));
        if (HasFailure())
            break;
    }
}

// The client's answers through the private folder, remembered for its answers of its own
// configuration: read back whole for the same own answers, and not at all for others.
TEST(RememberedAnswer, GivesTheAnswerBackOnlyForTheSameOwnAnswers) {
    const enginetest::TempFolder folder("remembered");
    ASSERT_FALSE(folder.path().empty());
    const std::string dir = folder.path().string();
    db::ClientFacts own = Client(4, {"Remote", "Engine13", "Loopback"});
    own.serverMode = "Super";
    db::ClientFacts through = own;
    through.rootFolder = dir;
    through.providers = {"Remote", "Engine13", "Engine12", "Loopback"};
    EXPECT_EQ(db::RememberedAnswer(dir, db::AnswerText(own)), "") << "nothing remembered yet";
    ASSERT_EQ(db::RememberAnswer(dir, db::AnswerText(own), db::AnswerText(through)), "");

    const db::ClientFacts read =
        db::FactsFromAnswer(db::RememberedAnswer(dir, db::AnswerText(own)));
    EXPECT_EQ(read.problem, "");
    EXPECT_EQ(read.version, through.version);
    EXPECT_EQ(read.major, 4);
    EXPECT_EQ(read.rootFolder, dir);
    EXPECT_EQ(read.pluginsFolder, through.pluginsFolder);
    EXPECT_EQ(read.providers, through.providers);
    EXPECT_EQ(read.serverMode, "Super");

    // Another client, or the same with other settings of its own, must be asked again.
    db::ClientFacts other = own;
    other.serverMode = "Classic";
    EXPECT_EQ(db::RememberedAnswer(dir, db::AnswerText(other)), "");
    other = own;
    other.version = "LI-V6.3.7.33374 Firebird 4.0";
    EXPECT_EQ(db::RememberedAnswer(dir, db::AnswerText(other)), "");
    // A damaged file is no answer.
    std::ofstream(dir + "/client-answer", std::ios::binary) << "999999\nshort";
    EXPECT_EQ(db::RememberedAnswer(dir, db::AnswerText(own)), "");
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
