// Files of Firebird 3 beside a client of Firebird 4, which opens them through Firebird 3's engine
// added to the client's private configuration: the run names each such file there before it
// attaches, so that the engine that opens it is the only one loaded for it.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <exception>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MemoryRecord.h"
#include "RecordingWindow.h"
#include "db/ClientLibrary.h"
#include "db/ClientSetup.h"
#include "db/IBDatabase.h"
#include "db/IBQuery.h"
#include "db/IBSQL.h"
#include "db/IBTransaction.h"
#include "db/Utf8Names.h"
#include "engine/ClientStart.h"
#include "engine/ConnectionSettings.h"
#include "engine/SiteList.h"
#include "engine/UpgradeRun.h"
#include "support/FbProbe.h"
#include "support/TestDatabases.h"

namespace enginetest {
namespace {

bool Loaded(const std::string& module) {
    std::ifstream maps("/proc/self/maps");
    const std::string text(std::istreambuf_iterator<char>(maps), {});
    return text.find("/" + module + "\n") != std::string::npos;
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    for (const std::string& each : lines) {
        if (each == line)
            return true;
    }
    return false;
}

// Makes both files in a child process, so that this one loads the client only for the run:
// `ods12` by Firebird 3's engine, named for it in the configuration by hand, and `ods13` by
// the client's first engine, Firebird 4's.
void MakeFilesOfBothEngines(const desktop::EngineLockFolder& decision, const std::string& ods12,
                            const std::string& ods13) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int status = 1;
        try {
            if (db::WriteDatabasesConfiguration(decision.clientFolder, decision.firebird3Providers,
                                                {ods12})
                    .empty()) {
                // In a Korean character set, whose module each engine loads for itself.
                fbtest::AppDbOptions options;
                options.characterSet = "KSC_5601";
                fbtest::CreateApplicationDatabase(ods12, options);
                fbtest::CreateApplicationDatabase(ods13, options);
                status = 0;
            }
        } catch (const std::exception&) {
        }
        ::_exit(status);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the files were not made";
    // The names the configuration gives the client decide which engine writes a new file.
    ASSERT_EQ(db::OnDiskStructureMajor(ods12), 12);
    ASSERT_EQ(db::OnDiskStructureMajor(ods13), 13);
}

TEST(Firebird3Files, TheRunHasOnlyFirebird3sEngineOpenThemAndTheNewerOneItsOwn) {
    // The private configuration goes into this test's own runtime folder: the other tests'
    // programs, running beside it, write theirs anew in the user's.
    const std::string dir = fbtest::MakeTempDir("firebird3-files");
    ASSERT_EQ(::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1), 0);
    // As the program starts: the client's configuration, the lock folder, the names' encoding.
    const desktop::EngineLockFolder decision = engine::PrepareClient();
    if (decision.clientFolder.empty()) {
        fbtest::RemoveTree(dir);
        GTEST_SKIP() << "the client reads its own configuration: " << decision.client;
    }
    ASSERT_EQ(decision.clientFolder.rfind(dir + "/", 0), 0u) << decision.clientFolder;
    const bool utf8 = db::UseUtf8ForDatabaseNames() == "UTF-8";
    // Through a Hangul folder with a space, as a shop's Wine prefix has them.
    const std::string folder = dir + (utf8 ? "/매장 자료" : "/shop data");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string ods12 = folder + "/ods12.fdb";
    const std::string ods13 = dir + "/ods13.fdb";
    ASSERT_NO_FATAL_FAILURE(MakeFilesOfBothEngines(decision, ods12, ods13));
    // What a first run finds: no file named.
    ASSERT_EQ(db::WriteDatabasesConfiguration(decision.clientFolder, {}, {}), "");

    db::IBDatabase database(db::ClientLibrary::Load());
    db::IBTransaction schema(&database);
    db::IBSQL sql(&schema);
    db::IBTransaction data(&database, engine::DataTransactionParams());
    db::IBQuery query(&data);
    const engine::DatabaseObjects objects{database, schema, data, sql, query, &decision};
    engine::ConnectionSettings login;
    login.userName = "SYSDBA";
    login.passwordGiven = true;

    auto upgrade = [&](const std::string& listed, const std::string& file,
                       const std::string& routes) {
        SCOPED_TRACE(listed);
        const std::string siteList = dir + "/User.ini";
        std::ofstream(siteList, std::ios::binary) << "[User]\r\nData_Path_1=" << listed << "\r\n";
        RecordingWindow window;
        MemoryRecord record;
        const engine::SiteList list(siteList, "");
        engine::UpgradeRun run(objects, window, list, login, {}, record);
        EXPECT_NO_THROW(run.Run());
        const std::vector<std::string> words = Words(record.lines);
        EXPECT_TRUE(Contains(words, routes)) << ::testing::PrintToString(words);
        EXPECT_TRUE(Contains(words, "upgrade run completed (T)"))
            << ::testing::PrintToString(words);
        fbtest::Probe probe(file);
        EXPECT_EQ(probe.Scalar("select count(*) from rdb$relations where rdb$relation_name in "
                               "('BALJU', 'BA_DETAIL')"),
                  "2");
    };
    const std::string conf = " (" + decision.clientFolder + "/databases.conf)";
    upgrade(ods12, ods12, "files of Firebird 3 (ODS 12), tried with Engine12 first: 1 of 1" + conf);
    EXPECT_TRUE(Loaded("libEngine12.so"));
    EXPECT_FALSE(Loaded("libEngine13.so"))
        << "Firebird 4's engine was tried on a file of Firebird 3";
    // The client's own aliases still count: listed by an alias of the client's databases.conf,
    // which the private one includes, the second file is found and opened by Firebird 4's engine
    // with Firebird 3's engine loaded in the same process.
    const std::string ownDatabases = dir + "/own-databases.conf";
    std::ofstream(ownDatabases) << "nerivo_test_ods13 = " << ods13 << "\n";
    const std::string link = decision.clientFolder + "/" + db::kClientDatabasesLink;
    ::unlink(link.c_str());
    ASSERT_EQ(::symlink(ownDatabases.c_str(), link.c_str()), 0);
    upgrade("nerivo_test_ods13", ods13,
            "files of Firebird 3 (ODS 12), tried with Engine12 first: 0 of 0" + conf);
    EXPECT_TRUE(Loaded("libEngine13.so"));
    EXPECT_EQ(db::OnDiskStructureMajor(ods12), 12);
    EXPECT_EQ(db::OnDiskStructureMajor(ods13), 13);
    fbtest::RemoveTree(dir);
}

}  // namespace
}  // namespace enginetest
