#include "engine/Hints.h"

#include <cerrno>
#include <cstdint>
#include <initializer_list>

#include "db/ErrorCodes.h"
#include "desktop/UserAccount.h"

namespace engine {

namespace {

// The client's gds codes (iberror.h); only db/ sees the client's headers.
using db::gds::kAlreadyOpened;
using db::gds::kBadDbFormat;
using db::gds::kConnectionLost;
using db::gds::kDeadlock;
using db::gds::kIoError;
using db::gds::kIoOpenError;
using db::gds::kLockConflict;
using db::gds::kLogin;
using db::gds::kNetConnect;
using db::gds::kNetLookup;
using db::gds::kNetRead;
using db::gds::kNetWrite;
using db::gds::kNetworkError;
using db::gds::kNoPrivilege;
using db::gds::kRandom;
using db::gds::kSystemRequest;
using db::gds::kUpdateConflict;
using db::gds::kWrongOds;

constexpr const char kOtherProgram[] =
    "다른 프로그램이 이 데이터베이스를 사용하고 있습니다. Nerivo판매재고 또는 이 데이터베이스를 "
    "사용하는 다른 프로그램을 닫은 뒤 [시작]버튼을 다시 누르십시오.";
constexpr const char kEstimateInEdit[] =
    "견적서를 수정 중인 화면이 있습니다. 모든 컴퓨터에서 견적서 화면을 닫은 뒤 [시작]버튼을 "
    "다시 누르십시오.";
constexpr const char kWrongLogin[] =
    "사용자 이름이나 비밀번호가 맞지 않습니다. [시작]버튼을 다시 누르고 올바른 비밀번호를 "
    "입력하십시오.";
constexpr const char kCheckListedPath[] =
    "User.ini에 적힌 데이터베이스 경로가 맞는지 확인하십시오.";
constexpr const char kFileMissing[] = "데이터베이스 파일이 없습니다.";
constexpr const char kNotADatabase[] =
    "User.ini에 적힌 파일은 Nerivo판매재고의 데이터베이스가 아닙니다.";
constexpr const char kFileRefused[] =
    "이 데이터베이스 파일을 읽고 쓸 권한이 없습니다. 파일의 소유자와 권한을 확인하여 이 "
    "사용자가 파일을 읽고 쓸 수 있게 하십시오.";
constexpr const char kOtherOnDiskStructure[] =
    "이 컴퓨터의 Firebird 3으로는 열 수 없는 형식의 데이터베이스 파일입니다. 이 파일을 열 수 "
    "있는 매장 서버가 있으면 User.ini에 그 서버의 이름을 붙여(예: 서버이름:D:\\...) 적으십시오. "
    "그 서버가 업그레이드합니다.";
constexpr const char kServerUnreachable[] =
    "서버에 연결할 수 없습니다. 서버 컴퓨터가 켜져 있는지, 그 컴퓨터에서 Firebird 서버가 실행 "
    "중인지, 주소와 포트가 맞는지 확인하십시오.";

bool HasAnyGdsCode(const db::ClientError& error, std::initializer_list<std::intptr_t> codes) {
    for (std::intptr_t code : codes) {
        if (error.hasGdsCode(code))
            return true;
    }
    return false;
}

bool Refused(const db::ClientError& error) {
    return error.hasOsError(EACCES) || error.hasOsError(EPERM);
}

}  // namespace

std::string HintFor(const db::ClientError& error, FailurePoint point,
                    const desktop::EngineLockFolder& lockFolder) {
    // Another engine holds the file under its operating-system lock; the status also carries
    // isc_io_error for the "lock" operation, so this comes before the file checks.
    if (error.hasGdsCode(kAlreadyOpened))
        return kOtherProgram;
    if (error.hasGdsCode(kSystemRequest) && Refused(error))
        return LockFolderHint(lockFolder);
    if (error.hasGdsCode(kLogin))
        return kWrongLogin;
    if (HasAnyGdsCode(error, {kNetworkError, kNetConnect, kNetLookup, kNetRead, kNetWrite,
                              kConnectionLost})) {
        return kServerUnreachable;
    }
    if (error.hasGdsCode(kWrongOds))
        return kOtherOnDiskStructure;
    const bool fileError = HasAnyGdsCode(error, {kIoError, kIoOpenError});
    if (fileError && error.hasOsError(ENOENT))
        return std::string(kFileMissing) + " " + kCheckListedPath;
    // The engine reads a file shorter than its header page as an I/O error with a text of its
    // own (isc_random) and no operating system error: the read itself succeeded.
    if (error.hasGdsCode(kBadDbFormat) ||
        (error.hasGdsCode(kIoError) && error.hasGdsCode(kRandom) && error.osErrors().empty())) {
        return std::string(kNotADatabase) + " " + kCheckListedPath;
    }
    // A file the user may read but not write is opened read-only, and the attach then refused
    // with isc_no_priv; later in a run that code is about SQL rights, not the file.
    if ((fileError && Refused(error)) ||
        (point == FailurePoint::Attach && error.hasGdsCode(kNoPrivilege))) {
        return kFileRefused;
    }
    if (point == FailurePoint::EstimateStateReset &&
        HasAnyGdsCode(error, {kDeadlock, kUpdateConflict, kLockConflict})) {
        return kEstimateInEdit;
    }
    return "";
}

std::string LockFolderHint(const desktop::EngineLockFolder& decision, const std::string& userName) {
    return "Firebird 잠금 폴더(" + decision.sharedFolder +
           ")를 이 사용자가 쓸 수 없습니다. 관리자에게 'sudo adduser " + userName +
           " firebird' 실행을 부탁한 뒤, 로그아웃했다가 다시 로그인하십시오.";
}

std::string LockFolderHint(const desktop::EngineLockFolder& decision) {
    return LockFolderHint(decision, desktop::RealUserName());
}

}  // namespace engine
