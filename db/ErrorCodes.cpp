// Checks each named code against the client library's own header (ibase.h carries iberror.h).
#include "db/ErrorCodes.h"

#include <ibase.h>

namespace db::gds {

static_assert(kBadDbFormat == isc_bad_db_format);
static_assert(kDeadlock == isc_deadlock);
static_assert(kIoError == isc_io_error);
static_assert(kLockConflict == isc_lock_conflict);
static_assert(kNoMetaUpdate == isc_no_meta_update);
static_assert(kNoPrivilege == isc_no_priv);
static_assert(kSystemRequest == isc_sys_request);
static_assert(kUnavailable == isc_unavailable);
static_assert(kWrongOds == isc_wrong_ods);
static_assert(kRandom == isc_random);
static_assert(kConnectReject == isc_connect_reject);
static_assert(kUpdateConflict == isc_update_conflict);
static_assert(kLogin == isc_login);
static_assert(kConnectionLost == isc_conn_lost);
static_assert(kNetLookup == isc_net_lookup_err);
static_assert(kHostUnknown == isc_host_unknown);
static_assert(kNetworkError == isc_network_error);
static_assert(kNetConnect == isc_net_connect_err);
static_assert(kNetRead == isc_net_read_err);
static_assert(kNetWrite == isc_net_write_err);
static_assert(kIoOpenError == isc_io_open_err);
static_assert(kConcurrentTransaction == isc_concurrent_transaction);
static_assert(kAlreadyOpened == isc_already_opened);
// Firebird 3's header (Debian 12) has no names for these.
#ifdef isc_effective_user
static_assert(kEffectiveUser == isc_effective_user);
#endif
#ifdef isc_block_size
static_assert(kBlockSize == isc_block_size);
#endif

}  // namespace db::gds
