// The client's configuration before the program uses it: when Firebird 3's engine is added, the
// private configuration's texts, and the real client reading such a configuration back.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/ClientLibrary.h"
#include "db/ClientSetup.h"
#include "engine/ClientStart.h"
#include "TempFolder.h"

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
    const std::size_t providers = firebirdConf.find("\nProviders = Remote,Engine13,Engine12,Loopback\n");
    const std::size_t include =
        firebirdConf.find("\ninclude /usr/lib/x86_64-linux-gnu/firebird/4.0/firebird.conf\n");
    ASSERT_NE(providers, std::string::npos) << firebirdConf;
    ASSERT_NE(include, std::string::npos) << firebirdConf;
    EXPECT_LT(providers, include);

    const std::string& pluginsConf = configuration.files[1].text;
    EXPECT_EQ(configuration.files[1].name, "plugins.conf");
    for (const char* declaration :
         {"Plugin = Engine12 {\n\tModule = /usr/lib/x86_64-linux-gnu/firebird/3.0/plugins/Engine12\n}",
          "Plugin = Engine13 {\n\tModule = /usr/lib/x86_64-linux-gnu/firebird/4.0/plugins/Engine13\n}",
          "Plugin = Srp {\n\tModule = /usr/lib/x86_64-linux-gnu/firebird/4.0/plugins/Srp\n}",
          "Module = /usr/lib/x86_64-linux-gnu/firebird/4.0/plugins/udr_engine"}) {
        EXPECT_NE(pluginsConf.find(declaration), std::string::npos) << declaration << "\n" << pluginsConf;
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
    ASSERT_FALSE(configuration.links.empty());
    EXPECT_EQ(configuration.links.back().name, "intl/libfbintl.so");
    EXPECT_EQ(configuration.links.back().text,
              "/usr/lib/x86_64-linux-gnu/firebird/4.0/intl/libfbintl.so");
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
