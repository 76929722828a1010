// The run on a file that a crash left inside the commit of the schema stage, made here as a
// crash makes it (a process killed inside that commit): the run recognises it, asks, and on Yes
// makes the file anew by backup and restore, checks it, puts it in place with the original kept
// beside it, and upgrades it in the same run. On No, or where a repair cannot be made (a database
// on a server, too little room, another program holding the file, the backup or restore
// refused), nothing changes but what the stages do, and the failure says why and what to do.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "LinuxHolder.h"
#include "RecordingWindow.h"
#include "RunFixture.h"
#include "db/Utf8Names.h"
#include "desktop/ChildProgram.h"
#include "engine/UserTexts.h"
#include "support/CrashLeftSchema.h"
#include "support/Firebird3Folder.h"
#include "support/TestServer.h"

namespace enginetest {

// The shop's database: a few hundred lines in KSC_5601, so that the copy's character set and
// rows are worth checking.
fbtest::AppDbOptions ShopDatabase() {
    fbtest::AppDbOptions options;
    options.estimateRows = 40;
    options.detailRows = 300;
    options.characterSet = "KSC_5601";
    return options;
}

namespace {

// Firebird's full read-only validation of the file at `path`: its report, "" when it finds
// nothing. gfix runs through scripts/fb-tool.sh, on the client's own configuration.
std::string ValidationReport(const std::string& path) {
    const desktop::ChildEnd end =
        desktop::RunChildProgram({"bash", NERIVO_FB_TOOL, "gfix", "-v", "-full", "-n", path},
                                 desktop::EnvironmentWith({"ISC_USER=SYSDBA"}, {"ISC_PASSWORD"}));
    return end.Succeeded() ? end.output : end.Describe() + ": " + end.output;
}

// What the repair must keep, read through the probe: page size, character set, and the rows of
// each table.
std::map<std::string, std::string> Kept(const std::string& path) {
    fbtest::Probe probe(path);
    return {
        {"page size", probe.Scalar("select mon$page_size from mon$database")},
        {"character set", probe.Scalar("select rdb$character_set_name from rdb$database")},
        {"estimate", probe.Scalar("select count(*) from estimate")},
        {"es_detail", probe.Scalar("select count(*) from es_detail")},
    };
}

// Every estimate and estimate line in state "N", as the reset leaves them.
void ExpectResetDone(const std::string& path) {
    fbtest::Probe probe(path);
    EXPECT_EQ(probe.Scalar("select count(*) from estimate where es_state is distinct from 'N'"),
              "0");
    EXPECT_EQ(probe.Scalar("select count(*) from es_detail where ed_state is distinct from 'N'"),
              "0");
}

// The names in `folder`, sorted.
std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string Question(const std::vector<std::string>& calls) {
    for (const std::string& call : calls) {
        if (call.rfind("AskYesNo(", 0) == 0)
            return call.substr(9, call.size() - 10);
    }
    return "";
}

// The run, its stand-in window and record, and what it reported.
class RepairFixture : public RunFixture {
  protected:
    // Runs the upgrade over a site list naming `database` in slot 1; returns the error that
    // ended it, or "" when it completed.
    std::string Run(const std::string& database, const engine::ConnectionSettings& login = {}) {
        const engine::SiteList siteList(WriteSiteList({{1, database}}), "");
        engine::UpgradeRun run(Objects(), window_, siteList, login, {}, record_);
        try {
            run.Run();
        } catch (const engine::UpgradeIncomplete& error) {
            failures_ = error.failures();
            return error.what();
        } catch (const std::exception& error) {
            return error.what();
        }
        return "";
    }

    // The failure of the schema stage the run reported, or a failed test.
    engine::StageFailure SchemaFailure() const {
        for (const engine::StageFailure& failure : failures_) {
            if (failure.stage == engine::StageFailure::Stage::Schema)
                return failure;
        }
        ADD_FAILURE() << "no failure of the schema stage";
        return {};
    }

    bool Recorded(const std::string& words) const {
        for (const std::string& line : record_.lines) {
            if (line.find(words) != std::string::npos)
                return true;
        }
        return false;
    }

    RecordingWindow window_;
    MemoryRecord record_;
    std::vector<engine::StageFailure> failures_;
};

class DatabaseRepair : public RepairFixture {
  protected:
    // The copy of the shop's database that a crash left inside the schema commit, which CTest
    // makes once for all the tests (see main).
    static void SetUpTestSuite() {
        const char* path = std::getenv("NERIVO_STUCK_DB");
        stuck_ = new std::string(path != nullptr ? path : "");
    }

    static void TearDownTestSuite() {
        delete stuck_;
        stuck_ = nullptr;
    }

    void SetUp() override {
        if (stuck_->empty() || !std::filesystem::exists(*stuck_))
            GTEST_SKIP() << "NERIVO_STUCK_DB names no database (CTest's fixture makes it)";
        RepairFixture::SetUp();
    }

    // A copy of the stuck file named `name` in the test's folder, with mode `mode`.
    std::string StuckCopy(const std::string& name, mode_t mode = 0640) {
        const std::string path = File(name);
        std::filesystem::copy_file(*stuck_, path);
        ::chmod(path.c_str(), mode);
        return path;
    }

    static std::string* stuck_;
};

std::string* DatabaseRepair::stuck_ = nullptr;

// The crash's state is what makes the schema stage fail, every time: the test's own premise.
TEST_F(DatabaseRepair, TheFileACrashLeftFailsEverySchemaStage) {
    const std::string path = StuckCopy("s.fdb");
    ASSERT_TRUE(fbtest::LeftByACrashInTheSchemaCommit(path));
    for (int attempt = 0; attempt < 2; ++attempt) {
        fbtest::Probe probe(path);
        probe.Begin();
        try {
            for (const std::string& statement : engine::UpgradeScript())
                probe.ExecuteInOpen(statement);
            probe.Commit();
            FAIL() << "the schema statements committed";
        } catch (const fbtest::FbError& error) {
            EXPECT_NE(std::string(error.what()).find("cannot create index PK_BALJU"),
                      std::string::npos)
                << error.what();
        }
    }
}

TEST_F(DatabaseRepair, YesRepairsTheFileUpgradesItAndKeepsTheOriginalBeside) {
    const std::string path = StuckCopy("본점.fdb", 0640);
    const std::map<std::string, std::string> before = Kept(path);
    struct stat original {};
    ASSERT_EQ(::stat(path.c_str(), &original), 0);
    window_.AnswerYesNo(true);

    EXPECT_EQ(Run(path), "");

    // Asked once, before the gauge moved, naming the database and where the original stays.
    const std::vector<std::string>& calls = window_.calls();
    const std::string question = Question(calls);
    ASSERT_FALSE(question.empty());
    EXPECT_EQ(
        std::count_if(calls.begin(), calls.end(),
                      [](const std::string& call) { return call.rfind("AskYesNo(", 0) == 0; }),
        1);
    EXPECT_LT(std::find(calls.begin(), calls.end(), "AskYesNo(" + question + ")"),
              std::find(calls.begin(), calls.end(), "SetProgress(1)"));
    const std::string kept = question.substr(question.rfind('\n') + 1);
    EXPECT_EQ(question, engine::RepairQuestion(path, kept));
    EXPECT_EQ(kept.rfind(path + ".before-repair-", 0), 0u) << kept;
    EXPECT_EQ(calls.back(), "FocusExit");

    // Only the database, the original kept and the site list: no backup or copy left over.
    EXPECT_EQ(FilesIn(File("")),
              (std::vector<std::string>{"User.ini", "본점.fdb", kept.substr(kept.rfind('/') + 1)}));
    // The new file: whole, upgraded, every row and the page size and character set kept, with
    // the original's mode and owner.
    EXPECT_EQ(ValidationReport(path), "");
    EXPECT_EQ(Kept(path), before);
    {
        fbtest::Probe probe(path);
        ExpectVersion4Schema(probe);
    }
    ExpectResetDone(path);
    struct stat now {};
    ASSERT_EQ(::stat(path.c_str(), &now), 0);
    EXPECT_EQ(now.st_mode & 07777, 0640u);
    EXPECT_EQ(now.st_uid, original.st_uid);
    EXPECT_EQ(now.st_gid, original.st_gid);
    EXPECT_NE(now.st_ino, original.st_ino);
    // The original, as it was: still in the crash's state, with its rows.
    EXPECT_TRUE(fbtest::LeftByACrashInTheSchemaCommit(kept));
    EXPECT_EQ(Kept(kept), before);
    EXPECT_TRUE(Recorded("repair done"));
}

// A session with no locale, or a POSIX one, as from a service or a bare shortcut: this process
// reads names in UTF-8 whatever the session's locale, and so must the repair's programs, which
// take their locale from the environment.
TEST_F(DatabaseRepair, AHangulNameIsRepairedWhateverTheSessionsLocale) {
    const struct {
        const char* name;
        std::vector<std::pair<const char*, const char*>> set;  // a null value unsets
    } rows[] = {
        {"no locale", {{"LANG", nullptr}, {"LC_ALL", nullptr}, {"LC_CTYPE", nullptr}}},
        {"LC_ALL=POSIX", {{"LANG", nullptr}, {"LC_ALL", "POSIX"}, {"LC_CTYPE", nullptr}}},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = StuckCopy("지점" + std::to_string(++n) + ".fdb");
        std::vector<std::pair<std::string, std::optional<std::string>>> saved;
        for (const auto& [name, value] : row.set) {
            const char* before = std::getenv(name);
            saved.emplace_back(
                name, before != nullptr ? std::optional<std::string>(before) : std::nullopt);
            if (value != nullptr)
                ::setenv(name, value, 1);
            else
                ::unsetenv(name);
        }
        window_.AnswerYesNo(true);
        const std::string error = Run(path);
        for (const auto& [name, value] : saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        EXPECT_EQ(error, "");
        EXPECT_TRUE(Recorded("repair done"));
        fbtest::Probe probe(path);
        ExpectVersion4Schema(probe);
    }
}

TEST_F(DatabaseRepair, NoLeavesTheFileUnrepairedAndSaysHowToRepairItByHand) {
    const std::string path = StuckCopy("s.fdb");
    window_.AnswerYesNo(false);

    const std::string error = Run(path);

    EXPECT_FALSE(Question(window_.calls()).empty());
    EXPECT_EQ(SchemaFailure().hint, engine::RepairDeclinedHint(path));
    EXPECT_NE(error.find(engine::RepairDeclinedHint(path)), std::string::npos) << error;
    EXPECT_EQ(FilesIn(File("")), (std::vector<std::string>{"User.ini", "s.fdb"}));
    EXPECT_TRUE(fbtest::LeftByACrashInTheSchemaCommit(path));
    // The estimate state reset is a stage of its own, and still took effect.
    ExpectResetDone(path);
}

// The backup and restore refused: here a restore that finds its new file's name taken. The
// original stays as it was, and the box says the repair failed, with what to do.
TEST_F(DatabaseRepair, ARefusedRestoreLeavesTheOriginalAndSaysSo) {
    const std::string path = StuckCopy("s.fdb");
    const std::string taken = path + ".repair-" + std::to_string(::getpid()) + ".fdb";
    std::filesystem::create_directory(taken);
    window_.AnswerYesNo(true);

    Run(path);

    EXPECT_EQ(SchemaFailure().hint, engine::kRepairFailedHint);
    EXPECT_EQ(FilesIn(File("")),
              (std::vector<std::string>{"User.ini", "s.fdb",
                                        "s.fdb.repair-" + std::to_string(::getpid()) + ".fdb"}));
    EXPECT_TRUE(fbtest::LeftByACrashInTheSchemaCommit(path));
    EXPECT_TRUE(Recorded("repair failed"));
    std::filesystem::remove(taken);
}

// Without gbak, as on a machine where Firebird's tools are not installed.
TEST_F(DatabaseRepair, WithoutFirebirdsToolsTheBoxSaysWhatToInstall) {
    if (::access("/usr/lib/firebird/3.0/bin/gbak", X_OK) == 0)
        GTEST_SKIP() << "Firebird 3's programs lie outside PATH here";
    const std::string path = StuckCopy("s.fdb");
    const std::string emptyPath = File("no-programs");
    std::filesystem::create_directory(emptyPath);
    const std::string previous = std::getenv("PATH");
    ::setenv("PATH", emptyPath.c_str(), 1);
    window_.AnswerYesNo(true);

    Run(path);
    ::setenv("PATH", previous.c_str(), 1);

    EXPECT_EQ(SchemaFailure().hint, engine::kRepairToolMissingHint);
    EXPECT_TRUE(fbtest::LeftByACrashInTheSchemaCommit(path));
    EXPECT_EQ(FilesIn(File("")), (std::vector<std::string>{"User.ini", "no-programs", "s.fdb"}));
}

// Another program opens the file while the user is asked: the copy is made but never put in
// place, and the box names the program.
TEST_F(DatabaseRepair, AnotherProgramOnTheFileKeepsTheCopyOutOfPlace) {
    const std::string path = StuckCopy("s.fdb");
    std::unique_ptr<LinuxHolder> holder;
    window_.OnAskYesNo([&] { holder = std::make_unique<LinuxHolder>(path, "shop-viewer"); });
    window_.AnswerYesNo(true);

    const std::string error = Run(path);

    ASSERT_TRUE(holder && holder->started());
    const std::string hint = SchemaFailure().hint;
    EXPECT_NE(hint.find("다른 프로그램이 이 파일을 열어 두고 있어 고칠 수 없습니다"),
              std::string::npos)
        << hint;
    EXPECT_NE(hint.find("shop-viewer"), std::string::npos) << hint;
    EXPECT_EQ(FilesIn(File("")), (std::vector<std::string>{"User.ini", "s.fdb"}));
    holder.reset();
    EXPECT_TRUE(fbtest::LeftByACrashInTheSchemaCommit(path));
}

// Too little room on the file's file system for a backup and a copy: no question, the file as
// it was, and the box says how much room is needed. Needs root, to mount a small file system.
TEST_F(DatabaseRepair, TooLittleRoomAsksNothingAndSaysHowMuchIsNeeded) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system needs root";
    const std::string small = File("small");
    std::filesystem::create_directory(small);
    const auto size = std::filesystem::file_size(*stuck_);
    const std::string options = "size=" + std::to_string(size + 1024 * 1024);
    ASSERT_EQ(::mount("tmpfs", small.c_str(), "tmpfs", 0, options.c_str()), 0);
    const std::string path = small + "/s.fdb";
    std::filesystem::copy_file(*stuck_, path);
    window_.AnswerYesNo(true);

    Run(path);

    EXPECT_TRUE(Question(window_.calls()).empty());
    const std::string hint = SchemaFailure().hint;
    EXPECT_EQ(hint.rfind(engine::RepairNoRoomHint(small, 0, 0).substr(0, 40), 0), 0u) << hint;
    EXPECT_NE(hint.find(" MB 필요하지만 "), std::string::npos) << hint;
    EXPECT_NE(hint.find(small + " 폴더"), std::string::npos) << hint;
    EXPECT_EQ(FilesIn(small), std::vector<std::string>{"s.fdb"});
    EXPECT_TRUE(fbtest::LeftByACrashInTheSchemaCommit(path));
    IBDatabase1.Close();
    EXPECT_EQ(::umount(small.c_str()), 0);
}

// A database on a server: the server's files are not this computer's to make anew. The file is
// made here as a crash leaves it, then served.
class DatabaseRepairOnTheServer : public RepairFixture {};

TEST_F(DatabaseRepairOnTheServer, AsksNothingAndSendsTheUserToTheServersAdministrator) {
    const fbtest::ServerInfo server = fbtest::RequireServer();
    // The server is Firebird 3's: the file is made, and crashed, by that engine.
    const std::string firebird3 = fbtest::Firebird3Folder();
    const std::string pristine = File("pristine.fdb");
    if (firebird3.empty())
        fbtest::CreateApplicationDatabase(pristine);
    else
        fbtest::CreateApplicationDatabaseThrough(firebird3, pristine);
    const std::string path = File("served.fdb");
    fbtest::MakeFileLeftByACrashInTheSchemaCommit(pristine, path, firebird3);
    std::filesystem::remove(pristine);
    engine::ConnectionSettings login;
    login.userName = "SYSDBA";
    login.password = server.password;
    login.passwordGiven = true;
    window_.AnswerYesNo(true);

    Run(server.Path(path), login);

    EXPECT_TRUE(Question(window_.calls()).empty());
    EXPECT_EQ(SchemaFailure().hint, engine::kRepairOnServerHint);
    IBDatabase1.Close();
    EXPECT_EQ(FilesIn(File("")), (std::vector<std::string>{"User.ini", "served.fdb"}));
}

}  // namespace
}  // namespace enginetest

int main(int argc, char** argv) {
    // The tests name their files in Hangul, which the client reads in the locale's character set.
    db::UseUtf8ForDatabaseNames();
    if (argc == 3 && std::string(argv[1]) == "--make-stuck-database") {
        try {
            const std::string pristine = std::string(argv[2]) + ".pristine";
            std::filesystem::remove(pristine);
            fbtest::CreateApplicationDatabase(pristine, enginetest::ShopDatabase());
            const int kills = fbtest::MakeFileLeftByACrashInTheSchemaCommit(pristine, argv[2]);
            std::filesystem::remove(pristine);
            std::printf("%d kills inside the schema commit to leave %s\n", kills, argv[2]);
            return 0;
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s\n", error.what());
            return 1;
        }
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
