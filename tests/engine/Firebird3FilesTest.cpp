// Files of Firebird 3 beside a client of Firebird 4, which opens them through Firebird 3's engine
// added to the client's private configuration: each such file's attach names that engine alone,
// so nothing is written for a run, one file may be listed by several routes, and several starts
// of the program at once share the private folder.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MemoryRecord.h"
#include "RecordingWindow.h"
#include "db/ClientFacts.h"
#include "db/ClientLibrary.h"
#include "db/IBDatabase.h"
#include "db/IBQuery.h"
#include "db/IBSQL.h"
#include "db/IBTransaction.h"
#include "db/OnDiskStructure.h"
#include "db/PrivateConfiguration.h"
#include "db/Utf8Names.h"
#include "engine/ClientStart.h"
#include "engine/ConnectionSettings.h"
#include "engine/SiteList.h"
#include "engine/UpgradeRun.h"
#include "support/CrashLeftSchema.h"
#include "support/FbProbe.h"
#include "support/Firebird3Folder.h"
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

// The record with, at each line, whether Firebird 4's engine was loaded by then.
class EngineRecord final : public engine::RunRecord {
  public:
    std::vector<std::string> lines;
    std::vector<bool> firebird4Loaded;

  protected:
    void WriteLine(const std::string& line) noexcept override {
        lines.push_back(line);
        firebird4Loaded.push_back(Loaded("libEngine13.so"));
    }
};

// The five database objects as the window builds them, on the client the start readied.
struct WindowObjects {
    explicit WindowObjects(const engine::ClientStart& clientStart)
        : database(db::ClientLibrary::Load()),
          schema(&database),
          sql(&schema),
          data(&database, engine::DataTransactionParams()),
          query(&data),
          start(clientStart) {}
    engine::DatabaseObjects Objects() { return {database, schema, data, sql, query, &start}; }

    db::IBDatabase database;
    db::IBTransaction schema;
    db::IBSQL sql;
    db::IBTransaction data;
    db::IBQuery query;
    const engine::ClientStart& start;
};

// The embedded engine checks no password; the user name decides the rights.
engine::ConnectionSettings Sysdba() {
    engine::ConnectionSettings login;
    login.userName = "SYSDBA";
    login.passwordGiven = true;
    return login;
}

class Firebird3Files : public ::testing::Test {
  protected:
    void SetUp() override {
        // The private configuration goes into this test's own runtime folder: the other
        // tests' programs, running beside it, use the user's.
        dir_ = fbtest::MakeTempDir("firebird3-files");
        ASSERT_EQ(::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1), 0);
        firebird3_ = fbtest::Firebird3Folder();
        if (firebird3_.empty())
            GTEST_SKIP() << "no Firebird 3 engine beside a newer client";
    }
    void TearDown() override {
        if (!dir_.empty())
            fbtest::RemoveTree(dir_);
    }

    std::string dir_;
    std::string firebird3_;
};

// One file of Firebird 3 listed by three routes (the C: drive through a Hangul folder, Wine's
// root drive Z:, and a linked folder as Wine links the Desktop) and a file of Firebird 4 between
// them: every route is upgraded, the first does the work and the later ones find it done, and
// Firebird 4's engine is loaded only when the file of Firebird 4 is reached.
TEST_F(Firebird3Files, OneFileByThreeRoutesAndAFileOfFirebird4AreUpgradedInOneRun) {
    // As the program starts: the client's configuration, the lock folder, the names' encoding.
    const engine::ClientStart start = engine::PrepareClient();
    ASSERT_EQ(start.firebird3.state, engine::Firebird3Engine::State::Ready) << start.client;
    ASSERT_EQ(start.clientFolder.rfind(dir_ + "/", 0), 0u) << start.clientFolder;
    const bool utf8 = db::UseUtf8ForDatabaseNames() == "UTF-8";
    const std::string sales = utf8 ? "판매" : "sales";
    const std::string branch = utf8 ? "본점" : "head";

    // A Wine prefix: C: is drive_c, Z: the root, the Desktop a link to the application's data.
    const std::string prefix = dir_ + "/prefix";
    const std::string data = prefix + "/drive_c/zelmora/data";
    for (const std::string& made :
         {prefix, prefix + "/dosdevices", prefix + "/drive_c", prefix + "/drive_c/zelmora", data,
          data + "/" + sales, prefix + "/drive_c/users", prefix + "/drive_c/users/kim"}) {
        ASSERT_EQ(::mkdir(made.c_str(), 0700), 0) << made;
    }
    ASSERT_EQ(::symlink("../drive_c", (prefix + "/dosdevices/c:").c_str()), 0);
    ASSERT_EQ(::symlink("/", (prefix + "/dosdevices/z:").c_str()), 0);
    ASSERT_EQ(::symlink(data.c_str(), (prefix + "/drive_c/users/kim/Desktop").c_str()), 0);
    const std::string ods12 = data + "/" + sales + "/" + branch + ".fdb";
    const std::string ods13 = data + "/head4.fdb";
    // In a Korean character set, whose module each engine loads for itself.
    fbtest::AppDbOptions korean;
    korean.characterSet = "KSC_5601";
    ASSERT_NO_THROW(fbtest::CreateApplicationDatabaseThrough(firebird3_, ods12, korean));
    ASSERT_NO_THROW(fbtest::CreateApplicationDatabaseThrough(start.clientFolder, ods13, korean));
    ASSERT_EQ(db::OnDiskStructureMajor(ods12), 12);
    ASSERT_EQ(db::OnDiskStructureMajor(ods13), 13);

    std::string zPath = ods12;
    for (char& c : zPath) {
        if (c == '/')
            c = '\\';
    }
    const std::string listed[] = {
        "C:\\zelmora\\data\\" + sales + "\\" + branch + ".fdb",
        "Z:" + zPath,
        "C:\\zelmora\\data\\head4.fdb",
        "C:\\users\\kim\\Desktop\\" + sales + "\\" + branch + ".fdb",
    };
    const std::string siteList = dir_ + "/User.ini";
    {
        std::ofstream out(siteList, std::ios::binary);
        out << "[User]\r\n";
        for (int slot = 1; slot <= 4; ++slot)
            out << "Data_Path_" << slot << "=" << listed[slot - 1] << "\r\n";
    }

    WindowObjects objects(start);
    RecordingWindow window;
    EngineRecord record;
    const engine::SiteList list(siteList, prefix);
    engine::UpgradeRun run(objects.Objects(), window, list, Sysdba(), {}, record);
    EXPECT_NO_THROW(run.Run());
    const std::vector<std::string> words = Words(record.lines);
    const std::string dump = ::testing::PrintToString(words);
    EXPECT_TRUE(Contains(words, "upgrade run completed (T)")) << dump;
    EXPECT_EQ(window.gaugeAfterEachSet().size(), 8u) << "one step per stage of each slot";

    // Each slot says the path it opened and how; the later routes find the schema in place.
    const std::string viaDesktop =
        prefix + "/drive_c/users/kim/Desktop/" + sales + "/" + branch + ".fdb";
    const std::string opened[] = {ods12, ods12, ods13, viaDesktop};
    for (int slot = 1; slot <= 4; ++slot) {
        const std::string head = "slot " + std::to_string(slot) + ": ";
        SCOPED_TRACE(head);
        EXPECT_TRUE(
            Contains(words, head + listed[slot - 1] + " (opened as " + opened[slot - 1] + ")"))
            << dump;
        EXPECT_EQ(Contains(words, head + "a file of Firebird 3 (ODS 12): attached with "
                                         "Providers=Engine12"),
                  slot != 3)
            << dump;
        EXPECT_EQ(Contains(words, head + "schema stage committed (T)"), slot == 1 || slot == 3)
            << dump;
        EXPECT_EQ(
            Contains(words, head + "schema stage rolled back, database already at version 4.0 (T)"),
            slot == 2 || slot == 4)
            << dump;
        EXPECT_TRUE(Contains(words, head + "estimate state reset committed (T)")) << dump;
    }
    // Firebird 4's engine was loaded for the file of Firebird 4, not before.
    for (std::size_t n = 0; n < record.lines.size(); ++n) {
        if (words[n] == "slot 2: estimate state reset committed (T)")
            EXPECT_FALSE(record.firebird4Loaded[n]) << "Firebird 4's engine tried a file of 3";
    }
    EXPECT_TRUE(Loaded("libEngine13.so"));

    for (const std::string& file : {ods12, ods13}) {
        fbtest::Probe probe(file);
        EXPECT_EQ(probe.Scalar("select count(*) from rdb$relations where rdb$relation_name in "
                               "('BALJU', 'BA_DETAIL')"),
                  "2")
            << file;
    }
    EXPECT_EQ(db::OnDiskStructureMajor(ods12), 12);
    EXPECT_EQ(db::OnDiskStructureMajor(ods13), 13);
}

// A file of each engine that a crash left inside the schema commit, beside a client of Firebird 4:
// each is repaired with the engine that wrote it, so that the new file keeps its on-disk
// structure, and upgraded in the same run.
TEST_F(Firebird3Files, AFileOfEachEngineThatACrashLeftIsRepairedKeepingItsStructure) {
    const engine::ClientStart start = engine::PrepareClient();
    ASSERT_EQ(start.firebird3.state, engine::Firebird3Engine::State::Ready) << start.client;
    const struct {
        int ods;
        std::string folder;  // the configuration that writes the file
    } kinds[] = {{12, firebird3_}, {13, start.clientFolder}};
    std::string listed = "[User]\r\n";
    std::vector<std::string> files;
    for (const auto& kind : kinds) {
        const std::string pristine = dir_ + "/pristine" + std::to_string(kind.ods) + ".fdb";
        const std::string file = dir_ + "/ods" + std::to_string(kind.ods) + ".fdb";
        ASSERT_NO_THROW(fbtest::CreateApplicationDatabaseThrough(kind.folder, pristine));
        // The crash program's client reads the private configuration, whose engines open both.
        ASSERT_NO_THROW(fbtest::MakeFileLeftByACrashInTheSchemaCommit(pristine, file));
        ASSERT_EQ(db::OnDiskStructureMajor(file), kind.ods);
        listed += "Data_Path_" + std::to_string(files.size() + 1) + "=" + file + "\r\n";
        files.push_back(file);
    }
    const std::string siteList = dir_ + "/User.ini";
    std::ofstream(siteList, std::ios::binary) << listed;

    WindowObjects objects(start);
    RecordingWindow window;
    window.AnswerYesNo(true);
    EngineRecord record;
    const engine::SiteList list(siteList, "");
    engine::UpgradeRun run(objects.Objects(), window, list, Sysdba(), {}, record);
    EXPECT_NO_THROW(run.Run());
    objects.database.Close();
    const std::vector<std::string> words = Words(record.lines);
    const std::string dump = ::testing::PrintToString(words);
    EXPECT_TRUE(Contains(words, "upgrade run completed (T)")) << dump;
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i]);
        const std::string head = "slot " + std::to_string(i + 1) + ": ";
        EXPECT_TRUE(Contains(words, head + "schema stage committed (T)")) << dump;
        EXPECT_EQ(db::OnDiskStructureMajor(files[i]), kinds[i].ods);
        fbtest::Probe probe(files[i]);
        EXPECT_EQ(probe.Scalar("select count(*) from rdb$relations where rdb$relation_name in "
                               "('BALJU', 'BA_DETAIL')"),
                  "2");
    }
}

}  // namespace
}  // namespace enginetest
