#include "engine/Hints.h"

#include <cerrno>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "db/ErrorCodes.h"
#include "engine/UserTexts.h"

namespace engine {

namespace {

// The client's gds codes (iberror.h); only db/ sees the client's headers.
using db::gds::kAlreadyOpened;
using db::gds::kBadDbFormat;
using db::gds::kBlockSize;
using db::gds::kConnectionLost;
using db::gds::kDeadlock;
using db::gds::kIoError;
using db::gds::kIoOpenError;
using db::gds::kLockConflict;
using db::gds::kLogin;
using db::gds::kNetConnect;
using db::gds::kNetLookup;
using db::gds::kNetRead;
using db::gds::kNetworkError;
using db::gds::kNetWrite;
using db::gds::kNoPrivilege;
using db::gds::kRandom;
using db::gds::kSystemRequest;
using db::gds::kUnavailable;
using db::gds::kUpdateConflict;
using db::gds::kWrongOds;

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
                    const desktop::EngineLockFolder& lockFolder, const Firebird3Engine& firebird3,
                    bool firebird3Only) {
    // Another engine holds the file under its operating-system lock; the status also carries
    // isc_io_error for the "lock" operation, so this comes before the file checks.
    if (error.hasGdsCode(kAlreadyOpened))
        return kOtherProgramHint;
    if (error.hasGdsCode(kSystemRequest) && Refused(error))
        return LockFolderHint(lockFolder);
    if (error.hasGdsCode(kLogin))
        return kWrongLoginHint;
    if (HasAnyGdsCode(error, {kNetworkError, kNetConnect, kNetLookup, kNetRead, kNetWrite,
                              kConnectionLost})) {
        return kServerUnreachableHint;
    }
    if (error.hasGdsCode(kWrongOds)) {
        // The structure found comes first: major, minor, then the one the engine supports.
        const std::vector<long> numbers = error.numbersOf(kWrongOds);
        if (numbers.size() < 2)
            return kOtherOnDiskStructureHint;
        // Installed, but the program could not hand it to the client: installing it again
        // would change nothing.
        if (numbers[0] == 12 && firebird3.state == Firebird3Engine::State::NoConfiguration)
            return Firebird3ConfigurationHint(firebird3.folder, firebird3.refusal,
                                              firebird3.problem);
        return OnDiskStructureHint(numbers[0], numbers[1]);
    }
    if (point == FailurePoint::Attach && firebird3Only && error.hasGdsCode(kUnavailable))
        return Firebird3EngineNotLoadedHint(firebird3.module);
    const bool fileError = HasAnyGdsCode(error, {kIoError, kIoOpenError});
    if (fileError && error.hasOsError(ENOENT))
        return kFileMissingHint;
    // The engine reads a file shorter than its header page as an I/O error with a text of its
    // own and no operating system error: the read itself succeeded. Firebird 3's text is
    // isc_random, Firebird 4's has its own code, isc_block_size.
    if (error.hasGdsCode(kBadDbFormat) ||
        (error.hasGdsCode(kIoError) && error.osErrors().empty() &&
         (error.hasGdsCode(kRandom) || error.hasGdsCode(kBlockSize)))) {
        return kNotADatabaseHint;
    }
    // A file the user may read but not write is opened read-only, and the attach then refused
    // with isc_no_priv; later in a run that code is about SQL rights, not the file.
    if ((fileError && Refused(error)) ||
        (point == FailurePoint::Attach && error.hasGdsCode(kNoPrivilege))) {
        return kFileRefusedHint;
    }
    if (point == FailurePoint::EstimateStateReset &&
        HasAnyGdsCode(error, {kDeadlock, kUpdateConflict, kLockConflict})) {
        return kEstimateInEditHint;
    }
    return "";
}

}  // namespace engine
