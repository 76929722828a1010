// Overwriting secrets in memory before the memory is released.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace db {

/// Overwrites every byte of text with zeros, then empties it.
inline void WipeString(std::string& text) {
    volatile char* bytes = text.data();
    for (std::size_t i = 0; i < text.size(); ++i)
        bytes[i] = 0;
    text.clear();
}

/// Wipes the values of a parameter list, then empties it.
inline void ClearSecrets(std::vector<std::pair<std::string, std::string>>& params) {
    for (auto& param : params)
        WipeString(param.second);
    params.clear();
}

}  // namespace db
