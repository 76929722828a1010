// Builders for the databases the tests work on: the application's database as it is before the
// upgrade, and temporary folders to hold them.
#pragma once

#include <optional>
#include <string>

#include "FbProbe.h"

namespace fbtest {

// Shape of the application database made by CreateApplicationDatabase.
struct AppDbOptions {
    int dialect = 3;           // SQL dialect, 1 or 3
    bool withDoupre = true;    // false: no domain dom_doupre; es_gum and ed_su are plain doubles
    int estimateRows = 3;      // rows in estimate, es_no = 1..estimateRows
    int detailRows = 5;        // rows in es_detail, ed_no = 1..detailRows
    std::string characterSet;  // the database's default character set; empty: NONE
};

// The state every row numbered n (es_no or ed_no, counting from 1) is given: "Y", NULL, " ",
// "X", then again from "Y". Never "N", the value the upgrade writes. nullopt is NULL.
std::optional<std::string> InitialState(int n);

// Creates the database `name` as the application has it before the upgrade, then detaches:
// domains dom_int, dom_date, dom_name, dom_tel, dom_doupre (unless !withDoupre), dom_code,
// dom_char_1; tables estimate (es_no, es_date, es_name, es_gum, es_state) and es_detail
// (ed_no, ed_es_no, ed_pummyung, ed_su, ed_state) with primary keys on es_no and ed_no.
// Row n of estimate: es_date = 2024-01-01 plus n days, es_name "estimate n", es_gum n * 1000.5,
// es_state InitialState(n). Row n of es_detail: ed_es_no cycles through 1..estimateRows (NULL
// if there are none), ed_pummyung "item n", ed_su n, ed_state InitialState(n). Rows are
// inserted by server-side loops, so a million rows take seconds, not minutes.
// Throws FbError (e.g. the file exists) and std::invalid_argument for bad options; a partly
// built file is left for the caller's temporary folder to remove.
void CreateApplicationDatabase(const std::string& name, const AppDbOptions& options = {},
                               const Login& login = {});

// CreateApplicationDatabase in a child process whose client reads the configuration in
// `firebirdFolder` (FIREBIRD), so that the caller's process does not load the client: a
// configuration's first engine decides which Firebird's on-disk structure the file gets. Throws
// std::runtime_error when the child could not make it.
void CreateApplicationDatabaseThrough(const std::string& firebirdFolder, const std::string& name,
                                      const AppDbOptions& options = {});

// The on-disk structure (major version) of the databases this process makes: that of the engine
// listed first in the configuration the client reads (Debian 13: 13 with the client's own, 12
// where Firebird 3's engine comes first). That engine is also the first to try a file that is no
// database. Made once in a temporary folder and read back; later calls give the same. Throws what
// making it throws.
int MadeOnDiskStructure();

// Makes a new empty folder named nerivo-<tag>-XXXXXX under $TMPDIR (or /tmp) and returns its
// absolute path. The caller removes it with RemoveTree. Throws std::system_error.
std::string MakeTempDir(const std::string& tag);

// Removes `path` and everything under it; a missing path is not an error. Throws
// std::filesystem::filesystem_error if something cannot be removed.
void RemoveTree(const std::string& path);

}  // namespace fbtest
