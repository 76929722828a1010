/*
 * Composes the Korean messages and hints that tell the user why an upgrade stopped or failed and
 * what to do next. Callers pass in what they found, such as file holders, a scan outcome, a file
 * format version or a path error, and get back finished text; no state is kept between calls.
 * Descriptions and hints come as pairs chosen by the same conditions, so a change to one side
 * usually needs the other checked. The larger texts are assembled from these parts: stage entries
 * go into the text of an incomplete run, and a reason and a hint go into the text for a database
 * that could not be attached.
 */
#include "engine/UserTexts.h"

#include <algorithm>

#include "desktop/UserAccount.h"
#include "engine/SiteListLocations.h"

namespace engine {

namespace {

// Starts with a space because NoSiteListMessage appends it directly to the preceding sentence.
constexpr char kNowhereToLook[] =
    " WINEPREFIX와 HOME이 비어 있고 사용자의 홈 폴더도 알 수 없어 찾아볼 곳이 없습니다.";
// The product name and the closing request are macros that must expand to string literals, since
// adjacent literals are joined here at compile time.
constexpr char kStartTheApplicationOnce[] = NERIVO_PRODUCT_NAME
    "를 Wine에서 한 번 실행하여 사이트 목록을 만들게 한 뒤 " NERIVO_PRESS_START_AGAIN
    " " NERIVO_PRODUCT_NAME
    "가 이미 다른 Wine 접두사 폴더에 설치되어 있으면 WINEPREFIX에 그 "
    "폴더를 지정하고 이 프로그램을 다시 실행하십시오.";

// The Windows programs under Wine that hold the file themselves (Wine holders other than its
// server), each named once and joined by ", ", and the holders that are not Wine's.
struct SortedHolders {
    // True for any holder under Wine, even when only the Wine server or a program without a name
    // was found; windowsPrograms is then empty, so test this flag and not the string.
    bool wine = false;
    std::string windowsPrograms;
    std::vector<desktop::FileHolder> others;
};

// Splits the holders in their given order. For the Wine server, A.exe twice and one native
// program, the result is wine set, windowsPrograms "A.exe" and one entry in others. Only the Wine
// names are deduplicated; others keeps each entry.
SortedHolders Sort(const std::vector<desktop::FileHolder>& holders) {
    SortedHolders sorted;
    std::vector<std::string> named;
    for (const desktop::FileHolder& holder : holders) {
        if (!holder.underWine) {
            sorted.others.push_back(holder);
            continue;
        }
        sorted.wine = true;
        // The server and unnamed holders have already set the flag above; they are left out of the
        // list because their names would not tell the user which program to close.
        if (!desktop::IsWineServer(holder.command) && !holder.command.empty() &&
            std::find(named.begin(), named.end(), holder.command) == named.end()) {
            named.push_back(holder.command);
            sorted.windowsPrograms += (sorted.windowsPrograms.empty() ? "" : ", ") + holder.command;
        }
    }
    return sorted;
}

// A message with its further lines indented under the first.
std::string Indented(const std::string& message, const char* indent) {
    // The indent goes in after each line feed, so a CR LF pair stays together: "a\r\nb" with four
    // spaces becomes "a\r\n    b". The first line is not indented, as the caller has already
    // placed a label before it.
    std::string text;
    for (char c : message) {
        text += c;
        if (c == '\n')
            text += indent;
    }
    return text;
}

}  // namespace

// Builds up to three parts: the Wine programs, the other programs, and the risk with what must be
// closed. With no holders the result is empty, which callers can use as "nothing to report".
std::string DescribeFileHolders(const std::vector<desktop::FileHolder>& holders) {
    if (holders.empty())
        return {};
    const SortedHolders sorted = Sort(holders);
    std::string text;
    if (sorted.wine) {
        text += "Wine에서 실행 중인 Windows 프로그램";
        if (!sorted.windowsPrograms.empty())
            text += "(" + sorted.windowsPrograms + ")";
        text += "이 데이터베이스 파일을 열어 두고 있습니다. ";
    }
    if (!sorted.others.empty()) {
        // The wording shifts to "other programs too" when the Wine sentence came before it, so the
        // two sentences read as one account.
        text += sorted.wine ? "다른 프로그램도 이 파일을 열어 두고 있습니다: "
                            : "다른 프로그램이 데이터베이스 파일을 열어 두고 있습니다: ";
        text += desktop::ListFileHolders(sorted.others) + ". ";
    }
    text += "다른 프로그램과 같은 파일을 함께 쓰면 데이터베이스가 손상될 수 있으므로 ";
    if (sorted.wine && !sorted.others.empty())
        text += std::string(kProductName) + " 프로그램과 그 프로그램을 먼저 종료해야 합니다.";
    else if (sorted.wine)
        text += std::string(kProductName) + " 프로그램을 먼저 종료해야 합니다.";
    else
        text += "그 프로그램을 먼저 종료해야 합니다.";
    return text;
}

// The hint says "the programs above" for holders outside Wine and does not name them, so it has to
// be shown below a text that lists them, such as the one from DescribeFileHolders.
std::string FileHoldersHint(const std::vector<desktop::FileHolder>& holders) {
    if (holders.empty())
        return {};
    const SortedHolders sorted = Sort(holders);
    std::string text;
    if (sorted.wine && !sorted.others.empty())
        text = std::string(kProductName) + " 프로그램과 위의 프로그램을";
    else if (sorted.wine)
        text = std::string(kProductName) + " 프로그램을";
    else
        text = "위의 프로그램을";
    return text + " 종료한 뒤 " NERIVO_PRESS_START_AGAIN;
}

// Only the two outcomes in which the check could not look give a text. Looked and NoSuchFile are
// answers, not failures, and give an empty string. The cases are spelled out without a default so
// that a new outcome gets noticed here and in BlindCheckHint.
std::string DescribeBlindCheck(const desktop::HolderScan& scan) {
    switch (scan.outcome) {
        case desktop::HolderScan::Outcome::ProcessesUnreadable:
            return kProcessesUnreadable;
        case desktop::HolderScan::Outcome::FileUnreadable:
            return kFileIdentityUnreadable;
        case desktop::HolderScan::Outcome::Looked:
        case desktop::HolderScan::Outcome::NoSuchFile:
            break;
    }
    return {};
}

// Must cover the same outcomes as DescribeBlindCheck, or a reason would appear without its advice.
std::string BlindCheckHint(const desktop::HolderScan& scan) {
    switch (scan.outcome) {
        case desktop::HolderScan::Outcome::ProcessesUnreadable:
            return kProcessesUnreadableHint;
        case desktop::HolderScan::Outcome::FileUnreadable:
            return kFileIdentityUnreadableHint;
        case desktop::HolderScan::Outcome::Looked:
        case desktop::HolderScan::Outcome::NoSuchFile:
            break;
    }
    return {};
}

// An entry both begins and ends with CR LF, so entries can be appended one after another and still
// have a blank line between them. Further lines of the message are indented by four spaces, which
// lines them up with the hint below.
std::string FailedStageEntry(const std::string& database, const char* stageName,
                             const std::string& message, const std::string& hint) {
    std::string text = "\r\n";
    text += database;
    text += "\r\n  - ";
    text += stageName;
    text += ": ";
    text += Indented(message, "    ");
    if (!hint.empty()) {
        text += "\r\n    ";
        text += kWhatToDoLabel;
        text += hint;
    }
    text += "\r\n";
    return text;
}

// The error that stopped the run comes first, set off by a blank line, so it is not buried under
// the list of failures. The entries are appended as they are and must bring their own line breaks,
// as those from FailedStageEntry do.
std::string IncompleteRunText(const std::string& stoppedBy,
                              const std::vector<std::string>& entries) {
    std::string text;
    if (!stoppedBy.empty()) {
        text += stoppedBy;
        text += "\r\n\r\n";
    }
    text += kIncompleteHeading;
    text += "\r\n";
    for (const std::string& entry : entries)
        text += entry;
    text += "\r\n";
    text += kIncompleteClosing;
    return text;
}

// The error text stays the first line whatever follows; UnattachableDatabase promises that in its
// description. Path, reason and hint each bring their own leading line break, so leaving one out
// leaves no empty line.
std::string UnattachableText(const std::string& error, const std::string& database,
                             const std::string& path, const std::string& reason,
                             const std::string& hint) {
    std::string text = error;
    text += "\r\n\r\n";
    text += kDatabaseLabel;
    text += database;
    // The path is shown only when it adds something: it is empty when the name could not be used,
    // and equal to the listed name when nothing was mapped.
    if (!path.empty() && path != database) {
        text += "\r\n";
        text += kOpenedAsLabel;
        text += path;
    }
    if (!reason.empty()) {
        text += "\r\n";
        text += kReasonLabel;
        text += Indented(reason, "    ");
    }
    if (!hint.empty()) {
        text += "\r\n";
        text += kWhatToDoLabel;
        text += hint;
    }
    return text;
}

// The user name becomes part of a command the administrator is asked to run, so it must be the
// account name and not a display name.
std::string LockFolderHint(const desktop::EngineLockFolder& decision, const std::string& userName) {
    return "Firebird 잠금 폴더(" + decision.sharedFolder +
           ")를 이 사용자가 쓸 수 없습니다. 관리자에게 'sudo adduser " + userName +
           " firebird' 실행을 부탁한 뒤, 로그아웃했다가 다시 로그인하십시오.";
}

std::string LockFolderHint(const desktop::EngineLockFolder& decision) {
    return LockFolderHint(decision, desktop::RealUserName());
}

std::string OnDiskStructureHint(long major, long minor) {
    if (major < 0 || minor < 0)
        return kOtherOnDiskStructureHint;
    const std::string ods = "(ODS " + std::to_string(major) + "." + std::to_string(minor) + ")";
    const std::string askServer =
        "이 파일을 열 수 있는 매장 서버가 있으면 User.ini에 그 서버의 이름을 붙여(예: "
        "서버이름:D:\\...) 적으십시오. 그 서버가 업그레이드합니다.";
    if (major <= 11) {
        return "이 데이터베이스 파일은 Firebird 2.5 이하가 만든 형식" + ods +
               "이어서 이 컴퓨터의 Firebird로는 열 수 없습니다. 파일을 만든 Firebird의 gbak으로 "
               "백업하고 이 컴퓨터의 gbak으로 복원한 뒤 " NERIVO_PRESS_START_AGAIN;
    }
    if (major == 12) {
        return "이 데이터베이스 파일은 Firebird 3이 만든 형식" + ods +
               "인데 이 컴퓨터에는 Firebird 3 엔진이 없습니다. 관리자에게 "
               "firebird3.0-server-core 패키지를 설치해 달라고 한 뒤(sudo apt install "
               "firebird3.0-server-core) " NERIVO_PRESS_START_AGAIN;
    }
    // The only test that looks at the minor number: 13.0 is Firebird 4's format, while 13.1
    // belongs to Firebird 5 and cannot be helped by installing the Firebird 4 engine.
    if (major == 13 && minor == 0) {
        return "이 데이터베이스 파일은 Firebird 4가 만든 형식" + ods +
               "인데 이 컴퓨터에는 Firebird 4 엔진이 없습니다. Debian 13 이상에서는 관리자에게 "
               "firebird4.0-server-core 패키지를 설치해 달라고 한 뒤(sudo apt install "
               "firebird4.0-server-core) " NERIVO_PRESS_START_AGAIN " 그 밖의 컴퓨터에서는 " +
               askServer;
    }
    return "이 데이터베이스 파일은 Firebird 5 이후가 만든 형식" + ods +
           "이어서 이 프로그램이 쓰는 Firebird 3과 4로는 열 수 없습니다. " + askServer;
}

// With a module path the fault is placed at that file and reinstalling the package is advised.
// Without one only the plugin name is known, so the advice points to the configuration entry as
// well.
std::string Firebird3EngineNotLoadedHint(const std::string& module) {
    const std::string head =
        "이 데이터베이스 파일은 Firebird 3이 만든 형식(ODS 12.0)입니다. 이 컴퓨터의 Firebird "
        "설정은 이 파일을 Firebird 3 엔진";
    if (module.empty()) {
        return head +
               "(Engine12)으로 열도록 되어 있지만 그 엔진을 불러올 수 없었습니다. 관리자에게 "
               "Firebird 설정(plugins.conf)의 Engine12 항목과 firebird3.0-server-core 패키지를 "
               "확인해 달라고 한 뒤 " NERIVO_PRESS_START_AGAIN;
    }
    return head + "(" + module +
           ")으로 열도록 되어 있지만 그 엔진을 불러올 수 없었습니다. 관리자에게 "
           "firebird3.0-server-core 패키지를 다시 설치해 달라고 한 뒤(sudo apt install "
           "--reinstall firebird3.0-server-core) " NERIVO_PRESS_START_AGAIN;
}

// The opening sentence is common to all refusals and ends in the middle of a clause; each branch
// must therefore continue it grammatically. The argument problem is used only when the refusal has
// no advice of its own.
std::string Firebird3ConfigurationHint(const std::string& folder, desktop::FolderRefusal refusal,
                                       const std::string& problem) {
    using desktop::FolderRefusal;
    // The object particle is part of both forms, because it follows the closing parenthesis when a
    // folder is named.
    const std::string where =
        folder.empty() ? std::string("설정 폴더를") : "설정 폴더(" + folder + ")를";
    std::string text =
        "이 데이터베이스 파일은 Firebird 3이 만든 형식(ODS 12.0)입니다. 이 "
        "컴퓨터에 Firebird 3 엔진은 설치되어 있지만, 이 프로그램이 그 엔진을 쓰는 " +
        where + " ";
    switch (refusal) {
        case FolderRefusal::DiskFull:
            return text +
                   "디스크 공간이 모자라 만들 수 없었습니다. 디스크 공간을 확보한 "
                   "뒤 " NERIVO_PRESS_START_AGAIN;
        case FolderRefusal::NoPermission:
            return text +
                   "쓸 권한이 없어 만들 수 없었습니다. 그 폴더와 위의 폴더들에 이 사용자의 "
                   "쓰기 권한이 있는지 확인한 뒤 " NERIVO_PRESS_START_AGAIN;
        case FolderRefusal::NotTheUsersOwn:
            return text +
                   "쓰지 않았습니다. 그 폴더나 위의 폴더가 다른 사용자의 것이거나 다른 "
                   "사용자도 쓸 수 있어 안전하지 않습니다. 관리자에게 이 사용자만 쓸 수 "
                   "있게 고쳐 달라고 한 뒤 " NERIVO_PRESS_START_AGAIN;
        case FolderRefusal::None:
        case FolderRefusal::Other:
            break;
    }
    return text + "만들 수 없었습니다(" + problem +
           "). 그 원인을 해결한 뒤 " NERIVO_PRESS_START_AGAIN;
}

// What was found in a file that a crash left inside the schema stage's commit.
#define NERIVO_CRASH_LEFT_SCHEMA                                                                                                           \
    "이전 업그레이드가 발주서 테이블을 반영하는 도중에 중단되어, 이 데이터베이스 파일에 반영되지 " \
    "않은 테이블의 흔적이 남아 있습니다. 이대로는 발주서 테이블을 추가할 수 없습니다."
// A macro like the one above, so that both can be spliced into literals in constants as well as in
// functions. It ends with a space because the reason follows directly. Both are undefined after
// the last repair text.
#define NERIVO_NOT_REPAIRED "이 파일은 고치지 않았습니다. "

// The name under which the original is kept stands last on a line of its own, where a long path
// stays readable. The text promises a checked replacement and a kept original, so it has to change
// with the repair procedure.
std::string RepairQuestion(const std::string& database, const std::string& kept) {
    return database +
           "\n\n" NERIVO_CRASH_LEFT_SCHEMA
           "\n\nFirebird의 백업과 복원(gbak)으로 이 파일을 새로 만들어 고친 뒤 업그레이드를 "
           "계속하시겠습니까? 새 파일은 검사하여 모든 행이 그대로 옮겨졌을 때에만 원래 파일과 "
           "바꿉니다.\n\n원래 파일은 다음 이름으로 그대로 남겨 둡니다.\n" +
           kept;
}

// The path appears twice, as the source of the backup and as the place for the restored file. It
// is quoted in the command so that a path with spaces remains one argument.
std::string RepairDeclinedHint(const std::string& path) {
    return NERIVO_CRASH_LEFT_SCHEMA
           " " NERIVO_NOT_REPAIRED "고치려면 " NERIVO_START_BUTTON
           "을 다시 누르고 [예]를 누르십시오. 직접 고치려면 " NERIVO_PRODUCT_NAME
           "를 닫고 gbak -b -g \"" +
           path + "\" 백업.fbk 로 백업한 뒤 gbak -c 백업.fbk 새파일.fdb 로 복원하여, 새 파일을 \"" +
           path + "\" 자리에 두십시오(원래 파일은 다른 이름으로 남겨 두십시오).";
}

const char kRepairOnServerHint[] = NERIVO_CRASH_LEFT_SCHEMA
    " 서버에 있는 데이터베이스는 이 프로그램이 고칠 수 없습니다. 서버 "
    "관리자에게 이 데이터베이스를 gbak으로 백업한 뒤 복원해 달라고 한 "
    "뒤 " NERIVO_PRESS_START_AGAIN;

// The need is rounded up and the free space down, so a shortage never shows as two equal numbers.
// With 10485761 bytes needed and 10485760 available the text says 11 MB and 10 MB; rounding both
// down would show 10 and 10.
std::string RepairNoRoomHint(const std::string& folder, unsigned long long needed,
                             unsigned long long available) {
    constexpr unsigned long long kMegabyte = 1024 * 1024;
    return NERIVO_CRASH_LEFT_SCHEMA " " NERIVO_NOT_REPAIRED
                                    "고치려면 백업과 새 파일을 만들 "
                                    "공간이 " +
           std::to_string((needed + kMegabyte - 1) / kMegabyte) + " MB 필요하지만 " +
           std::to_string(available / kMegabyte) + " MB만 남아 있습니다. " + folder +
           " 폴더가 있는 디스크의 공간을 확보한 뒤 " NERIVO_PRESS_START_AGAIN;
}

const char kRepairOtherOwnerHint[] =
    NERIVO_CRASH_LEFT_SCHEMA " " NERIVO_NOT_REPAIRED
                             "이 파일의 소유자가 다른 사용자여서 "
                             "소유자를 그대로 둔 채 새 파일로 바꿀 수 없습니다. 파일의 소유자로 "
                             "로그인하여 이 프로그램을 실행한 뒤 " NERIVO_PRESS_START_AGAIN;

std::string RepairUnreadableHint(const std::string& reason) {
    return NERIVO_CRASH_LEFT_SCHEMA " " NERIVO_NOT_REPAIRED
                                    "파일이나 그 디스크의 정보를 읽을 "
                                    "수 없었습니다(" +
           reason +
           "). 파일과 위의 폴더들에 이 사용자의 접근 권한이 있는지 확인한 "
           "뒤 " NERIVO_PRESS_START_AGAIN;
}

// Everything under Wine is summed up as the product's program, without the Windows program names,
// while other holders are listed. Expects at least one holder, since the parentheses would
// otherwise be empty.
std::string RepairHeldHint(const std::vector<desktop::FileHolder>& holders) {
    const SortedHolders sorted = Sort(holders);
    std::string programs;
    if (sorted.wine)
        programs = std::string(kProductName) + " 프로그램";
    if (!sorted.others.empty())
        programs += (programs.empty() ? "" : "과 ") + desktop::ListFileHolders(sorted.others);
    return NERIVO_CRASH_LEFT_SCHEMA " " NERIVO_NOT_REPAIRED
                                    "다른 프로그램이 이 파일을 열어 두고 "
                                    "있어 고칠 수 없습니다(" +
           programs + "). 그 프로그램을 종료한 뒤 " NERIVO_PRESS_START_AGAIN;
}

const char kRepairToolMissingHint[] =
    NERIVO_CRASH_LEFT_SCHEMA " " NERIVO_NOT_REPAIRED
                             "Firebird의 도구(gbak, gfix)가 없어 고칠 "
                             "수 없습니다. 관리자에게 sudo apt install firebird3.0-utils 를 "
                             "실행해 달라고 한 뒤 " NERIVO_PRESS_START_AGAIN;

// States that the original file is unchanged, so it fits only a failure after which the original
// is still in place.
const char kRepairFailedHint[] = NERIVO_CRASH_LEFT_SCHEMA
    " Firebird의 백업과 복원으로 이 파일을 고치지 못했습니다. 원래 "
    "파일은 바뀌지 않았습니다. 이 프로그램의 기록(터미널이나 시스템 "
    "저널)에 남은 원인을 관리자에게 보여 주십시오.";

#undef NERIVO_NOT_REPAIRED
#undef NERIVO_CRASH_LEFT_SCHEMA

std::string WindowsOnlySchemeReason(std::string_view scheme) {
    return std::string(scheme) + " 연결은 Windows에서만 쓸 수 있습니다";
}

// The literal is wrapped in a string first because adding a char to a bare literal would move a
// pointer instead of appending. For the letter D the text ends by asking for a full path of the
// form D:\….
std::string DriveRelativeReason(char letter) {
    return std::string(
               "드라이브 문자 뒤에 \\가 없는 경로는 그 드라이브의 현재 폴더에 따라 달라지므로 쓸 "
               "수 없습니다. ") +
           letter + ":\\… 형식의 전체 경로를 적으십시오";
}

// Which fields of the error are read depends on the reason; path() is the Wine prefix for a
// missing dosdevices folder but the converted path when a colon is the problem.
std::string WindowsPathReason(const desktop::WindowsPathError& error) {
    using Reason = desktop::WindowsPathError::Reason;
    switch (error.reason()) {
        case Reason::NoPrefix:
            return "Wine 접두사를 찾을 수 없어 " + error.drive() +
                   " 드라이브의 위치를 알 수 없습니다 (WINEPREFIX와 HOME이 비어 있습니다)";
        case Reason::NoDosDevices:
            return "Wine 접두사 " + error.path() + "에 dosdevices 폴더가 없어 " + error.drive() +
                   " 드라이브를 찾을 수 없습니다 (C: 드라이브만 drive_c로 찾습니다)";
        case Reason::DriveNotMapped:
            return error.drive() +
                   " 드라이브가 Wine 접두사에 연결되어 있지 않거나 그 폴더가 없습니다: " +
                   error.path();
        case Reason::InvalidCharacter:
            return "경로의 \"" + error.component() +
                   "\"에 Windows 파일 이름에 쓸 수 없는 문자가 있습니다";
        // Needs at least two candidates, the names that differ only in case; at() throws
        // std::out_of_range if there are fewer.
        case Reason::AmbiguousCase:
            return "\"" + error.component() + "\"이(가) 대소문자만 다른 " +
                   error.candidates().at(0) + "와(과) " + error.candidates().at(1) +
                   " 중 어느 것인지 알 수 없습니다";
        case Reason::ColonInPath:
            return "변환한 경로 " + error.path() +
                   "에 ':'가 있어 Firebird 클라이언트가 호스트 이름으로 읽습니다";
    }
    // Reached only for a reason without a case above; the exception's own text is then better than
    // none.
    return error.what();
}

// Each place goes on its own line after the heading; with no places, the sentence about having
// nowhere to look takes the list's position. The advice closes the message either way.
std::string NoSiteListMessage(const std::vector<std::string>& places, const std::string& home) {
    std::string message = kNoSiteList;
    if (places.empty()) {
        message += kNowhereToLook;
    } else {
        message += kPlacesLookedIn;
        for (const std::string& place : places) {
            message += '\n';
            message += PlaceForPeople(place, home);
        }
    }
    // The last line is a sentence ending in ".": the error box adds no "." after a path.
    message += '\n';
    message += kWhatToDoLabel;
    message += kStartTheApplicationOnce;
    return message;
}

}  // namespace engine
