// Builders for the databases the tests work on, and temporary folders to hold them.
#include "TestDatabases.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace fbtest {

namespace {

// SQL for InitialState of the PSQL variable n.
const char kStateOfN[] = "decode(mod(:n - 1, 4), 0, 'Y', 1, null, 2, ' ', 'X')";

// A server-side loop running `insert` for n = 1..rows in one statement.
std::string InsertLoop(int rows, const std::string& insert) {
    return "execute block as\n"
           "  declare n integer = 1;\n"
           "begin\n"
           "  while (n <= " +
           std::to_string(rows) +
           ") do\n"
           "  begin\n"
           "    " +
           insert +
           ";\n"
           "    n = n + 1;\n"
           "  end\n"
           "end";
}

}  // namespace

std::optional<std::string> InitialState(int n) {
    switch ((n - 1) % 4) {
        case 0:
            return "Y";
        case 1:
            return std::nullopt;
        case 2:
            return " ";
        default:
            return "X";
    }
}

void CreateApplicationDatabase(const std::string& name, const AppDbOptions& options,
                               const Login& login) {
    if (options.estimateRows < 0 || options.detailRows < 0) {
        throw std::invalid_argument("CreateApplicationDatabase: row counts must not be negative");
    }
    Probe::CreateDatabase(name, options.dialect, login, options.characterSet);
    Probe db(name, login);

    std::vector<std::string> domains = {
        "create domain dom_int as integer",      "create domain dom_date as date",
        "create domain dom_name as varchar(40)", "create domain dom_tel as varchar(20)",
        "create domain dom_code as varchar(20)", "create domain dom_char_1 as char(1)",
    };
    if (options.withDoupre) {
        domains.push_back("create domain dom_doupre as double precision");
    }
    for (const std::string& ddl : domains) {
        db.Execute(ddl);
    }
    const std::string doubleType = options.withDoupre ? "dom_doupre" : "double precision";
    db.Execute(
        "create table estimate (\n"
        "  es_no dom_int not null primary key,\n"
        "  es_date dom_date,\n"
        "  es_name dom_name,\n"
        "  es_gum " +
        doubleType +
        ",\n"
        "  es_state dom_char_1)");
    db.Execute(
        "create table es_detail (\n"
        "  ed_no dom_int not null primary key,\n"
        "  ed_es_no dom_int,\n"
        "  ed_pummyung varchar(40),\n"
        "  ed_su " +
        doubleType +
        ",\n"
        "  ed_state dom_char_1)");

    if (options.estimateRows > 0) {
        db.Execute(InsertLoop(
            options.estimateRows,
            std::string("insert into estimate (es_no, es_date, es_name, es_gum, es_state) values "
                        "(:n, dateadd(:n day to cast('2024-01-01' as date)), "
                        "'estimate ' || :n, :n * 1000.5, ") +
                kStateOfN + ")"));
    }
    if (options.detailRows > 0) {
        const std::string estimateOfN =
            options.estimateRows > 0
                ? "mod(:n - 1, " + std::to_string(options.estimateRows) + ") + 1"
                : "null";
        db.Execute(InsertLoop(
            options.detailRows,
            "insert into es_detail (ed_no, ed_es_no, ed_pummyung, ed_su, ed_state) values "
            "(:n, " +
                estimateOfN + ", 'item ' || :n, :n, " + kStateOfN + ")"));
    }
    db.Detach();
}

void CreateApplicationDatabaseThrough(const std::string& firebirdFolder, const std::string& name,
                                      const AppDbOptions& options) {
    const pid_t child = ::fork();
    if (child < 0)
        throw std::system_error(errno, std::generic_category(), "fork");
    if (child == 0) {
        int status = 1;
        try {
            if (::setenv("FIREBIRD", firebirdFolder.c_str(), 1) == 0) {
                CreateApplicationDatabase(name, options);
                status = 0;
            }
        } catch (...) {
        }
        ::_exit(status);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(name + " was not made through " + firebirdFolder);
}

int MadeOnDiskStructure() {
    static const int made = [] {
        const std::string folder = MakeTempDir("ods");
        const std::string name = folder + "/ods.fdb";
        std::string major;
        try {
            Probe::CreateDatabase(name);
            major = Probe(name).Scalar("select mon$ods_major from mon$database");
        } catch (...) {
            RemoveTree(folder);
            throw;
        }
        RemoveTree(folder);
        return std::stoi(major);
    }();
    return made;
}

std::string MakeTempDir(const std::string& tag) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
    pattern += "/nerivo-";
    for (char c : tag) {
        const bool plain = std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
        pattern += plain ? c : '_';
    }
    pattern += "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    }
    // Firebird resolves database names against the server's folder, not ours.
    return std::filesystem::absolute(buffer.data()).string();
}

void RemoveTree(const std::string& path) {
    std::filesystem::remove_all(path);
}

}  // namespace fbtest
