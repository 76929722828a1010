// What a shop user can do about an error the client library reported: one plain Korean line
// added after the server's own text, chosen by the status vector's gds codes and operating
// system error numbers, never by the English wording.
#pragma once

#include <string>

#include "db/DbError.h"
#include "desktop/EngineLockFolder.h"
#include "engine/ClientStart.h"
#include "engine/UserTexts.h"

namespace engine {

/// Where in the upgrade of one database an error was met. The same error can mean different
/// things at different points: an update conflict while estimates are reset means someone is
/// editing an estimate, which says nothing about the schema stage.
enum class FailurePoint { Attach, SchemaStage, EstimateStateReset };

/// One plain Korean line for the user (UserTexts.h) saying what to do about `error` met at
/// `point`, or "" when its cause is none of those below. Decided by gds codes and OS error
/// numbers only; `lockFolder` is the embedded engine's lock folder that this process decided on,
/// `firebird3` what it found of Firebird 3's engine, `firebird3Only` whether the attach gave the
/// file to that engine alone (AttachConfiguration gave an item).
///
/// - another Firebird engine holds the file (isc_already_opened): close the application or the
///   other program using the database, then press [시작] again;
/// - the embedded engine cannot use its lock folder (isc_sys_request with EACCES or EPERM):
///   LockFolderHint's line for `lockFolder`, which asks for this user in the group firebird;
/// - wrong user name or password (isc_login): press [시작] again and give the right password;
/// - the server cannot be reached (isc_network_error and the network codes under it, or a
///   connection broken by the server): check the server computer, its Firebird server, the
///   address and the port;
/// - a file of an on-disk structure no engine of this computer opens (isc_wrong_ods):
///   OnDiskStructureHint for the structure found, which names the Firebird version that wrote
///   it and what to install or do; for a file of Firebird 3 whose engine is installed but could
///   not be given to the client (`firebird3`), Firebird3ConfigurationHint instead, which names
///   the folder, the cause and what to do;
/// - at Attach, a file given to Firebird 3's engine alone that no engine could open
///   (isc_unavailable: the client could not load that engine): Firebird3EngineNotLoadedHint for
///   the module this program gave the client, or for the client's own configuration;
/// - the file is not there (isc_io_error or isc_io_open_err with ENOENT): check User.ini;
/// - the file is not a database (isc_bad_db_format), or too short to be one (isc_io_error with
///   isc_random, or Firebird 4's isc_block_size, and no operating system error, as the engine
///   reports a file shorter than its header page): the file User.ini names is not a database of
///   the application, check the path;
/// - the file is refused (isc_io_error or isc_io_open_err with EACCES or EPERM, or isc_no_priv
///   while attaching): the user needs read and write access;
/// - only at EstimateStateReset, a lock or update conflict (isc_deadlock, isc_update_conflict,
///   isc_lock_conflict): close the estimate screens on every computer, then press [시작] again.
///
/// Never throws beyond std::bad_alloc.
std::string HintFor(const db::ClientError& error, FailurePoint point,
                    const desktop::EngineLockFolder& lockFolder,
                    const Firebird3Engine& firebird3 = {}, bool firebird3Only = false);

}  // namespace engine
