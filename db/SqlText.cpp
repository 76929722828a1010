#include "db/SqlText.h"

namespace db {

namespace {

bool IsNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$';
}

}  // namespace

std::vector<std::string> SplitLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            break;
        }
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
        if (text[end] == '\r' && start < text.size() && text[start] == '\n')
            ++start;
    }
    return lines;
}

std::string JoinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

PositionalSql ToPositional(std::string_view sql) {
    PositionalSql result;
    result.text.reserve(sql.size());
    std::size_t i = 0;
    auto copyThrough = [&](std::string_view terminator) {
        // Copies up to and including terminator, or to the end of the text.
        std::size_t end = sql.find(terminator, i);
        end = end == std::string_view::npos ? sql.size() : end + terminator.size();
        result.text.append(sql.substr(i, end - i));
        i = end;
    };
    while (i < sql.size()) {
        const char c = sql[i];
        if (c == '\'' || c == '"') {
            // A doubled quote inside the string ends it and starts it again: same result.
            result.text += c;
            ++i;
            copyThrough(std::string_view(&c, 1));
        } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
            copyThrough("\n");
        } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
            result.text += "/*";
            i += 2;
            copyThrough("*/");
        } else if (c == ':' && i + 1 < sql.size() && IsNameChar(sql[i + 1])) {
            std::size_t end = i + 1;
            while (end < sql.size() && IsNameChar(sql[end]))
                ++end;
            result.names.emplace_back(sql.substr(i + 1, end - i - 1));
            result.text += '?';
            i = end;
        } else {
            result.text += c;
            ++i;
        }
    }
    return result;
}

}  // namespace db
