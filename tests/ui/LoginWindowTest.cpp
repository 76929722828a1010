// The window's login against the loopback Firebird server of the FbServer fixture (named in
// NERIVO_TEST_SERVER_DIR): a login the server refuses ends the run in the error box, the next
// press of Start asks for the login again with the user name last used, and the right password
// then completes the run.
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <memory>
#include <stdexcept>
#include <string>

#include "ModalAnswerer.h"
#include "TempWinePrefix.h"
#include "UiTestSupport.h"
#include "UpgradedDatabase.h"
#include "support/FbProbe.h"
#include "support/TestDatabases.h"
#include "support/TestServer.h"
#include "ui/PasswordDialog.h"
#include "ui/TForm1.h"

using uitest::EnvironmentGuard;
using uitest::HasOrderTable;
using uitest::kCompletion;
using uitest::ModalAnswerer;
using uitest::PressKey;
using uitest::Upgraded;

class LoginWindowTest : public QObject {
    Q_OBJECT

  private:
    fbtest::ServerInfo server_;
    std::unique_ptr<uitest::TempWinePrefix> prefix_;

  private slots:
    void initTestCase() {
        try {
            server_ = fbtest::RequireServer();
        } catch (const std::runtime_error& error) {
            QFAIL(error.what());
        }
    }

    void init() { prefix_ = std::make_unique<uitest::TempWinePrefix>("ui-login"); }

    void cleanup() {
        prefix_.reset();
        const QStringList leftovers = uitest::LeftoverTopLevels();
        QVERIFY2(leftovers.isEmpty(), qPrintable(leftovers.join(QStringLiteral(", "))));
    }

    // The wrong password comes from the prompt (where the user also changes the user name) or
    // from ISC_PASSWORD. Either way the server's refusal ends the first run in the error box,
    // saying what to do, with nothing upgraded and nothing left attached; the second press
    // asks for the login, offering the user name the refused login used, and the right
    // password completes the run.
    void refusedLoginIsAskedForAgain_data() {
        QTest::addColumn<bool>("passwordFromEnvironment");
        QTest::addColumn<QStringList>("firstPress");  // the dialogs the first press shows
        QTest::newRow("password typed at the prompt")
            << false << QStringList{QStringLiteral("prompt offering operator"),
                                    QStringLiteral("error box")};
        QTest::newRow("password from ISC_PASSWORD")
            << true << QStringList{QStringLiteral("error box")};
    }
    void refusedLoginIsAskedForAgain() {
        QFETCH(bool, passwordFromEnvironment);
        QFETCH(QStringList, firstPress);
        const std::string path = server_.Path(prefix_->DatabasePath("app.fdb"));
        fbtest::CreateApplicationDatabase(path, {}, server_.Sysdba());
        prefix_->WriteSiteList({{1, path}});
        const QByteArray wrongPassword = QByteArray::fromStdString(server_.password + "x");
        EnvironmentGuard password("ISC_PASSWORD");
        EnvironmentGuard user("ISC_USER");
        if (passwordFromEnvironment) {
            qputenv("ISC_USER", "SYSDBA");
            qputenv("ISC_PASSWORD", wrongPassword);
        } else {
            qputenv("ISC_USER", "operator");
            qunsetenv("ISC_PASSWORD");
        }
        auto form = uitest::ShowActiveForm();
        QVERIFY(form);

        // What each dialog showed, in order; the error box's text is kept apart.
        QStringList seen;
        QString errorText;
        QString completionText;
        bool passwordFieldEmpty = true;
        int prompts = 0;
        const auto answer = [&](QWidget* dialog) {
            if (auto* login = qobject_cast<ui::PasswordDialog*>(dialog)) {
                ++prompts;
                seen << QStringLiteral("prompt offering ") + login->userNameEdit()->text();
                passwordFieldEmpty = passwordFieldEmpty && login->passwordEdit()->text().isEmpty();
                // The first prompt of a run without ISC_PASSWORD gets the wrong password.
                const bool wrong = !passwordFromEnvironment && prompts == 1;
                login->userNameEdit()->setText(QStringLiteral("SYSDBA"));
                QTest::keyClicks(login->passwordEdit(),
                                 wrong ? QString::fromLatin1(wrongPassword)
                                       : QString::fromStdString(server_.password));
                PressKey(dialog, Qt::Key_Return);
            } else if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
                seen << QStringLiteral("error box");
                errorText = box->text();
                PressKey(dialog, Qt::Key_Return);
            } else {
                seen << QStringLiteral("completion");
                completionText = uitest::FirstLabelText(dialog);
                PressKey(dialog, Qt::Key_Return);
            }
        };
        ModalAnswerer answerer(std::vector<ModalAnswerer::Answer>(4, answer));

        PressKey(form.get(), Qt::Key_Return);
        QCOMPARE(seen, firstPress);
        QCOMPARE(errorText,
                 QStringLiteral("Cannot perform operation -- DB is not open\n"
                                "\n"
                                "데이터베이스: %1\n"
                                "원인: Your user name and password are not defined. Ask your "
                                "database administrator to set up a Firebird login\n"
                                "조치: 사용자 이름이나 비밀번호가 맞지 않습니다. [시작]버튼을 "
                                "다시 누르고 올바른 비밀번호를 입력하십시오.")
                     .arg(QString::fromStdString(path)));
        QVERIFY(form->BitBtn1->isEnabled());
        QVERIFY(!form->IBDatabase1.Connected());
        QVERIFY(!HasOrderTable(path, server_.Sysdba()));

        seen.clear();
        QTRY_COMPARE(QApplication::focusWidget(), form->BitBtn1);
        PressKey(form.get(), Qt::Key_Return);
        QCOMPARE(seen, (QStringList{QStringLiteral("prompt offering SYSDBA"),
                                    QStringLiteral("completion")}));
        QVERIFY(passwordFieldEmpty);
        QVERIFY(!answerer.Stuck());
        QCOMPARE(completionText, QString::fromUtf8(kCompletion));
        QVERIFY(!form->BitBtn1->isEnabled());
        QVERIFY(!form->IBDatabase1.Connected());
        QVERIFY(Upgraded(path, server_.Sysdba()));
    }
};

QTEST_MAIN(LoginWindowTest)
#include "LoginWindowTest.moc"
