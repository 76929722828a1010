// The window on a site list whose first database a Windows program under Wine holds open
// (hold_file.exe, in the real prefix that CTest makes and names in NERIVO_TEST_WINEPREFIX):
// Start ends in the error box saying so, touches no file, and completes once the program has
// ended. The same when the program opens the database while its estimate state reset runs: the
// reset is not committed.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HoldFileProgram.h"
#include "ModalAnswerer.h"
#include "PrefixProcesses.h"
#include "UiTestSupport.h"
#include "UpgradedDatabase.h"
#include "support/FbProbe.h"
#include "support/TestDatabases.h"
#include "ui/TForm1.h"
#include "ui/TGauge.h"

using uitest::kCompletion;
using uitest::ModalAnswerer;
using uitest::PressKey;
using uitest::Upgraded;

namespace {

namespace fs = std::filesystem;

// A file's bytes and time of last change, as one text: equal texts mean nothing wrote to it.
std::string FileState(const std::string& path) {
    struct stat status;
    if (::stat(path.c_str(), &status) != 0)
        return "(missing)";
    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return std::to_string(status.st_mtim.tv_sec) + "." + std::to_string(status.st_mtim.tv_nsec) +
           " " + std::to_string(status.st_size) + " " + bytes;
}

// This process's standard error through a pipe while it lives, so that a test sees the run record
// as the window writes it, line by line, on a thread of its own; every byte is passed on to the
// real standard error. Processes started meanwhile would inherit the pipe: start them before.
class StandardErrorTap {
  public:
    explicit StandardErrorTap(std::function<void(const std::string& line)> onLine)
        : onLine_(std::move(onLine)) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return;
        saved_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
        ::dup2(ends[1], STDERR_FILENO);
        ::close(ends[1]);
        read_ = ends[0];
        reader_ = std::thread([this] { Read(); });
    }
    ~StandardErrorTap() {
        if (!reader_.joinable())
            return;
        ::dup2(saved_, STDERR_FILENO);  // closes the pipe's last write end
        ::close(saved_);
        reader_.join();
        ::close(read_);
    }
    StandardErrorTap(const StandardErrorTap&) = delete;
    StandardErrorTap& operator=(const StandardErrorTap&) = delete;

    bool tapping() const { return reader_.joinable(); }

    /// Every whole line read so far, without its line feed.
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

  private:
    void Read() {
        std::string partial;
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(read_, buffer, sizeof buffer);
            if (got <= 0)
                return;
            (void)!::write(saved_, buffer, static_cast<std::size_t>(got));
            partial.append(buffer, static_cast<std::size_t>(got));
            for (std::size_t end; (end = partial.find('\n')) != std::string::npos;) {
                const std::string line = partial.substr(0, end);
                partial.erase(0, end + 1);
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    lines_.push_back(line);
                }
                onLine_(line);
            }
        }
    }

    std::function<void(const std::string&)> onLine_;
    int saved_ = -1;
    int read_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// What a dialog showed.
struct Shown {
    bool messageBox = false;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString text;
};

// An answer that notes what the dialog showed in `shown`, then presses its default button.
ModalAnswerer::Answer Inspect(std::vector<Shown>& shown) {
    return [&shown](QWidget* dialog) {
        Shown seen;
        if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
            seen.messageBox = true;
            seen.icon = box->icon();
            seen.text = box->text();
        } else {
            seen.text = uitest::FirstLabelText(dialog);
        }
        shown.push_back(seen);
        PressKey(dialog, Qt::Key_Return);
    };
}

}  // namespace

class HeldDatabaseWindowTest : public QObject {
    Q_OBJECT

  private:
    std::string prefix_;
    std::string zelmora_;  // the application's folder, c:\zelmora

    // Ends the program and every process of the prefix, then presses Start again: the second
    // dialog is the completion message.
    void EndTheProgramAndCompleteTheNextRun(winetest::HoldFileProgram& program, ui::TForm1& form,
                                            ModalAnswerer& answerer,
                                            const std::vector<Shown>& shown) {
        QCOMPARE(program.Finish(), 0);
        const std::vector<int> left = winetest::EndPrefixProcesses(prefix_);
        QVERIFY2(left.empty(), "Wine processes of the prefix still run");

        QTRY_COMPARE(QApplication::focusWidget(), form.BitBtn1);
        PressKey(&form, Qt::Key_Return);

        QCOMPARE(answerer.Answered(), 2);
        QVERIFY(!answerer.Stuck());
        QVERIFY(!shown.at(1).messageBox);
        QCOMPARE(shown.at(1).text, QString::fromUtf8(kCompletion));
    }

  private slots:
    void initTestCase() {
        prefix_ = winetest::FixturePrefix();
        QVERIFY2(!prefix_.empty(),
                 "NERIVO_TEST_WINEPREFIX must name a prefix made by "
                 "scripts/wineprefix.sh; CTest makes it");
        QVERIFY(fs::is_symlink(prefix_ + "/dosdevices/c:"));
        QVERIFY2(fs::is_regular_file(HOLD_FILE_EXE), HOLD_FILE_EXE);
        qputenv("WINEPREFIX", QByteArray::fromStdString(prefix_));
        qputenv("ISC_PASSWORD", "");
        zelmora_ = prefix_ + "/drive_c/zelmora";
        fs::remove_all(zelmora_);
        fs::create_directories(zelmora_ + "/DATA");
    }

    void cleanupTestCase() { fs::remove_all(zelmora_); }

    // Every Wine process of the prefix is ended after each test, whether it passed or not.
    void cleanup() {
        const std::vector<int> left = winetest::EndPrefixProcesses(prefix_);
        QVERIFY2(left.empty(), "Wine processes of the prefix still run");
        const QStringList leftovers = uitest::LeftoverTopLevels();
        QVERIFY2(leftovers.isEmpty(), qPrintable(leftovers.join(QStringLiteral(", "))));
    }

    void heldDatabaseEndsTheRunInTheErrorBoxUntilTheProgramEnds() {
        const std::string held = zelmora_ + "/DATA/held1.fdb";
        const std::string second = zelmora_ + "/DATA/shop2.fdb";
        fbtest::CreateApplicationDatabase(held);
        fbtest::CreateApplicationDatabase(second);
        const std::string heldListed = "C:\\ZELMORA\\DATA\\HELD1.FDB";
        std::ofstream(zelmora_ + "/User.ini", std::ios::binary | std::ios::trunc)
            << "[User]\r\nData_Path_1=" << heldListed
            << "\r\nData_Path_2=C:\\ZELMORA\\DATA\\SHOP2.FDB\r\n";

        // Opened without sharing and not read: only wineserver has the file's descriptor.
        winetest::HoldFileProgram program(HOLD_FILE_EXE, prefix_, heldListed, /*read=*/false);
        QVERIFY2(program.pid() > 0, "wine could not be started");
        std::string written;
        QVERIFY2(program.WaitReady(written), written.c_str());
        const std::string heldBefore = FileState(held);
        const std::string secondBefore = FileState(second);

        auto form = uitest::ShowActiveForm();
        QVERIFY(form);
        std::vector<Shown> shown;
        ModalAnswerer answerer(std::vector<ModalAnswerer::Answer>{Inspect(shown), Inspect(shown)});

        PressKey(form.get(), Qt::Key_Return);

        // One dialog, the error box; the text ends with "." already, so the box adds none.
        QCOMPARE(answerer.Answered(), 1);
        QVERIFY(!answerer.Stuck());
        QVERIFY(shown.at(0).messageBox);
        QCOMPARE(shown.at(0).icon, QMessageBox::Critical);
        QCOMPARE(shown.at(0).text,
                 QStringLiteral("Cannot perform operation -- DB is not open\n"
                                "\n"
                                "데이터베이스: C:\\ZELMORA\\DATA\\HELD1.FDB\n"
                                "연결한 경로: %1\n"
                                "원인: Wine에서 실행 중인 Windows 프로그램이 데이터베이스 파일을 "
                                "열어 두고 있습니다. 다른 프로그램과 같은 파일을 함께 쓰면 "
                                "데이터베이스가 손상될 수 있으므로 Nerivo판매재고 프로그램을 먼저 "
                                "종료해야 합니다.\n"
                                "조치: Nerivo판매재고 프로그램을 종료한 뒤 [시작]버튼을 다시 "
                                "누르십시오.")
                     .arg(QString::fromStdString(held)));
        QVERIFY(form->BitBtn1->isEnabled());
        QCOMPARE(form->Gauge1->Progress(), 0);
        QVERIFY2(FileState(held) == heldBefore, "the held database was written to");
        QVERIFY2(FileState(second) == secondBefore, "the database after the held one changed");

        EndTheProgramAndCompleteTheNextRun(program, *form, answerer, shown);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(!form->BitBtn1->isEnabled());
        form.reset();  // detaches before the databases are read back
        for (const std::string& path : {held, second})
            QVERIFY2(Upgraded(path), path.c_str());
    }

    // hold_file.exe is started first, waiting; once the record on standard error says that the
    // schema stage committed, it is told to open the database, and it does while the estimate
    // state reset runs (a trigger keeps the reset's first update busy for 3 s). The check before
    // the reset's commit finds it: the reset is rolled back, the error box names the database,
    // the stage, the program and what to do, and no completion is shown.
    void programOpeningTheDatabaseDuringTheResetStopsTheRunBeforeItsCommit() {
        const std::string path = zelmora_ + "/DATA/mid1.fdb";
        fbtest::CreateApplicationDatabase(path);
        {
            fbtest::Probe probe(path);
            probe.Execute(
                "create trigger slow_reset for estimate before update as\n"
                "declare variable started timestamp;\n"
                "begin\n"
                "  if (new.es_no = 1) then begin\n"
                "    started = cast('NOW' as timestamp);\n"
                "    while (datediff(millisecond from started to cast('NOW' as timestamp)) < "
                "3000)\n"
                "      do started = started;\n"
                "  end\n"
                "end");
        }
        const uitest::DatabaseState before = uitest::ReadState(path);
        QVERIFY(!before.hasBalju);
        const std::string listed = "C:\\ZELMORA\\DATA\\MID1.FDB";
        std::ofstream(zelmora_ + "/User.ini", std::ios::binary | std::ios::trunc)
            << "[User]\r\nData_Path_1=" << listed << "\r\n";

        winetest::HoldFileProgram program(HOLD_FILE_EXE, prefix_, listed, /*read=*/true,
                                          /*whenTold=*/true);
        QVERIFY2(program.pid() > 0, "wine could not be started");
        std::string written;
        QVERIFY2(program.WaitLine("waiting", written), written.c_str());

        std::atomic<bool> told{false};
        std::atomic<bool> ready{false};
        StandardErrorTap tap([&](const std::string& line) {
            if (told || line.find(" slot 1: schema stage committed") == std::string::npos)
                return;
            told = true;
            std::string answer;
            ready = program.Tell() && program.WaitReady(answer);
        });
        QVERIFY(tap.tapping());

        auto form = uitest::ShowActiveForm();
        QVERIFY(form);
        std::vector<Shown> shown;
        ModalAnswerer answerer(std::vector<ModalAnswerer::Answer>{Inspect(shown), Inspect(shown)});

        PressKey(form.get(), Qt::Key_Return);

        QVERIFY2(told && ready, "hold_file.exe did not open the database during the run");
        QCOMPARE(answerer.Answered(), 1);
        QVERIFY(!answerer.Stuck());
        QVERIFY(shown.at(0).messageBox);
        QCOMPARE(shown.at(0).icon, QMessageBox::Critical);
        QCOMPARE(shown.at(0).text,
                 QStringLiteral("업그레이드 중에 다른 프로그램이 데이터베이스 파일을 열었으므로 그 "
                                "데이터베이스에서 진행 중이던 단계를 반영하지 않고 업그레이드를 "
                                "멈추었습니다.\n"
                                "\n"
                                "다음 데이터베이스의 업그레이드를 완료하지 못했습니다.\n"
                                "\n"
                                "C:\\ZELMORA\\DATA\\MID1.FDB\n"
                                "  - 견적서 상태 초기화: Wine에서 실행 중인 Windows "
                                "프로그램(hold_file.exe)이 데이터베이스 파일을 열어 두고 "
                                "있습니다. 다른 프로그램과 같은 파일을 함께 쓰면 데이터베이스가 "
                                "손상될 수 있으므로 Nerivo판매재고 프로그램을 먼저 종료해야 "
                                "합니다.\n"
                                "    조치: Nerivo판매재고 프로그램을 종료한 뒤 [시작]버튼을 다시 "
                                "누르십시오.\n"
                                "\n"
                                "원인을 해결한 뒤 [시작]버튼을 다시 누르십시오."));
        QVERIFY(form->BitBtn1->isEnabled());
        // The check that found the program is the one before the reset's commit.
        bool foundBeforeTheResetCommit = false;
        for (const std::string& line : tap.Lines()) {
            foundBeforeTheResetCommit |=
                line.find(
                    " slot 1: holder check before the estimate state reset commit: another "
                    "process opened the file; held by ") != std::string::npos &&
                line.find("hold_file.exe (PID " + std::to_string(program.pid()) + ")") !=
                    std::string::npos;
        }
        QVERIFY2(foundBeforeTheResetCommit, "the record does not say where the program was found");
        // The schema stage committed before the program came; the reset did not.
        const uitest::DatabaseState after = uitest::ReadState(path);
        QVERIFY(after.hasBalju);
        QCOMPARE(after.states, before.states);

        EndTheProgramAndCompleteTheNextRun(program, *form, answerer, shown);
        if (QTest::currentTestFailed())
            return;
        form.reset();  // detaches before the database is read back
        QVERIFY2(Upgraded(path), path.c_str());
    }
};

QTEST_MAIN(HeldDatabaseWindowTest)
#include "HeldDatabaseWindowTest.moc"
