// Finding the other processes that hold a database file, and the watch on the opens of files:
// real child processes that open and hold a file, under this and other user ids (the tests that
// need other user ids or mounts skip when the test may not have them). What the engine makes of
// the findings is tested in tests/engine/HolderGuardTest.cpp.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "LinuxHolder.h"
#include "TempFolder.h"
#include "desktop/FileHolders.h"
#include "desktop/OpenWatch.h"

namespace {

namespace fs = std::filesystem;
using enginetest::BecomeUser;
using enginetest::LinuxHolder;
using enginetest::PidsOf;
using enginetest::TempFolder;
using enginetest::WriteFile;

// What ProcessesHoldingFile(path, procFolder) found in a child process running as `uid`, as far
// as the tests compare it: the outcome, the error, the count of unreadable processes and the
// holders' pids. outcome -1 when the child failed.
struct SeenByUser {
    int outcome = -1;
    int error = 0;
    int unreadable = 0;
    std::vector<int> pids;
};

SeenByUser ScanAsUser(uid_t uid, const std::string& path, const std::string& procFolder = "/proc") {
    int result[2];
    if (::pipe2(result, O_CLOEXEC) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(result[0]);
        ::alarm(60);
        if (!BecomeUser(uid))
            ::_exit(1);
        const desktop::HolderScan scan = desktop::ProcessesHoldingFile(path, procFolder);
        std::vector<int> words = {static_cast<int>(scan.outcome), scan.error,
                                  scan.processesUnreadable};
        for (const desktop::FileHolder& holder : scan.holders)
            words.push_back(holder.pid);
        const auto bytes = static_cast<ssize_t>(words.size() * sizeof(int));
        ::_exit(::write(result[1], words.data(), static_cast<std::size_t>(bytes)) == bytes ? 0 : 1);
    }
    ::close(result[1]);
    std::vector<int> words;
    int word;
    while (::read(result[0], &word, sizeof word) == sizeof word)
        words.push_back(word);
    ::close(result[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || words.size() < 3)
        return {};
    return {words[0], words[1], words[2], std::vector<int>(words.begin() + 3, words.end())};
}

std::vector<int> PidsSeenByUser(uid_t uid, const std::string& path) {
    return ScanAsUser(uid, path).pids;
}

TEST(FileHolders, LinuxChildHoldingTheFileIsListedUntilItEnds) {
    TempFolder folder("file-holders");
    ASSERT_FALSE(folder.path().empty());
    const std::string file = folder.path().string() + "/SALES.FDB";
    WriteFile(file, "database");

    LinuxHolder holder(file, "fh-holder");
    ASSERT_TRUE(holder.started());
    const desktop::HolderScan scan = desktop::ProcessesHoldingFile(file);
    EXPECT_EQ(scan.outcome, desktop::HolderScan::Outcome::Looked);
    EXPECT_GE(scan.processesRead, 1);
    ASSERT_EQ(scan.holders.size(), 1u);
    EXPECT_EQ(scan.holders[0].pid, holder.pid());
    EXPECT_EQ(scan.holders[0].command, "fh-holder");
    EXPECT_FALSE(scan.holders[0].underWine);

    holder.Release();
    EXPECT_TRUE(desktop::ProcessesHoldingFile(file).holders.empty());
}

// Every name of the held file finds its holder; another file, even of the same name, does not,
// and neither does this process's own descriptor.
TEST(FileHolders, OnlyTheSameFileCountsByAnyOfItsNames) {
    TempFolder folder("file-holders");
    ASSERT_FALSE(folder.path().empty());
    const std::string base = folder.path().string();
    fs::create_directories(base + "/data");
    fs::create_directories(base + "/copy");
    const std::string held = base + "/data/SALES.FDB";
    WriteFile(held, "held");
    WriteFile(base + "/copy/SALES.FDB", "held");
    fs::create_hard_link(held, base + "/hardlink.fdb");
    fs::create_symlink(held, base + "/symlink.fdb");

    LinuxHolder holder(held, "fh-holder");
    ASSERT_TRUE(holder.started());
    // Opened only now, so that the child does not hold them by inheritance.
    const int ownHeld = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
    const int ownCopy = ::open((base + "/copy/SALES.FDB").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(ownHeld, 0);
    ASSERT_GE(ownCopy, 0);

    using Outcome = desktop::HolderScan::Outcome;
    struct Case {
        std::string path;
        bool held;
        Outcome outcome;
    };
    const Case cases[] = {
        {held, true, Outcome::Looked},
        {base + "/hardlink.fdb", true, Outcome::Looked},
        {base + "/symlink.fdb", true, Outcome::Looked},
        {base + "/data/../data/SALES.FDB", true, Outcome::Looked},
        {base + "//data/./SALES.FDB", true, Outcome::Looked},
        {base + "/copy/SALES.FDB", false, Outcome::Looked},  // same name and content, another file
        {base + "/data", false, Outcome::Looked},
        // No file: nothing can hold it, and the attach says so in the client's words.
        {base + "/data/MISSING.FDB", false, Outcome::NoSuchFile},
        {held + "/SALES.FDB", false, Outcome::NoSuchFile},  // ENOTDIR
        {"", false, Outcome::NoSuchFile},
    };
    for (const Case& c : cases) {
        const std::vector<int> expected =
            c.held ? std::vector<int>{holder.pid()} : std::vector<int>{};
        const desktop::HolderScan scan = desktop::ProcessesHoldingFile(c.path);
        EXPECT_EQ(PidsOf(scan.holders), expected) << c.path;
        EXPECT_EQ(scan.outcome, c.outcome) << c.path;
        EXPECT_EQ(scan.error, 0) << c.path;
        EXPECT_TRUE(scan.CouldLook()) << c.path;
    }
    ::close(ownHeld);
    ::close(ownCopy);
}

// In a forked child: takes it into a mount namespace of its own and mounts a fresh tmpfs on
// each of `folders`. Calls nothing that is unsafe in the child of a process with threads.
bool MountFreshTmpfsOn(const std::vector<std::string>& folders) {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return false;
    }
    for (const std::string& folder : folders) {
        if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=1m") != 0)
            return false;
    }
    return true;
}

// Whether a child process may mount a file system in a mount namespace of its own.
bool MountsAllowed(const std::string& folder) {
    const std::vector<std::string> folders = {folder};
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(MountFreshTmpfsOn(folders) ? 0 : 1);
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// A file is known by its device and inode: another process holding a different file of the
// same inode number on another file system does not hold this one. Fresh tmpfs mounts number
// their inodes alike, so a child mounts two, makes SALES.FDB in each and holds the second; this
// process reaches them through /proc/PID/root.
TEST(FileHolders, AnotherFileOfTheSameInodeNumberOnAnotherFileSystemIsNotHeld) {
    TempFolder folder("file-holders");
    ASSERT_FALSE(folder.path().empty());
    const std::string first = folder.path().string() + "/first";
    const std::string second = folder.path().string() + "/second";
    fs::create_directories(first);
    fs::create_directories(second);
    if (!MountsAllowed(first))
        GTEST_SKIP() << "this process may not mount file systems in a namespace of its own";

    // Everything the child uses is made here: it only makes system calls.
    const std::vector<std::string> folders = {first, second};
    const std::string firstFile = first + "/SALES.FDB";
    const std::string secondFile = second + "/SALES.FDB";
    const auto mountAndMake = [&] {
        if (!MountFreshTmpfsOn(folders))
            return false;
        const int made = ::open(firstFile.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        return made >= 0 && ::close(made) == 0 &&
               ::mknod(secondFile.c_str(), S_IFREG | 0600, 0) == 0;
    };
    LinuxHolder holder(secondFile, "fh-other-mount", 0, mountAndMake);
    ASSERT_TRUE(holder.started());
    const std::string root = "/proc/" + std::to_string(holder.pid()) + "/root";
    const std::string freeFile = root + firstFile;
    const std::string heldFile = root + secondFile;

    struct stat freeId {};
    struct stat heldId {};
    ASSERT_EQ(::stat(freeFile.c_str(), &freeId), 0) << freeFile;
    ASSERT_EQ(::stat(heldFile.c_str(), &heldId), 0) << heldFile;
    ASSERT_NE(freeId.st_dev, heldId.st_dev);
    if (freeId.st_ino != heldId.st_ino)
        GTEST_SKIP() << "the two tmpfs mounts gave inodes " << freeId.st_ino << " and "
                     << heldId.st_ino;

    EXPECT_EQ(PidsOf(desktop::ProcessesHoldingFile(heldFile).holders),
              std::vector<int>{holder.pid()});
    EXPECT_EQ(PidsOf(desktop::ProcessesHoldingFile(freeFile).holders), std::vector<int>{});
}

// The kernel keeps 15 bytes of a name, which may cut a Hangul letter in two; what the user is
// shown is still valid UTF-8.
TEST(FileHolders, CommandIsShownAsPrintableUtf8) {
    TempFolder folder("file-holders");
    ASSERT_FALSE(folder.path().empty());
    const std::string file = folder.path().string() + "/SALES.FDB";
    WriteFile(file, "database");

    struct Case {
        std::string name;
        std::string shown;
    };
    const Case cases[] = {
        {"abcd판매재고", "abcd판매재"},  // 16 bytes: the last letter is cut after 2 of its 3
        {"abc판매재고", "abc판매재고"},  // exactly 15 bytes
        {"tab\there", "tab?here"},
        {"bad\xff\xc0name", "bad??name"},
    };
    for (const Case& c : cases) {
        LinuxHolder holder(file, c.name);
        ASSERT_TRUE(holder.started());
        const std::vector<desktop::FileHolder> holders =
            desktop::ProcessesHoldingFile(file).holders;
        ASSERT_EQ(holders.size(), 1u) << c.name;
        EXPECT_EQ(holders[0].command, c.shown);
    }
}

// A process is seen by root and by its own user, never by another ordinary user, who cannot
// read its /proc/PID/fd: the scan skips it silently.
TEST(FileHolders, AnotherUsersProcessIsSeenByRootAndItsOwnUserOnly) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run processes as other users";
    constexpr uid_t kOwner = 4617;
    constexpr uid_t kStranger = 4618;
    TempFolder folder("file-holders");
    ASSERT_FALSE(folder.path().empty());
    ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
    const std::string file = folder.path().string() + "/SALES.FDB";
    WriteFile(file, "database");
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);

    LinuxHolder holder(file, "fh-other-user", kOwner);
    ASSERT_TRUE(holder.started());
    const desktop::HolderScan byRoot = desktop::ProcessesHoldingFile(file);
    EXPECT_EQ(PidsOf(byRoot.holders), std::vector<int>{holder.pid()});
    EXPECT_EQ(byRoot.processesUnreadable, 0);
    EXPECT_EQ(PidsSeenByUser(kOwner, file), std::vector<int>{holder.pid()});
    // The stranger cannot see the holder, but the check says how many processes it could not
    // read: at least the holder and this test's own process.
    const SeenByUser stranger = ScanAsUser(kStranger, file);
    EXPECT_EQ(stranger.outcome, static_cast<int>(desktop::HolderScan::Outcome::Looked));
    EXPECT_EQ(stranger.pids, std::vector<int>{});
    EXPECT_GE(stranger.unreadable, 2);
}

// A check that cannot look says so, and why: the process folder cannot be listed, or the file's
// identity cannot be read. Neither is taken for "no holders". The rows with a user id run the
// check in a child process as that ordinary user.
TEST(FileHolders, CheckThatCannotLookSaysWhy) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run processes as other users";
    constexpr uid_t kUser = 4619;
    TempFolder folder("file-holders");
    ASSERT_FALSE(folder.path().empty());
    const std::string base = folder.path().string();
    ASSERT_EQ(::chmod(base.c_str(), 0755), 0);
    const std::string file = base + "/SALES.FDB";
    WriteFile(file, "database");
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    // A folder this user may not search, with a database in it; a closed process folder; a
    // symbolic link to itself.
    fs::create_directories(base + "/closed");
    WriteFile(base + "/closed/SALES.FDB", "database");
    ASSERT_EQ(::chmod((base + "/closed").c_str(), 0700), 0);
    fs::create_directories(base + "/proc-closed");
    ASSERT_EQ(::chmod((base + "/proc-closed").c_str(), 0700), 0);
    fs::create_symlink(base + "/loop", base + "/loop");

    using Outcome = desktop::HolderScan::Outcome;
    struct Case {
        const char* what;
        uid_t uid;  // 0: in this process, as root
        std::string path;
        std::string procFolder;
        Outcome outcome;
        int error;
    };
    const Case cases[] = {
        {"no process folder", 0, file, base + "/no-proc", Outcome::ProcessesUnreadable, ENOENT},
        {"process folder is a file", 0, file, file, Outcome::ProcessesUnreadable, ENOTDIR},
        {"process folder closed", kUser, file, base + "/proc-closed", Outcome::ProcessesUnreadable,
         EACCES},
        {"folder closed", kUser, base + "/closed/SALES.FDB", "/proc", Outcome::FileUnreadable,
         EACCES},
        {"link loop", 0, base + "/loop", "/proc", Outcome::FileUnreadable, ELOOP},
        {"the same file, looked at", kUser, file, "/proc", Outcome::Looked, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SeenByUser seen;
        if (c.uid == 0) {
            const desktop::HolderScan scan = desktop::ProcessesHoldingFile(c.path, c.procFolder);
            seen = {static_cast<int>(scan.outcome), scan.error, scan.processesUnreadable,
                    PidsOf(scan.holders)};
        } else {
            seen = ScanAsUser(c.uid, c.path, c.procFolder);
        }
        EXPECT_EQ(seen.outcome, static_cast<int>(c.outcome));
        EXPECT_EQ(seen.error, c.error) << std::strerror(seen.error);
        EXPECT_EQ(seen.pids, std::vector<int>{});
    }
}

// ---- The watch on the opens of files ----------------------------------------------------------

// Which of the files of `watch` a child process opened once it opened `path`; what came before
// is read and dropped first.
std::vector<bool> OpenedByAChildOpening(desktop::OpenWatch& watch, const std::string& path) {
    watch.OpenedByOthers();
    LinuxHolder opener(path, "ow-opener");
    EXPECT_TRUE(opener.started()) << path;
    return watch.OpenedByOthers();
}

// An open through any name of a watched file counts for every name it is watched by, and for no
// other file: a symbolic link is watched as the file it names, and a file watched twice (by a
// hard link, or by the same path) is told of an open twice.
TEST(OpenWatch, AnOpenCountsForEachWatchedNameOfTheFileAndNoOther) {
    TempFolder folder("open-watch");
    ASSERT_FALSE(folder.path().empty());
    const std::string base = folder.path().string();
    WriteFile(base + "/S1.FDB", "database");
    WriteFile(base + "/S2.FDB", "database");
    fs::create_symlink(base + "/S1.FDB", base + "/link.fdb");
    fs::create_hard_link(base + "/S1.FDB", base + "/hardlink.fdb");

    desktop::OpenWatch watch;
    const std::vector<std::string> paths = {base + "/link.fdb", base + "/S2.FDB",
                                            base + "/hardlink.fdb", base + "/S1.FDB",
                                            base + "/S1.FDB"};
    for (std::size_t i = 0; i < paths.size(); ++i) {
        desktop::FileIdentity identity;
        ASSERT_EQ(watch.Add(paths[i], identity), static_cast<int>(i)) << paths[i];
    }
    EXPECT_EQ(watch.OpenedByOthers(), std::vector<bool>(paths.size(), false));
    EXPECT_EQ(OpenedByAChildOpening(watch, base + "/S2.FDB"),
              (std::vector<bool>{false, true, false, false, false}));
    EXPECT_EQ(OpenedByAChildOpening(watch, base + "/S1.FDB"),
              (std::vector<bool>{true, false, true, true, true}));
    EXPECT_EQ(OpenedByAChildOpening(watch, base + "/link.fdb"),
              (std::vector<bool>{true, false, true, true, true}));
}

// The folders of an overlay file system made in a child's own mount namespace: a fresh tmpfs on
// `root` holding the layers and `merged`, the overlay, whose one file is SALES.FDB.
struct OverlayFolders {
    explicit OverlayFolders(const std::string& folder)
        : root(folder),
          lower(folder + "/lower"),
          lowerFile(lower + "/SALES.FDB"),
          upper(folder + "/upper"),
          work(folder + "/work"),
          merged(folder + "/merged"),
          file(merged + "/SALES.FDB"),
          options("lowerdir=" + lower + ",upperdir=" + upper + ",workdir=" + work) {}
    std::string root, lower, lowerFile, upper, work, merged, file, options;
};

// In a forked child: mounts `overlay` in a mount namespace of its own. Calls nothing that is
// unsafe in the child of a process with threads.
bool MountOverlay(const OverlayFolders& overlay) {
    if (!MountFreshTmpfsOn({overlay.root}))
        return false;
    for (const std::string* folder :
         {&overlay.lower, &overlay.upper, &overlay.work, &overlay.merged}) {
        if (::mkdir(folder->c_str(), 0700) != 0)
            return false;
    }
    const int made = ::open(overlay.lowerFile.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    return made >= 0 && ::close(made) == 0 &&
           ::mount("overlay", overlay.merged.c_str(), "overlay", 0, overlay.options.c_str()) == 0;
}

// A file the watch cannot tell apart from the others is not watched, and leaves nothing behind
// that would count another process's open of it as an open of every watched file (which would
// make every check look at every process). Linux 6.6 and later mark a file of an overlay file
// system for a watch that reports file identifiers, but give no file handle for it without the
// overlay's nfs_export option; older kernels refuse the mark itself. A child mounts the overlay
// in a namespace of its own; this process reaches it through /proc/PID/root.
TEST(OpenWatch, AFileThatCannotBeWatchedLeavesNoMarkBehind) {
    TempFolder folder("open-watch");
    ASSERT_FALSE(folder.path().empty());
    const std::string base = folder.path().string();
    WriteFile(base + "/S1.FDB", "database");
    fs::create_directories(base + "/overlay");
    if (!MountsAllowed(base + "/overlay"))
        GTEST_SKIP() << "this process may not mount file systems in a namespace of its own";
    const OverlayFolders overlay(base + "/overlay");
    LinuxHolder mounter(overlay.lowerFile, "ow-mounter", 0, [&] { return MountOverlay(overlay); });
    if (!mounter.started())
        GTEST_SKIP() << "no overlay file system in a namespace of this process's own";
    const std::string overlayFile =
        "/proc/" + std::to_string(mounter.pid()) + "/root" + overlay.file;
    ASSERT_TRUE(fs::is_regular_file(overlayFile)) << overlayFile;

    desktop::OpenWatch watch;
    desktop::FileIdentity identity;
    ASSERT_EQ(watch.Add(base + "/S1.FDB", identity), 0);
    const int overlayNumber = watch.Add(overlayFile, identity);
    if (overlayNumber >= 0)
        GTEST_SKIP() << "this kernel watches files of an overlay file system";
    EXPECT_EQ(OpenedByAChildOpening(watch, overlayFile), std::vector<bool>{false})
        << "Add failed with " << std::strerror(-overlayNumber);
    EXPECT_EQ(OpenedByAChildOpening(watch, base + "/S1.FDB"), std::vector<bool>{true});
}

}  // namespace
