#include "db/Utf8Names.h"

#include <langinfo.h>

#include <clocale>
#include <cstring>

namespace db {

namespace {

constexpr const char kUtf8[] = "UTF-8";
// Debian always has it (package libc-bin), whatever locales the administrator generated.
constexpr const char kFallbackLocale[] = "C.UTF-8";

}  // namespace

std::string UseUtf8ForDatabaseNames() {
    if (std::strcmp(nl_langinfo(CODESET), kUtf8) != 0)
        std::setlocale(LC_CTYPE, kFallbackLocale);
    return nl_langinfo(CODESET);
}

}  // namespace db
