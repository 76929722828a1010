// The record of an upgrade run for whoever has to help when it fails: one short, plain line per
// event, a timestamp then words. The tool writes no files of its own, so the program sends the
// lines to standard error, where the desktop's journal or a terminal keeps them.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace engine {

/// Where the lines of a run's record go. One thread.
class RunRecord {
  public:
    virtual ~RunRecord() = default;

    /// Records one event: the local time to the millisecond, a blank, then `words` with every
    /// line break inside them turned into " / ", so that an event is always one line. The caller
    /// never passes a password or other secret. Never throws.
    void Event(std::string_view words) noexcept;

  protected:
    /// Writes one whole line, its line feed included. Must not throw.
    virtual void WriteLine(const std::string& line) noexcept = 0;
};

/// "1.23 s": the time since `start`, for the record. Never throws beyond std::bad_alloc.
std::string SecondsSince(std::chrono::steady_clock::time_point start);

/// " (1.23 s)": SecondsSince in brackets, after the words of an event that took that long.
inline std::string Took(std::chrono::steady_clock::time_point start) {
    return " (" + SecondsSince(start) + ")";
}

/// The record on standard error, written with one write() a line so that lines from other
/// writers do not cut into it. A failed write is dropped: the record never stops a run.
RunRecord& StandardErrorRecord();

}  // namespace engine
