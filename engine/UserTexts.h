// Every sentence the user reads about a run, in Korean, in one place: the labels of the buttons
// and the texts of the dialogs, the completion message, the stages, what to do about each cause
// a shop meets, why a listed name cannot be used, and where the site list was looked for. The
// window's caption, title panel and release notes, which describe the release rather than a
// run, live with the window. Tests check each text byte for byte.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "desktop/EngineLockFolder.h"
#include "desktop/FileHolders.h"
#include "desktop/WindowsPath.h"

namespace engine {

/// The application whose databases the tool upgrades, as the shop knows it. A macro as well, so
/// that the constant texts below are joined from it when they are compiled.
#define NERIVO_PRODUCT_NAME "Nerivo판매재고"
inline constexpr char kProductName[] = NERIVO_PRODUCT_NAME;

// ---- The buttons, and the dialogs that ask before a run

/// The labels of the window's two buttons, Start and Exit. Macros as well, so that every
/// sentence below that tells the user to press a button is joined from the label the button
/// shows.
#define NERIVO_START_LABEL "시작"
#define NERIVO_EXIT_LABEL "종료"
inline constexpr char kStartLabel[] = NERIVO_START_LABEL;
inline constexpr char kExitLabel[] = NERIVO_EXIT_LABEL;
/// How a sentence names a button: its label in brackets, then "버튼" ("[시작]버튼").
#define NERIVO_BUTTON(label) "[" label "]버튼"
#define NERIVO_START_BUTTON NERIVO_BUTTON(NERIVO_START_LABEL)
/// The end of a line that says what to do when the cause is dealt with: press Start again.
#define NERIVO_PRESS_START_AGAIN NERIVO_START_BUTTON "을 다시 누르십시오."

/// The one button of the completion dialog.
inline constexpr char kOkLabel[] = "OK";
/// The buttons that take and that cancel the answer of the login and the site list dialogs.
inline constexpr char kAcceptLabel[] = "확인";
inline constexpr char kCancelLabel[] = "취소";

/// The name screen readers read for the progress gauge.
inline constexpr char kGaugeName[] = "진행률";

/// The login dialog: what it asks for, the labels of its two fields, and why OK was refused.
inline constexpr char kLoginPrompt[] = "데이터베이스에 접속할 사용자 이름과 암호를 입력하십시오.";
inline constexpr char kUserNameLabel[] = "사용자 이름:";
inline constexpr char kPasswordLabel[] = "암호:";
#define NERIVO_LOGIN_LIMIT " 255바이트까지 입력할 수 있습니다."
inline constexpr char kUserNameTooLong[] = "사용자 이름이 너무 깁니다." NERIVO_LOGIN_LIMIT;
inline constexpr char kPasswordTooLong[] = "암호가 너무 깁니다." NERIVO_LOGIN_LIMIT;
#undef NERIVO_LOGIN_LIMIT

/// The site list dialog: what it asks for, the headings of its two columns, and the line under
/// the list saying that the lists not chosen can be upgraded later.
inline constexpr char kSiteListPrompt[] = "업그레이드할 사이트 목록을 고르십시오.";
inline constexpr char kPrefixColumn[] = "Wine 접두사 폴더";
inline constexpr char kSiteListColumn[] = "사이트 목록";
inline constexpr char kOtherSiteListsLater[] =
    "고르지 않은 사이트 목록은 이 프로그램을 다시 실행하면 업그레이드할 수 있습니다.";

// ---- The end of a run

/// The message shown when every listed database has been brought up to date.
inline constexpr char kCompletionMessage[] =
    "업그레이드를 완료하였습니다. " NERIVO_BUTTON(NERIVO_EXIT_LABEL) "을 눌러 종료하십시오.";

/// The first line of the message of a run that stopped because another program opened a local
/// database file while the run was using it; the database, the stage, the program and what to
/// do follow as for any stage that did not take effect.
inline constexpr char kStoppedByHolder[] =
    "업그레이드 중에 다른 프로그램이 데이터베이스 파일을 열었으므로 그 데이터베이스에서 진행 "
    "중이던 단계를 반영하지 않고 업그레이드를 멈추었습니다.";

/// The same when the check for such a program could not look.
inline constexpr char kStoppedUnchecked[] =
    "업그레이드 중에 다른 프로그램이 데이터베이스 파일을 열었는지 확인할 수 없어 그 "
    "데이터베이스에서 진행 중이던 단계를 반영하지 않고 업그레이드를 멈추었습니다.";

// ---- The box of a run that did not take effect everywhere

/// The names of the two stages of one database.
inline constexpr char kSchemaStageName[] = "발주서 테이블 추가";
inline constexpr char kResetStageName[] = "견적서 상태 초기화";
/// The first and the last line of the list of stages that did not take effect.
inline constexpr char kIncompleteHeading[] =
    "다음 데이터베이스의 업그레이드를 완료하지 못했습니다.";
inline constexpr char kIncompleteClosing[] = "원인을 해결한 뒤 " NERIVO_PRESS_START_AGAIN;
/// The labels of a database that could not be attached: the name as listed, the path it was
/// opened as, and why.
inline constexpr char kDatabaseLabel[] = "데이터베이스: ";
inline constexpr char kOpenedAsLabel[] = "연결한 경로: ";
inline constexpr char kReasonLabel[] = "원인: ";

/// What goes before a line that says what to do, wherever the user is shown one.
inline constexpr char kWhatToDoLabel[] = "조치: ";

/// One stage that did not take effect, as the box lists it: the database as listed, the
/// stage's name, then the server's message with its further lines indented under the first,
/// and what to do when known (may be empty).
std::string FailedStageEntry(const std::string& database, const char* stageName,
                             const std::string& message, const std::string& hint);

/// The box of a run after which some stages had not taken effect: `entries` (FailedStageEntry)
/// between kIncompleteHeading and kIncompleteClosing, and before them the error that stopped
/// the run, when it was stopped (`stoppedBy` not empty).
std::string IncompleteRunText(const std::string& stoppedBy,
                              const std::vector<std::string>& entries);

/// The box of a run that ended at a database that could not be attached: the error that ended
/// the run, then the database as listed, the path it was opened as where that differs, why, and
/// what to do; the last three only when known.
std::string UnattachableText(const std::string& error, const std::string& database,
                             const std::string& path, const std::string& reason,
                             const std::string& hint);

// ---- What to do, one line for each cause (HintFor chooses)

inline constexpr char kOtherProgramHint[] =
    "다른 프로그램이 이 데이터베이스를 사용하고 있습니다. " NERIVO_PRODUCT_NAME
    " 또는 이 데이터베이스를 사용하는 다른 프로그램을 닫은 뒤 " NERIVO_PRESS_START_AGAIN;
inline constexpr char kEstimateInEditHint[] =
    "견적서를 수정 중인 화면이 있습니다. 모든 컴퓨터에서 견적서 화면을 닫은 "
    "뒤 " NERIVO_PRESS_START_AGAIN;
inline constexpr char kWrongLoginHint[] =
    "사용자 이름이나 비밀번호가 맞지 않습니다. " NERIVO_START_BUTTON
    "을 다시 누르고 올바른 비밀번호를 입력하십시오.";
#define NERIVO_CHECK_LISTED_PATH "User.ini에 적힌 데이터베이스 경로가 맞는지 확인하십시오."
inline constexpr char kFileMissingHint[] =
    "데이터베이스 파일이 없습니다. " NERIVO_CHECK_LISTED_PATH;
inline constexpr char kNotADatabaseHint[] = "User.ini에 적힌 파일은 " NERIVO_PRODUCT_NAME
                                            "의 데이터베이스가 아닙니다. " NERIVO_CHECK_LISTED_PATH;
#undef NERIVO_CHECK_LISTED_PATH
inline constexpr char kFileRefusedHint[] =
    "이 데이터베이스 파일을 읽고 쓸 권한이 없습니다. 파일의 소유자와 권한을 확인하여 이 "
    "사용자가 파일을 읽고 쓸 수 있게 하십시오.";
inline constexpr char kOtherOnDiskStructureHint[] =
    "이 컴퓨터의 Firebird로는 열 수 없는 형식의 데이터베이스 파일입니다. 이 파일을 열 수 "
    "있는 매장 서버가 있으면 User.ini에 그 서버의 이름을 붙여(예: 서버이름:D:\\...) 적으십시오. "
    "그 서버가 업그레이드합니다.";

/// The line for a file of on-disk structure `major`.`minor` that no engine of this computer
/// opens: which Firebird version wrote it, and what to install or do. Falls back to
/// kOtherOnDiskStructureHint for a structure it cannot name (a negative major).
std::string OnDiskStructureHint(long major, long minor);

/// The line for a file of Firebird 3 (ODS 12) where that engine is installed but the program's
/// configuration folder for it, `folder` (empty when none could be made), could not be made or
/// was not read: what stood in the way (`refusal`: a full disk, no permission, a folder another
/// user owns or can write; for any other cause `problem`, the system's words) and what to do
/// about it.
std::string Firebird3ConfigurationHint(const std::string& folder, desktop::FolderRefusal refusal,
                                       const std::string& problem);

/// The line for a file of Firebird 3 (ODS 12) that the configuration gives to Firebird 3's
/// engine, which the client then could not load: `module`, the engine's module this program
/// gave the client, is to be installed again; when empty, the client's own configuration names
/// the engine, and the administrator is to check that entry and the package.
std::string Firebird3EngineNotLoadedHint(const std::string& module);
inline constexpr char kServerUnreachableHint[] =
    "서버에 연결할 수 없습니다. 서버 컴퓨터가 켜져 있는지, 그 컴퓨터에서 Firebird 서버가 실행 "
    "중인지, 주소와 포트가 맞는지 확인하십시오.";

/// The line that tells a user who cannot use the shared lock folder of `decision` what to ask
/// for: the command that puts `userName` into the group firebird, then a new login.
std::string LockFolderHint(const desktop::EngineLockFolder& decision, const std::string& userName);

/// LockFolderHint for the real user (desktop::RealUserName()).
std::string LockFolderHint(const desktop::EngineLockFolder& decision);

// ---- A file that a crash left inside the schema stage's commit

/// The answers of the question box that asks before a repair; "예" is the default.
inline constexpr char kYesLabel[] = "예";
inline constexpr char kNoLabel[] = "아니요";

/// The question asked before a database file that a crash left inside the schema stage's commit
/// is repaired: the database as listed, what was found, what will be done, and the name the
/// original will be kept under (`kept`, on a line of its own, the last).
std::string RepairQuestion(const std::string& database, const std::string& kept);

/// The lines that say why such a file was not repaired, and what to do. When the user said no:
/// the way to repair it by hand, with gbak, for the file `path`.
std::string RepairDeclinedHint(const std::string& path);
/// A database on a server: its server's administrator repairs it.
extern const char kRepairOnServerHint[];
/// Too little room on the file system of `folder`: `needed` bytes, `available` free.
std::string RepairNoRoomHint(const std::string& folder, unsigned long long needed,
                             unsigned long long available);
/// The file belongs to another user, whose ownership this user cannot give back.
extern const char kRepairOtherOwnerHint[];
/// The file or its file system could not be looked at: `reason`, the system's words.
std::string RepairUnreadableHint(const std::string& reason);
/// Other programs have the file open: which ones, and to close them.
std::string RepairHeldHint(const std::vector<desktop::FileHolder>& holders);
/// Firebird's gbak or gfix is not installed.
extern const char kRepairToolMissingHint[];
/// The backup, the restore or the check of the copy failed; the original was not changed.
extern const char kRepairFailedHint[];

// ---- Why a name of the site list cannot be used

inline constexpr char kUndecodableNameReason[] = "이름이 UTF-8도 CP949도 아니어서 읽을 수 없습니다";
inline constexpr char kUncPathReason[] =
    "\\\\서버\\공유 형식의 네트워크 경로는 Windows에서만 쓸 수 있습니다";
inline constexpr char kRelativePathReason[] =
    "상대 경로는 현재 폴더에 따라 달라지므로 쓸 수 없습니다. C:\\… 형식의 전체 경로를 "
    "적으십시오";

/// `scheme` (such as "xnet://") names a connection that exists only on Windows.
std::string WindowsOnlySchemeReason(std::string_view scheme);

/// A path relative to the current folder of drive `letter` ("C:x.fdb").
std::string DriveRelativeReason(char letter);

/// Why a local Windows path cannot be mapped in the Wine prefix.
std::string WindowsPathReason(const desktop::WindowsPathError& error);

// ---- Another program on the same file

/// Text naming the holders, for the user: why a database was not attached. With a Wine
/// holder it says that a Windows program under Wine has the file open (naming the Windows
/// programs that hold it themselves) and that the application is to be closed first; every
/// other holder is named with its command and PID. Empty for no holders.
std::string DescribeFileHolders(const std::vector<desktop::FileHolder>& holders);

/// One plain Korean line saying what to do: close the application or the programs named, then
/// press [시작] again. Empty for no holders.
std::string FileHoldersHint(const std::vector<desktop::FileHolder>& holders);

/// Why a local database was not used when the check for other holders could not look: the
/// process folder cannot be read. For the user, in Korean.
inline constexpr char kProcessesUnreadable[] =
    "실행 중인 프로그램의 목록(/proc)을 읽을 수 없어 다른 프로그램이 데이터베이스 파일을 열어 "
    "두고 있는지 확인할 수 없습니다. 다른 프로그램과 같은 파일을 함께 쓰면 데이터베이스가 손상될 "
    "수 있으므로 확인하지 못한 파일에는 쓰지 않습니다.";
/// What to do then, one line.
inline constexpr char kProcessesUnreadableHint[] =
    "이 컴퓨터의 관리자에게 /proc을 읽을 수 있게 해 달라고 한 뒤 " NERIVO_PRESS_START_AGAIN;
/// Why a local database was not used when the check could not read the file's identity.
inline constexpr char kFileIdentityUnreadable[] =
    "데이터베이스 파일의 정보를 읽을 수 없어 다른 프로그램이 그 파일을 열어 두고 있는지 확인할 수 "
    "없습니다. 다른 프로그램과 같은 파일을 함께 쓰면 데이터베이스가 손상될 수 있으므로 확인하지 "
    "못한 파일에는 쓰지 않습니다.";
/// What to do then, one line.
inline constexpr char kFileIdentityUnreadableHint[] =
    "데이터베이스 파일과 그 위의 폴더들에 이 사용자의 접근 권한이 있는지 확인한 "
    "뒤 " NERIVO_PRESS_START_AGAIN;

/// The reason for the user of a check that could not look (kProcessesUnreadable or
/// kFileIdentityUnreadable); empty when it could.
std::string DescribeBlindCheck(const desktop::HolderScan& scan);

/// What to do about a check that could not look, one line; empty when it could.
std::string BlindCheckHint(const desktop::HolderScan& scan);

// ---- No site list

/// The first line of the no-site-list box is kNoSiteList, then kPlacesLookedIn when there were
/// places to look in.
inline constexpr char kNoSiteList[] =
    "사이트 목록 파일 User.ini를 찾지 못해 업그레이드를 시작하지 않았습니다.";
inline constexpr char kPlacesLookedIn[] = " 찾아본 곳:";

/// The text that says no site list was found and the upgrade did not start. Its first
/// line ends in "찾아본 곳:"; each of `places` follows on a line of its own, as PlaceForPeople
/// shows it for `home`, with nothing after the last; the last line, "조치: ...", says to start
/// the application once under Wine so that it writes its site list, or to start this program
/// again with WINEPREFIX set to the application's prefix. With no places at all the first line
/// says that there was nowhere to look, and the "조치:" line follows it. Lines are separated by
/// "\n". Pure; throws nothing beyond std::bad_alloc.
std::string NoSiteListMessage(const std::vector<std::string>& places, const std::string& home = {});

}  // namespace engine
