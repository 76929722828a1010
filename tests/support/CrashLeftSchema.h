// A database file as a crash inside the commit of the schema stage leaves it: pages registered
// for the tables that never committed, and none of the version 4.0 objects.
#pragma once

#include <string>

namespace fbtest {

// Whether the database at `path` is in that state: pages registered for relation ids that no
// relation has, and no table BALJU. Reads it through the probe. Throws FbError.
bool LeftByACrashInTheSchemaCommit(const std::string& path);

// Makes `path` a copy of the application database `pristine` that a crash left inside the
// schema commit: kills a process (schema_commit_crash) inside that commit, at later and later
// moments, on a fresh copy each time, until one leaves the state. The process's client reads
// the configuration in `firebirdFolder` (FIREBIRD) when that is given, else this process's.
// Returns how many kills it took. Throws std::runtime_error when none of them left it.
int MakeFileLeftByACrashInTheSchemaCommit(const std::string& pristine, const std::string& path,
                                          const std::string& firebirdFolder = {});

}  // namespace fbtest
