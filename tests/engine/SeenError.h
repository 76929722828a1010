// What an attempt to attach raised, as the hint tests compare it: the error's codes, its text on
// one line and the hint for it. hint_probe writes it to its standard output in lines of text
// (WriteSeen) and the tests read those back (ReadSeen).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "db/DbError.h"
#include "db/IBDatabase.h"
#include "desktop/EngineLockFolder.h"
#include "engine/Hints.h"

namespace enginetest {

/// What an attempt raised: the error's codes and text, and the hint for it.
struct Seen {
    std::vector<std::intptr_t> gds;
    std::vector<long> os;
    std::string message;  ///< the client's lines joined by " | "; "attached" when nothing failed
    std::string hint;
};

/// `message` with each CR LF between its lines replaced by " | ".
inline std::string OneLine(const std::string& message) {
    std::string line;
    for (std::size_t i = 0; i < message.size(); ++i) {
        if (message.compare(i, 2, "\r\n") == 0) {
            line += " | ";
            ++i;
        } else {
            line += message[i];
        }
    }
    return line;
}

/// The lock folder the embedded engine of a test process uses, which decided none: the
/// engine's default, $FIREBIRD_LOCK else /tmp/firebird.
inline desktop::EngineLockFolder EngineDefaultLockFolder() {
    return desktop::EngineDefaultLockFolder(std::getenv("FIREBIRD_LOCK"));
}

/// The codes and text of `error`, and the hint HintFor gives for it at `point` in a test process.
inline Seen SeenOf(const db::ClientError& error, engine::FailurePoint point) {
    return {error.gdsCodes(), error.osErrors(), OneLine(error.what()),
            engine::HintFor(error, point, EngineDefaultLockFolder())};
}

/// Sets `database`'s name and login as the only parameters it is given, and attaches. Throws
/// what IBDatabase::Open throws.
inline void AttachAs(db::IBDatabase& database, const std::string& name, const std::string& user,
                     const std::string& password) {
    database.SetDatabaseName(name);
    database.AddParam("user_name", user);
    database.AddParam("password", password);
    database.Open();
}

/// Writes what an error raised as four lines:
///     gds: <codes in order>
///     os: <operating system error numbers in order>
///     message: <the client's text, its lines joined by " | ">
///     hint: <the hint>
inline void WriteSeen(std::ostream& out, const Seen& seen) {
    out << "gds:";
    for (std::intptr_t code : seen.gds)
        out << ' ' << code;
    out << "\nos:";
    for (long number : seen.os)
        out << ' ' << number;
    out << "\nmessage: " << seen.message << "\nhint: " << seen.hint << std::endl;
}

/// Reads back what WriteSeen wrote; a line "attached" becomes the message "attached".
inline Seen ReadSeen(const std::string& output) {
    Seen seen;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        auto numbersAfter = [&](std::size_t prefix) {
            std::istringstream numbers(line.substr(prefix));
            std::vector<long long> values;
            long long value = 0;
            while (numbers >> value)
                values.push_back(value);
            return values;
        };
        if (line == "attached") {
            seen.message = line;
        } else if (line.rfind("gds:", 0) == 0) {
            for (long long code : numbersAfter(4))
                seen.gds.push_back(static_cast<std::intptr_t>(code));
        } else if (line.rfind("os:", 0) == 0) {
            for (long long number : numbersAfter(3))
                seen.os.push_back(static_cast<long>(number));
        } else if (line.rfind("message: ", 0) == 0) {
            seen.message = line.substr(9);
        } else if (line.rfind("hint: ", 0) == 0) {
            seen.hint = line.substr(6);
        }
    }
    return seen;
}

}  // namespace enginetest
