// The client library's error codes that the tool tells apart, by name, so that no other folder
// holds a raw gds number. Each value is checked against iberror.h where the database layer is
// built (ErrorCodes.cpp), without showing the client's headers to anyone else.
#pragma once

#include <cstdint>

namespace db::gds {

inline constexpr std::intptr_t kBadDbFormat = 335544323;            ///< isc_bad_db_format
inline constexpr std::intptr_t kDeadlock = 335544336;               ///< isc_deadlock
inline constexpr std::intptr_t kIoError = 335544344;                ///< isc_io_error
inline constexpr std::intptr_t kLockConflict = 335544345;           ///< isc_lock_conflict
inline constexpr std::intptr_t kNoMetaUpdate = 335544351;           ///< isc_no_meta_update
inline constexpr std::intptr_t kNoPrivilege = 335544352;            ///< isc_no_priv
inline constexpr std::intptr_t kSystemRequest = 335544373;          ///< isc_sys_request
inline constexpr std::intptr_t kUnavailable = 335544375;            ///< isc_unavailable
inline constexpr std::intptr_t kWrongOds = 335544379;               ///< isc_wrong_ods
inline constexpr std::intptr_t kRandom = 335544382;                 ///< isc_random
inline constexpr std::intptr_t kConnectReject = 335544421;          ///< isc_connect_reject
inline constexpr std::intptr_t kUpdateConflict = 335544451;         ///< isc_update_conflict
inline constexpr std::intptr_t kLogin = 335544472;                  ///< isc_login
inline constexpr std::intptr_t kConnectionLost = 335544648;         ///< isc_conn_lost
inline constexpr std::intptr_t kNetLookup = 335544704;              ///< isc_net_lookup_err
inline constexpr std::intptr_t kHostUnknown = 335544706;            ///< isc_host_unknown
inline constexpr std::intptr_t kNetworkError = 335544721;           ///< isc_network_error
inline constexpr std::intptr_t kNetConnect = 335544722;             ///< isc_net_connect_err
inline constexpr std::intptr_t kNetRead = 335544726;                ///< isc_net_read_err
inline constexpr std::intptr_t kNetWrite = 335544727;               ///< isc_net_write_err
inline constexpr std::intptr_t kIoOpenError = 335544734;            ///< isc_io_open_err
inline constexpr std::intptr_t kConcurrentTransaction = 335544878;  ///< isc_concurrent_transaction
inline constexpr std::intptr_t kAlreadyOpened = 335545107;          ///< isc_already_opened
// Codes that only Firebird 4's client and engine send (its iberror.h alone names them).
inline constexpr std::intptr_t kEffectiveUser =
    335545254;  ///< isc_effective_user, after isc_no_priv
inline constexpr std::intptr_t kBlockSize =
    335545273;  ///< isc_block_size: file shorter than a page

}  // namespace db::gds
