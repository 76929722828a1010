// Reading what the file system holds: a whole file into a string, the names in a folder.
#pragma once

#include <dirent.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace db {

/// Reads the whole file `path` into `text`. False when it cannot be opened or read, with errno
/// saying why where the system gave one. Never throws beyond std::bad_alloc.
inline bool ReadWhole(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    text = buffer.str();
    return !in.bad();
}

/// The names in `folder` but "." and "..", in the order the system lists them; none when it
/// cannot be read. Never throws beyond std::bad_alloc.
inline std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

}  // namespace db
