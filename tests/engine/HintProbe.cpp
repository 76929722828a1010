// A small program for the hint tests' other processes: a desktop user attaching (run under
// setpriv), or a second Firebird engine holding a database.
//
//   hint_probe attach DATABASE [USER [PASSWORD]]
//       attaches through the tool's database layer and prints either "attached", or the error:
//           gds: <codes in order>
//           os: <operating system error numbers in order>
//           message: <the client's text, its lines joined by " | ">
//           hint: <engine::HintFor for FailurePoint::Attach>
//       exit 0 either way, 1 when something else went wrong.
//   hint_probe hold DATABASE
//       attaches, prints "attached", and keeps the attachment until its standard input ends.
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

#include "db/ClientLibrary.h"
#include "db/DbError.h"
#include "db/IBDatabase.h"
#include "engine/Hints.h"

namespace {

void Attach(db::IBDatabase& database, const std::string& name, const std::string& user,
            const std::string& password) {
    database.SetDatabaseName(name);
    database.AddParam("user_name", user);
    database.AddParam("password", password);
    database.Open();
}

std::string OneLine(const std::string& message) {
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

void PrintError(const db::ClientError& error) {
    std::cout << "gds:";
    for (auto code : error.gdsCodes())
        std::cout << ' ' << code;
    std::cout << "\nos:";
    for (long number : error.osErrors())
        std::cout << ' ' << number;
    std::cout << "\nmessage: " << OneLine(error.what())
              << "\nhint: " << engine::HintFor(error, engine::FailurePoint::Attach) << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if ((mode != "attach" && mode != "hold") || argc < 3 || argc > 5) {
        std::cerr << "usage: hint_probe attach DATABASE [USER [PASSWORD]] | hold DATABASE\n";
        return 2;
    }
    const std::string user = argc > 3 ? argv[3] : "SYSDBA";
    const std::string password = argc > 4 ? argv[4] : "";
    try {
        db::IBDatabase database(db::ClientLibrary::Load());
        try {
            Attach(database, argv[2], user, password);
        } catch (const db::ClientError& error) {
            if (mode == "hold")
                throw;
            PrintError(error);
            return 0;
        }
        std::cout << "attached" << std::endl;
        if (mode == "hold") {
            std::string ignored;
            while (std::getline(std::cin, ignored)) {
            }
        }
        database.Close();
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "hint_probe: " << error.what() << std::endl;
        return 1;
    }
}
