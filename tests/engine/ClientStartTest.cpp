// The client's configuration before the program uses it: when Firebird 3's engine is added, the
// private configuration's texts, and the real client reading such a configuration back.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TempFolder.h"
#include "db/ClientLibrary.h"
#include "db/ClientSetup.h"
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
// client's data files are linked, its databases.conf under another name, its log not.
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
        EXPECT_EQ(links, (std::vector<std::string>{
                             "intl/libfbintl.so -> " + c.intl,
                             "client-databases.conf -> " + dir + "/client/databases.conf",
                             "firebird.msg -> " + dir + "/client/firebird.msg"}));
    }
}

TEST(ProvidersWithEngineFirst, PutsTheEngineBeforeTheOtherEnginesAndKeepsTheRest) {
    const struct {
        std::vector<std::string> providers;
        std::string ordered;
    } cases[] = {
        {{"Remote", "Engine13", "Engine12", "Loopback"}, "Remote,Engine12,Engine13,Loopback"},
        {{"Remote", "Engine13", "Loopback"}, "Remote,Engine12,Engine13,Loopback"},
        {{"Engine13", "Engine12"}, "Engine12,Engine13"},
        {{"Remote", "Loopback"}, "Remote,Loopback,Engine12"},
        {{}, "Engine12"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ordered);
        EXPECT_EQ(db::ProvidersWithEngineFirst(c.providers, "Engine12"), c.ordered);
    }
}

// Each name the configuration reader would take for the file gets an entry, once; a name it
// would read as something else gets none, so no name can add a setting of its own.
TEST(DatabasesConfiguration, NamesEachPlainAbsoluteFileOnceAndNoOtherName) {
    const std::string kHead =
        "# Written by nerivo_update: the client's own aliases, then the engines to try first for "
        "the database files the program opens.\n";
    EXPECT_EQ(db::MakeDatabasesConfiguration({}, {}, {}), kHead);
    EXPECT_EQ(db::MakeDatabasesConfiguration(
                  "/conf/client-databases.conf", "Engine12,Engine13",
                  {"/home/kim/.wine/drive_c/매장 자료/BIZ.FDB", "/srv/a.fdb", "/srv/a.fdb"}),
              kHead +
                  "include /conf/client-databases.conf\n"
                  "nerivo_update_1 = /home/kim/.wine/drive_c/매장 자료/BIZ.FDB\n"
                  "{\n\tProviders = Engine12,Engine13\n}\n"
                  "nerivo_update_2 = /srv/a.fdb\n{\n\tProviders = Engine12,Engine13\n}\n");
    for (const std::string& refused : std::vector<std::string>{
             "relative/a.fdb", "", " /a.fdb", "/a.fdb ", "/a.fdb\t", "/a\n{\nProviders = Loopback",
             "/a\r.fdb", "/a#b.fdb", "/a\"b.fdb", "/a=b.fdb", "/a{b.fdb", "/a}b.fdb",
             "/$(dir_secDb)/security4.fdb", std::string("/a\x7f.fdb"),
             std::string("/a\0b.fdb", 7)}) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(db::MakeDatabasesConfiguration({}, "Engine12", {refused}), kHead);
    }
}

// The structure's major number from a header page: what Firebird 3, 4 and 2.5 write, and what
// is no header of a database.
TEST(OnDiskStructureMajor, ReadsTheHeaderPagesVersionAndNothingElse) {
    const enginetest::TempFolder folder("ods");
    ASSERT_FALSE(folder.path().empty());
    auto header = [](unsigned char type, unsigned char low, unsigned char high) {
        std::string bytes(1024, '\0');
        bytes[0] = static_cast<char>(type);
        bytes[16] = '\0';
        bytes[17] = '\x10';  // page size 4096
        bytes[18] = static_cast<char>(low);
        bytes[19] = static_cast<char>(high);
        return bytes;
    };
    const struct {
        const char* name;
        std::string bytes;
        int major;
    } cases[] = {
        {"Firebird 3", header(1, 0x0c, 0x80), 12},
        {"Firebird 4", header(1, 0x0d, 0x80), 13},
        {"Firebird 2.5", header(1, 0x0b, 0x80), 11},
        {"a page of another type first", header(5, 0x0c, 0x80), 0},
        {"shorter than the version", header(1, 0x0c, 0x80).substr(0, 19), 0},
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

// The run's step before its attaches: in a private configuration, the files of Firebird 3 and
// only those are named, and a later run's files replace an earlier run's; with the client's own
// configuration nothing is written.
TEST(RouteFirebird3Files, NamesTheFilesOfFirebird3InThePrivateConfigurationOnly) {
    const enginetest::TempFolder folder("routes");
    ASSERT_FALSE(folder.path().empty());
    const std::string dir = folder.path().string();
    auto write = [&](const std::string& name, char low) {
        std::string bytes(1024, '\0');
        bytes[0] = '\1';
        bytes[18] = low;
        bytes[19] = '\x80';
        std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
        return dir + "/" + name;
    };
    const std::string ods12 = write("ods12.fdb", '\x0c');
    const std::string ods13 = write("ods13.fdb", '\x0d');
    const std::string ods11 = write("ods11.fdb", '\x0b');
    const std::string other12 = write("other12.fdb", '\x0c');
    const std::string missing = dir + "/missing.fdb";
    const std::string conf = dir + "/databases.conf";
    auto read = [&] {
        std::ifstream in(conf, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };

    desktop::EngineLockFolder decision;
    EXPECT_EQ(engine::RouteFirebird3Files(decision, {ods12}), "");
    EXPECT_NE(::access(conf.c_str(), F_OK), 0) << "written for the client's own configuration";

    decision.clientFolder = dir;
    decision.firebird3Providers = "Remote,Engine12,Engine13,Loopback";
    EXPECT_EQ(engine::RouteFirebird3Files(decision, {ods13, ods12, missing, ods11}),
              "files of Firebird 3 (ODS 12), tried with Engine12 first: 1 of 4 (" + conf + ")");
    EXPECT_EQ(read(), db::MakeDatabasesConfiguration({}, decision.firebird3Providers, {ods12}));

    // The client's own aliases are included where the private folder links to them.
    std::ofstream(dir + "/own-databases.conf") << "employee = /srv/employee.fdb\n";
    ASSERT_EQ(
        ::symlink((dir + "/own-databases.conf").c_str(), (dir + "/client-databases.conf").c_str()),
        0);
    EXPECT_EQ(engine::RouteFirebird3Files(decision, {other12}),
              "files of Firebird 3 (ODS 12), tried with Engine12 first: 1 of 1 (" + conf + ")");
    EXPECT_EQ(read(), db::MakeDatabasesConfiguration(dir + "/client-databases.conf",
                                                     decision.firebird3Providers, {other12}));

    decision.clientFolder = dir + "/gone";
    const std::string line = engine::RouteFirebird3Files(decision, {ods12});
    EXPECT_EQ(line.rfind("files of Firebird 3 (ODS 12), tried with Engine12 first: 1 of 1, not "
                         "written: " +
                             dir + "/gone/databases.conf.new cannot be written",
                         0),
              0u)
        << line;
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
