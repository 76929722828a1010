// A run record kept in memory for the tests of the upgrade run, and its lines as words without
// what changes from run to run.
#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "engine/RunRecord.h"

namespace enginetest {

/// A run record that keeps its lines (timestamp, words, line feed) in memory.
class MemoryRecord final : public engine::RunRecord {
  public:
    std::vector<std::string> lines;

  protected:
    void WriteLine(const std::string& line) noexcept override { lines.push_back(line); }
};

/// The words of a record's lines without their timestamps, stage times and the number of
/// processes a holder check looked at, which change from run to run: " (T)" stands for a time,
/// "P processes looked at" for the count. Checks that every line has a timestamp where it should.
inline std::vector<std::string> Words(const std::vector<std::string>& lines) {
    const std::regex stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} ([^\n]*)\n$)");
    const std::regex took(R"( \(\d+\.\d\d s\))");
    const std::regex processes(R"(\b\d+ processes looked at)");
    std::vector<std::string> words;
    for (const std::string& line : lines) {
        std::smatch match;
        if (!std::regex_match(line, match, stamp)) {
            ADD_FAILURE() << "not a timestamp, words and one line feed: " << line;
            continue;
        }
        words.push_back(std::regex_replace(std::regex_replace(match[1].str(), took, " (T)"),
                                           processes, "P processes looked at"));
    }
    return words;
}

/// The record's words for a check for other holders of slot `slot`'s file at `when` ("before the
/// attach", "after the attach", "before the schema commit", "before the estimate state reset
/// commit") that found that no other process opened the file since the last check.
inline std::string NoNewOpener(int slot, const std::string& when) {
    return "slot " + std::to_string(slot) + ": holder check " + when +
           ": no other process opened the file since the last check";
}

}  // namespace enginetest
