// The upgrade run against databases behind the private loopback server: databases named by a
// network path are upgraded, and a refused login or a port where nothing listens ends the run
// as an unattachable database does.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "db/DbError.h"
#include "engine/ConnectionSettings.h"
#include "engine/SiteList.h"
#include "engine/UpgradeRun.h"
#include "support/FbProbe.h"
#include "support/SilentPort.h"
#include "support/TestDatabases.h"
#include "support/TestServer.h"

#include "RecordingWindow.h"
#include "RunFixture.h"

namespace enginetest {
namespace {

using fbtest::Probe;

const char kCompletion[] = "업그레이드를 완료하였습니다. [종료]버튼을 눌러 종료하십시오.";
// Both failing runs below expect this as the first line of the error, ahead of the database, the
// cause and the remedy.
const char kNotOpen[] = "Cannot perform operation -- DB is not open";

// Checks that `secret` is in none of the record's lines and not in the error's text.
void ExpectNowhere(const std::string& secret, const MemoryRecord& record,
                   const std::string& errorText) {
    // An empty text is found at the start of any string, so without this check an empty secret
    // would be reported as a leak in each line. The assert leaves only this helper; the test that
    // called it goes on.
    ASSERT_FALSE(secret.empty());
    for (const std::string& line : record.lines)
        EXPECT_EQ(line.find(secret), std::string::npos) << line;
    EXPECT_EQ(errorText.find(secret), std::string::npos) << errorText;
}

// Sets the flag together with the password; whatever else the settings hold keeps its default.
engine::ConnectionSettings Login(const std::string& user, const std::string& password) {
    engine::ConnectionSettings settings;
    settings.userName = user;
    settings.password = password;
    settings.passwordGiven = true;
    return settings;
}

class UpgradeRunServer : public RunFixture {
  protected:
    void SetUp() override {
        // The base comes first, and server_ must be filled before a test body calls
        // CreateServerDb, which needs its path and its administrator login.
        RunFixture::SetUp();
        server_ = fbtest::RequireServer();
    }

    // Creates the application database through the server and returns its network path.
    std::string CreateServerDb(const std::string& name) {
        // The same network path goes to the server here and, through the return value, into the
        // site list, the probes and the expected error text, so all of them name the database
        // alike.
        const std::string path = server_.Path(File(name));
        fbtest::CreateApplicationDatabase(path, {}, server_.Sysdba());
        return path;
    }

    fbtest::ServerInfo server_;
};

TEST_F(UpgradeRunServer, UpgradesTheDatabasesNamedByNetworkPath) {
    const std::string first = CreateServerDb("first.fdb");
    const std::string second = CreateServerDb("second.fdb");
    // The gaps before slot 3 and between 3 and 10 show that empty slots do not end the run, and 10
    // is the last slot there is.
    const engine::SiteList siteList(WriteSiteList({{3, first}, {10, second}}), "");
    const engine::ConnectionSettings login = Login("SYSDBA", server_.password);
    RecordingWindow window;
    engine::UpgradeRun run(Objects(), window, siteList, login);

    run.Run();

    // Two upgraded databases give four pairs of reading and setting, with the value staying at 2
    // from the second pair on. The message, the disabled start and the focus change come once,
    // after both.
    EXPECT_EQ(window.calls(),
              (std::vector<std::string>{
                  "ReadProgress", "SetProgress(1)", "ReadProgress", "SetProgress(2)",
                  "ReadProgress", "SetProgress(2)", "ReadProgress", "SetProgress(2)",
                  std::string("ShowMessage(") + kCompletion + ")", "DisableStart", "FocusExit"}));
    EXPECT_EQ(IBDatabase1.DatabaseName(), second);
    for (const std::string& path : {first, second}) {
        // The query counts the probe's own attachment. It gives 1 if that came in over TCPv4 and 0
        // for a database opened in the process, which has no remote protocol.
        Probe probe(path, server_.Sysdba());
        // Reached over TCP, not opened in this process.
        EXPECT_EQ(probe.Scalar("select count(*) from mon$attachments "
                               "where mon$remote_protocol = 'TCPv4' "
                               "and mon$attachment_id = current_connection"),
                  "1");
        ExpectVersion4Schema(probe);
        ExpectEveryStateN(probe, {});
    }
}

struct RefusedLoginCase {
    const char* label;
    const char* user;
    const char* passwordSuffix;  // appended to the server's password
};

// googletest finds this by its name and prints the label; otherwise it would show the bytes of the
// three pointers.
void PrintTo(const RefusedLoginCase& c, std::ostream* os) {
    *os << c.label;
}

class UpgradeRunServerLogin : public UpgradeRunServer,
                              public ::testing::WithParamInterface<RefusedLoginCase> {};

// The "x" spoils the right password for a known user, while the empty suffix keeps the right
// password for a user the server does not know.
INSTANTIATE_TEST_SUITE_P(Logins, UpgradeRunServerLogin,
                         ::testing::Values(RefusedLoginCase{"wrong_password", "SYSDBA", "x"},
                                           RefusedLoginCase{"unknown_user", "NOBODY", ""}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_P(UpgradeRunServerLogin, RefusedLoginEndsTheRunAsAnUnattachableDatabase) {
    // Created with the administrator's login and not the one under test, so the database is sound
    // and the login alone can stop the run.
    const std::string path = CreateServerDb("app.fdb");
    const engine::SiteList siteList(WriteSiteList({{1, path}}), "");
    const engine::ConnectionSettings login =
        Login(GetParam().user, server_.password + GetParam().passwordSuffix);
    RecordingWindow window;
    MemoryRecord record;
    engine::UpgradeRun run(Objects(), window, siteList, login, {}, record);

    // Declared outside the try block because the leak checks below need the text after the
    // exception is gone.
    std::string shown;
    try {
        run.Run();
        // Does not end the test, so the state of the window and the database is still checked
        // after a wrong outcome.
        ADD_FAILURE() << "the run ended without an error";
    } catch (const engine::UpgradeIncomplete& incomplete) {
        ADD_FAILURE() << "the run ended with UpgradeIncomplete: " << incomplete.what();
    } catch (const db::DbError& error) {
        shown = error.what();
        // Both cases expect the same text, so the message does not tell whether the user or the
        // password was wrong.
        EXPECT_EQ(shown, std::string(kNotOpen) + "\r\n\r\n데이터베이스: " + path +
                             "\r\n원인: Your user name and password are not defined. Ask "
                             "your database administrator to set up a Firebird login"
                             "\r\n조치: 사용자 이름이나 비밀번호가 맞지 않습니다. [시작]버튼을 "
                             "다시 누르고 올바른 비밀번호를 입력하십시오.");
    }
    // The window asks for the login again on the next press.
    EXPECT_TRUE(run.LoginRefused());
    // Neither the password tried nor the server's own may leak into what is recorded or shown.
    ExpectNowhere(login.password, record, shown);
    // In the wrong password case the tried password is the server's plus "x", so the search above
    // would miss the server's password standing alone.
    ExpectNowhere(server_.password, record, shown);

    // The only slot fails before any progress is made, so the window must see no call at all.
    EXPECT_TRUE(window.calls().empty()) << window.calls().size() << " calls";
    EXPECT_FALSE(IBDatabase1.Connected());
    // Signs in with the right login to look at the database itself, which must still be as it was
    // created.
    Probe probe(path, server_.Sysdba());
    EXPECT_EQ(Version4TablesAndSequences(probe), std::vector<std::string>{});
    ExpectInitialStates(probe, {});
}

TEST_F(UpgradeRunServer, NothingListeningOnThePortEndsTheRunAfterTheSlotsBefore) {
    const std::string first = CreateServerDb("first.fdb");
    const std::string last = CreateServerDb("last.fdb");
    const fbtest::SilentPort silent;
    // Names a file that exists, so the failure comes from the port and not from a missing
    // database.
    const std::string nowhere = silent.Path(File("first.fdb"));
    // The bad slot stands between two good ones, which shows both halves of the rule: slot 1 stays
    // upgraded and slot 3 is not touched.
    const engine::SiteList siteList(WriteSiteList({{1, first}, {2, nowhere}, {3, last}}), "");
    const engine::ConnectionSettings login = Login("SYSDBA", server_.password);
    RecordingWindow window;
    MemoryRecord record;
    engine::UpgradeRun run(Objects(), window, siteList, login, {}, record);

    std::string shown;
    try {
        run.Run();
        ADD_FAILURE() << "the run ended without an error";
    } catch (const engine::UpgradeIncomplete& incomplete) {
        ADD_FAILURE() << "the run ended with UpgradeIncomplete: " << incomplete.what();
    } catch (const db::DbError& error) {
        shown = error.what();
        EXPECT_EQ(shown, std::string(kNotOpen) + "\r\n\r\n데이터베이스: " + nowhere +
                             "\r\n원인: Unable to complete network request to host "
                             "\"localhost\".\r\n    Failed to establish a connection"
                             "\r\n조치: 서버에 연결할 수 없습니다. 서버 컴퓨터가 켜져 있는지, 그 "
                             "컴퓨터에서 Firebird 서버가 실행 중인지, 주소와 포트가 맞는지 "
                             "확인하십시오.");
    }
    // A failed connection must not be taken for a refused login, although both arrive as a DbError
    // with the same first line.
    EXPECT_FALSE(run.LoginRefused());
    ExpectNowhere(server_.password, record, shown);

    // These two pairs belong to slot 1; slot 2 adds none, and the closing message of a full run is
    // absent.
    EXPECT_EQ(window.calls(), (std::vector<std::string>{"ReadProgress", "SetProgress(1)",
                                                        "ReadProgress", "SetProgress(2)"}));
    EXPECT_TRUE(window.startEnabled());
    {
        // The braces end this probe's life before the one for the last database is made.
        Probe probe(first, server_.Sysdba());
        ExpectVersion4Schema(probe);
        ExpectEveryStateN(probe, {});
    }
    Probe probe(last, server_.Sysdba());
    EXPECT_EQ(Version4TablesAndSequences(probe), std::vector<std::string>{});
    ExpectInitialStates(probe, {});
}

}  // namespace
}  // namespace enginetest
