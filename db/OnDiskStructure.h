// The on-disk structure of a database file, read from its header page without the client: which
// Firebird wrote the file, and so which engine opens it.
#pragma once

#include <string>

namespace db {

/// The major number of the on-disk structure a database file's header page gives: 12 for a file
/// Firebird 3 wrote, 13 for Firebird 4, 11 for Firebird 2.5. 0 when the file cannot be read or
/// does not start with a header page. Reads its first 20 bytes. Never throws.
int OnDiskStructureMajor(const std::string& path) noexcept;

}  // namespace db
