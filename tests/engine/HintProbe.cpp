// A small program for the hint tests' other processes: a desktop user attaching (run under
// setpriv), or a second Firebird engine holding a database.
//
//   hint_probe attach DATABASE [USER [PASSWORD]]
//       attaches through the tool's database layer and prints either "attached", or the error
//       in the lines of enginetest::WriteSeen (SeenError.h), with the hint for
//       FailurePoint::Attach. Exit 0 either way, 1 when something else went wrong.
//   hint_probe hold DATABASE
//       attaches, prints "attached", and keeps the attachment until its standard input ends.
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

#include "SeenError.h"
#include "db/ClientLibrary.h"
#include "db/DbError.h"
#include "db/IBDatabase.h"
#include "engine/Hints.h"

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
            enginetest::AttachAs(database, argv[2], user, password);
        } catch (const db::ClientError& error) {
            if (mode == "hold")
                throw;
            enginetest::WriteSeen(std::cout,
                                  enginetest::SeenOf(error, engine::FailurePoint::Attach));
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
