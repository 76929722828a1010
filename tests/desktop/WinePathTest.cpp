// Compares the tool's mapping of local Windows paths with Wine's own (`winepath -u`) in a real
// prefix made by wineboot. CTest makes the prefix once and names it in NERIVO_TEST_WINEPREFIX.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "PrefixProcesses.h"
#include "WineCaseRows.h"
#include "desktop/WindowsPath.h"

namespace {

namespace fs = std::filesystem;

// Runs `winepath -u` on every path at once in the prefix and returns its output lines, one per
// path. Fails the test when it cannot be run or does not end well.
std::vector<std::string> Winepath(const std::string& prefix,
                                  const std::vector<std::string>& windowsPaths) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) {
        ADD_FAILURE() << "pipe failed";
        return {};
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipeEnds[1], STDOUT_FILENO);
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        ::setenv("WINEPREFIX", prefix.c_str(), 1);
        ::setenv("WINEDEBUG", "-all", 1);
        // winepath reads its arguments in the locale's character set.
        ::setenv("LC_ALL", "C.UTF-8", 1);
        std::vector<char*> argv = {const_cast<char*>("winepath"), const_cast<char*>("-u")};
        for (const std::string& path : windowsPaths)
            argv.push_back(const_cast<char*>(path.c_str()));
        argv.push_back(nullptr);
        ::execvp("winepath", argv.data());
        ::_exit(127);
    }
    ::close(pipeEnds[1]);
    std::string output;
    char buffer[4096];
    for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof buffer)) != 0;) {
        if (got > 0)
            output.append(buffer, static_cast<std::size_t>(got));
        else if (errno != EINTR)
            break;
    }
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "winepath ended with status " << status << " (is wine installed?)";
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; (end = output.find('\n', start)) != std::string::npos;
         start = end + 1) {
        lines.push_back(output.substr(start, end - start));
    }
    return lines;
}

class WinePathAgreement : public ::testing::Test {
  protected:
    void SetUp() override {
        prefix_ = winetest::FixturePrefix();
        ASSERT_EQ(winetest::PrefixProblem(prefix_, "c:"), "");
        // A folder of this test's own on drive C:, so that other tests in the prefix do not meet.
        std::string pattern = prefix_ + "/drive_c/winepath-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        folderName_ = fs::path(folder_).filename().string();
        for (const char* sub : {"zelmora/Data/부산지점", "zelmora/ÉTÉ"})
            fs::create_directories(fs::path(folder_) / sub);
        for (const char* file : {"zelmora/Data/NERIVO.FDB", "zelmora/Data/부산지점/busan.fdb"})
            std::ofstream(fs::path(folder_) / file) << "x";
        // Each name of the case rows in a folder of its own: cases/<row>/<name on disk>.
        int row = 0;
        for (const desktoptest::WineCaseRow& c : desktoptest::kWineCaseRows) {
            const fs::path folder = fs::path(folder_) / "cases" / std::to_string(row++);
            fs::create_directories(folder);
            std::ofstream(folder / c.onDisk) << "x";
        }
    }

    void TearDown() override {
        std::error_code ignored;
        if (!folder_.empty())
            fs::remove_all(folder_, ignored);
    }

    // What Wine printed, with the drive link it keeps in its output resolved, as the tool
    // resolves it for the client (which would read the ':' as a host name).
    std::string Resolved(std::string winePath) const {
        const std::string link = prefix_ + "/dosdevices/c:";
        if (winePath.rfind(link, 0) == 0)
            winePath = fs::canonical(link).string() + winePath.substr(link.size());
        return winePath;
    }

    std::string prefix_;
    std::string folder_;
    std::string folderName_;
};

TEST_F(WinePathAgreement, EveryRowMapsToWhatWinepathPrints) {
    const std::string f = folderName_;
    std::string onZ = "Z:" + folder_;
    for (char& c : onZ) {
        if (c == '/')
            c = '\\';
    }
    std::vector<std::string> rows = {
        "C:\\" + f + "\\zelmora\\Data\\NERIVO.FDB",
        "c:\\" + f + "\\ZELMORA\\DATA\\nerivo.fdb",               // other letter case
        "C:/" + f + "/zelmora\\data/Nerivo.Fdb",                  // '/' and '\' mixed
        "C:\\" + f + "\\Zelmora\\Data\\부산지점\\BUSAN.FDB",      // a Hangul folder
        "C:\\" + f + "\\zelmora\\été\\x.fdb",                     // case beyond ASCII
        "C:\\" + f + "\\zelmora\\NoSuchFolder\\Data\\x.fdb",      // a component that does not exist
        "C:\\" + f + "\\zelmora\\Data\\Missing.FDB",              // a file that does not exist
        "C:\\" + f + "\\zelmora\\.\\data\\..\\Data\\nerivo.fdb",  // "." and ".."
        "C:\\..\\" + f + "\\zelmora\\data\\nerivo.fdb",           // ".." above the root
        "C:\\" + f + "\\..\\" + f + "\\zelmora\\Data\\NERIVO.FDB",  // ".." back to the root
        "C:\\zelmora\\..\\x.fdb",                                   // the same, to a file there
        "C:\\\\" + f + "\\\\zelmora\\data\\\\nerivo.fdb",           // doubled separators
        "C:\\" + f + "\\zelmora.\\data\\nerivo.fdb. ",              // trailing dot and blank
        onZ + "\\ZELMORA\\DATA\\NERIVO.FDB",                        // Z: is the root folder
        "z:\\" + f + "-not-there\\x.fdb",
    };

    // Letters beyond ASCII that Wine pairs one way and other case rules another: the name asked
    // for in the folder that holds the name on disk.
    const std::size_t firstCaseRow = rows.size();
    for (const desktoptest::WineCaseRow& c : desktoptest::kWineCaseRows) {
        rows.push_back("C:\\" + f + "\\cases\\" + std::to_string(rows.size() - firstCaseRow) +
                       "\\" + c.asked);
    }

    const std::vector<std::string> wine = Winepath(prefix_, rows);

    ASSERT_EQ(wine.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(desktop::MapWindowsPath(rows[i], prefix_), Resolved(wine[i])) << rows[i];
    }
    // The rows still say what this Wine does: the file on disk, or the name as asked.
    for (std::size_t i = firstCaseRow; i < rows.size(); ++i) {
        const desktoptest::WineCaseRow& c = desktoptest::kWineCaseRows[i - firstCaseRow];
        EXPECT_EQ(fs::path(wine[i]).filename().string(), c.same ? c.onDisk : c.asked) << rows[i];
    }
}

}  // namespace
