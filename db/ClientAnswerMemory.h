// The client's answers to db::AskClient, kept in the user's private folder from start to start
// under a key of everything they come from: the environment that moves the client, the library
// file the loader finds, and every configuration file the client reads for them. A start whose
// key still holds takes the answer from the folder and loads no client in a child process.
#pragma once

#include <string>
#include <vector>

#include "db/ClientFacts.h"

namespace db {

/// The configuration files a Firebird client reads for the configuration file `file` (its
/// firebird.conf, or a private one that includes it): `file` first, then each file its `include`
/// lines bring in, followed as the client follows them: a line that starts with the word in any
/// letter case then a blank or a tab; a relative name taken from the including file's folder;
/// the folder macros of the client `client` describes written out (WithFoldersWrittenOut), $(this)
/// as the including file's folder (its target's, when it is a symbolic link). A name with a
/// wildcard in its last part brings in its folder and every file in it, more than the client
/// reads but never less. What cannot be followed so (another macro, a wildcard in a folder of the
/// name, a file that exists but cannot be read, includes more than 16 deep, more than 64 files in
/// a wildcard's folder) is said in `unsure`, which is "" otherwise. A file that does not exist is
/// listed all the same. Never throws beyond std::bad_alloc.
std::vector<std::string> ConfigurationFiles(const std::string& file, const ClientFacts& client,
                                            std::string& unsure);

/// What AskClient(file) answers: taken from the file "client-answer" of `folder` (this user's
/// private folder, or "" for none) where an earlier start remembered it under a key that still
/// holds; else asked, and remembered there when the client answered and none of the key's files
/// changed in the second before the question (two changes of a file within one tick of its file
/// system's clock give it the same times). The key: `file`, and FIREBIRD and LD_LIBRARY_PATH as
/// this process has them; then the device, inode, size, modification and change times of the
/// library file the loader found (with the loader's cache and LD_LIBRARY_PATH's folders when
/// `file` is a name for the loader to look up) and of every ConfigurationFiles of the client's
/// firebird.conf. Where ConfigurationFiles is unsure nothing is remembered. The folder keeps the
/// answers of the last four keys by environment, written as UpdateFolderFile writes. `asked`,
/// when given, counts the child processes that asked. Call it while no other thread uses the
/// client library. Never throws beyond std::bad_alloc.
ClientFacts AskClientRemembering(const std::string& file, const std::string& folder,
                                 int* asked = nullptr);

}  // namespace db
