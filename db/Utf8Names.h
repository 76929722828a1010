// The character set in which the client library reads database names. The client converts a
// name from the character set of the process's character classification (LC_CTYPE) and fixes
// that choice at its first attach; the tool hands it names in UTF-8, so under a POSIX or other
// non-UTF-8 locale a name with Hangul fails ("Cannot transliterate character between character
// sets"). Making LC_CTYPE a UTF-8 one settles it without changing what is sent to the client.
#pragma once

#include <string>

namespace db {

/// Makes the process's LC_CTYPE one whose character set is UTF-8 when it is not already: an
/// LC_CTYPE in UTF-8 (C.UTF-8, ko_KR.UTF-8) is kept, any other (C, POSIX, ko_KR.EUC-KR) is
/// replaced by C.UTF-8. The other locale categories are left as they are. Returns the character
/// set in effect afterwards ("UTF-8" unless C.UTF-8 is missing, when LC_CTYPE stays unchanged).
/// Call it after whatever applies the environment's locale (QApplication's constructor sets
/// every category from LANG and LC_*, undoing an earlier call) and before the client library
/// first attaches. setlocale is process-wide: no other thread may use locale-dependent
/// functions meanwhile. Never throws beyond std::bad_alloc.
std::string UseUtf8ForDatabaseNames();

}  // namespace db
