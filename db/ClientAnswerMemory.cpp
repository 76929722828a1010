#include "db/ClientAnswerMemory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>
#include <utility>

#include "db/FileReading.h"
#include "db/PrivateConfiguration.h"
#include "desktop/AsciiCase.h"

namespace db {

namespace {

// The first line of the format of the private folder's file of answers (kAnswerFile).
constexpr char kFormat[] = "nerivo_update client answers 2\n";
constexpr std::size_t kRecordsKept = 4;

// How deep the includes may go, and how many files a wildcard's folder may hold, before the
// files are not followed further and no answer is remembered.
constexpr int kIncludeDepth = 16;
constexpr std::size_t kFilesPerWildcard = 64;

// How long before the question the key's files must have stopped changing: file systems that
// keep whole seconds give two changes within one second the same times.
constexpr time_t kSettledSeconds = 1;

// The environment that moves the client: the folder of its configuration, and where the loader
// looks for the library. (What LD_PRELOAD loads first changes no file the client reads; tools
// such as valgrind set it for every process they run.)
constexpr const char* kEnvironment[] = {"FIREBIRD", "LD_LIBRARY_PATH"};

void Trim(std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        text.clear();
        return;
    }
    text.erase(0, first);
    text.erase(text.find_last_not_of(" \t\r") + 1);
}

// The folder of `path` as the client splits it off: all before the last "/".
std::string FolderPart(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
}

// $(this): the including file's folder, its target's when the file is a symbolic link.
std::string ThisFolder(const std::string& file) {
    char target[PATH_MAX];
    const ssize_t length = ::readlink(file.c_str(), target, sizeof target - 1);
    if (length <= 0)
        return FolderPart(file);
    const std::string link(target, static_cast<std::size_t>(length));
    return FolderPart(link[0] == '/' ? link : FolderPart(file) + "/" + link);
}

void Follow(const std::string& file, const ClientFacts& client, int depth,
            std::vector<std::string>& files, std::string& unsure) {
    if (!unsure.empty() || std::find(files.begin(), files.end(), file) != files.end())
        return;
    files.push_back(file);
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return;  // listed as it is: a change to it changes the key
    std::string text;
    if (!ReadWhole(file, text)) {
        unsure = file + " cannot be read: " + std::strerror(errno);
        return;
    }
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        Trim(line);
        if (line.size() < 9 || !desktop::StartsWithIgnoringAsciiCase(line, "include") ||
            (line[7] != ' ' && line[7] != '\t')) {
            continue;
        }
        std::string name = line.substr(8);
        Trim(name);
        if (depth >= kIncludeDepth) {
            unsure = file + " includes more than " + std::to_string(kIncludeDepth) + " deep";
            return;
        }
        name = WithFoldersWrittenOut(name, client, ThisFolder(file));
        if (name.find("$(") != std::string::npos) {
            unsure = file + " includes " + name;
            return;
        }
        if (name[0] != '/') {
            const std::string folder = FolderPart(file);
            name = folder.empty() ? name : folder + "/" + name;
        }
        const std::size_t wildcard = name.find_first_of("*?");
        if (wildcard == std::string::npos) {
            Follow(name, client, depth + 1, files, unsure);
            continue;
        }
        // Every file of the folder, which itself changes when a file comes or goes.
        const std::string folder = FolderPart(name);
        if (wildcard < folder.size()) {
            unsure = file + " includes " + name + ", a wildcard in a folder's name";
            return;
        }
        std::vector<std::string> entries = FolderEntries(folder);
        if (entries.size() > kFilesPerWildcard) {
            unsure = folder + " holds more than " + std::to_string(kFilesPerWildcard) + " files";
            return;
        }
        std::sort(entries.begin(), entries.end());
        files.push_back(folder);
        for (const std::string& entry : entries)
            Follow(folder + (folder == "/" ? "" : "/") + entry, client, depth + 1, files, unsure);
    }
}

bool Before(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Device, inode, size, modification and change times of the file `path` now; "missing" when
// there is none; "" when that cannot be told. `newest`, when given, becomes the latest of its
// times where that is later.
std::string IdentityOf(const std::string& path, timespec* newest) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return errno == ENOENT || errno == ENOTDIR ? "missing" : "";
    if (newest != nullptr) {
        for (const timespec& time : {status.st_mtim, status.st_ctim}) {
            if (Before(*newest, time))
                *newest = time;
        }
    }
    std::ostringstream text;
    text << status.st_dev << ' ' << status.st_ino << ' ' << status.st_size << ' '
         << status.st_mtim.tv_sec << '.' << status.st_mtim.tv_nsec << ' ' << status.st_ctim.tv_sec
         << '.' << status.st_ctim.tv_nsec;
    return text.str();
}

std::string EnvironmentKey(const std::string& file) {
    std::string text = "client " + file + "\n";
    for (const char* name : kEnvironment) {
        const char* value = std::getenv(name);
        text += value != nullptr ? std::string(name) + "=" + value + "\n"
                                 : std::string(name) + " unset\n";
    }
    return text;
}

// The files the answer `facts` to AskClient(file) comes from; "" in `unsure` unless one of them
// cannot be known.
std::vector<std::string> KeyFiles(const std::string& file, const ClientFacts& facts,
                                  std::string& unsure) {
    std::vector<std::string> files;
    if (facts.libraryFile.empty() || facts.rootFolder.empty()) {
        unsure = "the client did not say which library or configuration it read";
        return files;
    }
    files.push_back(facts.libraryFile);
    if (file.find('/') == std::string::npos) {
        // A name: the loader looks in LD_LIBRARY_PATH's folders, then in its cache.
        files.push_back("/etc/ld.so.cache");
        if (const char* paths = std::getenv("LD_LIBRARY_PATH")) {
            std::string folder;
            for (const char c : std::string(paths) + ":") {
                if (c == ':' || c == ';') {
                    if (!folder.empty())
                        files.push_back(folder);
                    folder.clear();
                } else {
                    folder.push_back(c);
                }
            }
        }
    }
    for (const std::string& conf :
         ConfigurationFiles(facts.rootFolder + "/firebird.conf", facts, unsure)) {
        files.push_back(conf);
    }
    return files;
}

// One remembered answer: the key's environment, its files with their identities, the answer.
struct Record {
    std::string environment;
    std::vector<std::pair<std::string, std::string>> files;
    std::string answer;
};

// Fields are written as their length, ":", the bytes and a line feed, so any bytes fit.
void PutField(std::string& out, const std::string& value) {
    out += std::to_string(value.size());
    out += ':';
    out += value;
    out += '\n';
}

bool TakeField(const std::string& text, std::size_t& at, std::string& value) {
    const std::size_t colon = text.find(':', at);
    if (colon == std::string::npos || colon == at || colon - at > 9)
        return false;
    std::size_t length = 0;
    for (std::size_t n = at; n < colon; ++n) {
        if (text[n] < '0' || text[n] > '9')
            return false;
        length = length * 10 + static_cast<std::size_t>(text[n] - '0');
    }
    if (text.size() - colon - 1 < length + 1 || text[colon + 1 + length] != '\n')
        return false;
    value = text.substr(colon + 1, length);
    at = colon + 2 + length;
    return true;
}

std::vector<Record> ParseRecords(const std::string& text) {
    std::vector<Record> records;
    const std::size_t formatSize = sizeof kFormat - 1;
    if (text.compare(0, formatSize, kFormat) != 0)
        return records;
    std::size_t at = formatSize;
    while (at < text.size()) {
        Record record;
        std::string count;
        if (!TakeField(text, at, record.environment) || !TakeField(text, at, count) ||
            count.empty() || count.size() > 4 ||
            count.find_first_not_of("0123456789") != std::string::npos) {
            break;
        }
        bool whole = true;
        for (int n = std::atoi(count.c_str()); n > 0 && whole; --n) {
            std::pair<std::string, std::string> file;
            whole = TakeField(text, at, file.first) && TakeField(text, at, file.second);
            record.files.push_back(std::move(file));
        }
        if (!whole || !TakeField(text, at, record.answer))
            break;
        records.push_back(std::move(record));
    }
    return records;
}

std::string RecordsText(const std::vector<Record>& records) {
    std::string text = kFormat;
    for (const Record& record : records) {
        PutField(text, record.environment);
        PutField(text, std::to_string(record.files.size()));
        for (const auto& [path, identity] : record.files) {
            PutField(text, path);
            PutField(text, identity);
        }
        PutField(text, record.answer);
    }
    return text;
}

// The answer remembered in `folder` for `environment`, when every file of its key is as it was;
// "" otherwise.
std::string RememberedAnswer(const std::string& folder, const std::string& environment) {
    std::string text;
    if (!ReadWhole(folder + "/" + kAnswerFile, text))
        return {};
    for (const Record& record : ParseRecords(text)) {
        if (record.environment != environment)
            continue;
        for (const auto& [path, identity] : record.files) {
            if (IdentityOf(path, nullptr) != identity)
                return {};
        }
        return record.files.empty() ? std::string() : record.answer;
    }
    return {};
}

}  // namespace

std::vector<std::string> ConfigurationFiles(const std::string& file, const ClientFacts& client,
                                            std::string& unsure) {
    std::vector<std::string> files;
    unsure.clear();
    Follow(file, client, 0, files, unsure);
    return files;
}

ClientFacts AskClientRemembering(const std::string& file, const std::string& folder, int* asked) {
    const std::string environment = EnvironmentKey(file);
    if (!folder.empty()) {
        const std::string remembered = RememberedAnswer(folder, environment);
        if (!remembered.empty()) {
            ClientFacts facts = FactsFromAnswer(remembered);
            if (facts.problem.empty())
                return facts;
        }
    }
    timespec question{};
    ::clock_gettime(CLOCK_REALTIME, &question);
    ClientFacts facts = AskClient(file);
    if (asked != nullptr)
        ++*asked;
    if (folder.empty() || !facts.problem.empty())
        return facts;

    std::string unsure;
    const std::vector<std::string> files = KeyFiles(file, facts, unsure);
    if (!unsure.empty())
        return facts;
    Record record{environment, {}, AnswerText(facts)};
    timespec newest{};
    for (const std::string& path : files) {
        std::string identity = IdentityOf(path, &newest);
        if (identity.empty())
            return facts;
        record.files.emplace_back(path, std::move(identity));
    }
    // A file that changed in the second before the question may change again with the same
    // times; its answer is asked again by the next start.
    timespec settled = newest;
    settled.tv_sec += kSettledSeconds;
    if (!Before(settled, question))
        return facts;
    (void)UpdateFolderFile(folder, kAnswerFile, [&](const std::string& present) {
        std::vector<Record> records = ParseRecords(present);
        records.erase(
            std::remove_if(records.begin(), records.end(),
                           [&](const Record& kept) { return kept.environment == environment; }),
            records.end());
        records.insert(records.begin(), record);
        if (records.size() > kRecordsKept)
            records.resize(kRecordsKept);
        return RecordsText(records);
    });
    return facts;
}

}  // namespace db
