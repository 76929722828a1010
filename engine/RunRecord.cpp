/*
 * Turns each event into one timestamped line and hands it to a virtual writer, here the one for
 * standard error. Event() finishes the line, line feed included, before it calls WriteLine(), so a
 * writer keeps nothing between calls. Neither throws: a failure costs at most that line.
 */
#include "engine/RunRecord.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace engine {
namespace {

// "2026-12-16 05:10:03.123", local time.
std::string Timestamp() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // Uses the same clock reading as the seconds, so the two parts agree; 1234567 ms leaves 567.
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char text[40];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    // Starts on strftime's terminating NUL, so the fraction directly follows the seconds.
    std::snprintf(text + length, sizeof text - length, ".%03d", static_cast<int>(millis));
    return text;
}

class StandardError final : public RunRecord {
  protected:
    void WriteLine(const std::string& line) noexcept override {
        const char* at = line.data();
        std::size_t left = line.size();
        while (left > 0) {
            const ssize_t written = ::write(STDERR_FILENO, at, left);
            if (written < 0 && errno == EINTR)
                continue;
            // Zero ends the loop too, since retrying without progress might never finish.
            if (written <= 0)
                return;
            // After a short write, the next pass sends only the rest.
            at += written;
            left -= static_cast<std::size_t>(written);
        }
    }
};

}  // namespace

void RunRecord::Event(std::string_view words) noexcept {
    try {
        std::string line = Timestamp();
        line += ' ';
        for (std::size_t i = 0; i < words.size(); ++i) {
            const char c = words[i];
            // "a\r\n\nb" becomes "a /  / b": the pair counts once, the LF after it again.
            if (c == '\r' || c == '\n') {
                // CR LF, LF and a lone CR each end one line of the words.
                if (c == '\r' && i + 1 < words.size() && words[i + 1] == '\n')
                    ++i;
                line += " / ";
            } else {
                line += c;
            }
        }
        line += '\n';
        WriteLine(line);
    } catch (...) {
        // Out of memory: the event is lost, the run goes on.
    }
}

std::string SecondsSince(std::chrono::steady_clock::time_point start) {
    // The steady clock keeps the duration right when the system time is changed meanwhile.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", seconds);
    return text;
}

RunRecord& StandardErrorRecord() {
    // Built on the first call; every caller shares this one object.
    static StandardError record;
    return record;
}

}  // namespace engine
