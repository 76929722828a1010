// A run record for tests that keeps its lines in memory, so that a test can read what a run
// recorded.
#pragma once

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

}  // namespace enginetest
