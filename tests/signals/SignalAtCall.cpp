// A library preloaded into the real program (LD_PRELOAD) that sends the program signals of its
// own at one exact point of its work with the Firebird client: when the n-th call of one entry
// point begins. The program resolves every entry point with dlsym on the client it loaded; this
// library puts itself in front of dlsym and hands out, for that one entry point, a function that
// starts the signals' timer and then calls the client's own. The client's internal calls and the
// engine's are not touched.
//
// NERIVO_SIGNAL_AT = ENTRY#N@DELAY:SIG[,SIG@GAP]...
//   ENTRY  one of the entry points below, e.g. isc_commit_transaction
//   N      which call of it, counting from 1 in this process
//   DELAY  microseconds from the start of that call to the first signal
//   SIG    TERM, INT, HUP or KILL; each later one GAP microseconds after a thread of the
//          program took the one before
// e.g. "isc_commit_transaction#1@0:TERM,HUP@10000" sends SIGTERM as the first commit starts and
// SIGHUP 10 ms later. When the call is reached, "signal-at-call: ENTRY #N reached" is written to
// standard error.
//
// NERIVO_SLOW_END = MICROSECONDS
//   the program's end of the engine (fb_shutdown) returns that long after the client's own has,
//   as the end of Firebird 4's engine may take seconds; the engine refuses work from its start.
// Without the variables the library changes nothing.
#include <dlfcn.h>
#include <ibase.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

struct Plan {
    std::string entry;
    int call = 0;
    long delayMicroseconds = 0;
    std::vector<std::pair<int, long>> signals;  // number, microseconds after the one before
};

int SignalNamed(const std::string& name) {
    if (name == "TERM")
        return SIGTERM;
    if (name == "INT")
        return SIGINT;
    if (name == "HUP")
        return SIGHUP;
    if (name == "KILL")
        return SIGKILL;
    return 0;
}

// The plan NERIVO_SIGNAL_AT gives; an empty entry when it is unset or cannot be read.
Plan ReadPlan() {
    Plan plan;
    const char* text = std::getenv("NERIVO_SIGNAL_AT");
    if (text == nullptr)
        return plan;
    const std::string spec = text;
    const std::size_t hash = spec.find('#');
    const std::size_t at = spec.find('@', hash);
    const std::size_t colon = spec.find(':', at);
    if (hash == std::string::npos || at == std::string::npos || colon == std::string::npos)
        return plan;
    plan.call = std::atoi(spec.substr(hash + 1, at - hash - 1).c_str());
    plan.delayMicroseconds = std::atol(spec.substr(at + 1, colon - at - 1).c_str());
    std::size_t start = colon + 1;
    while (start < spec.size()) {
        std::size_t end = spec.find(',', start);
        if (end == std::string::npos)
            end = spec.size();
        const std::string item = spec.substr(start, end - start);
        const std::size_t gap = item.find('@');
        const int number = SignalNamed(item.substr(0, gap));
        if (number == 0)
            return plan;
        plan.signals.emplace_back(
            number, gap == std::string::npos ? 0 : std::atol(item.substr(gap + 1).c_str()));
        start = end + 1;
    }
    plan.entry = spec.substr(0, hash);
    return plan;
}

const Plan& ThePlan() {
    static const Plan plan = ReadPlan();
    return plan;
}

std::atomic<int> callsSeen{0};

// Counts a call of the planned entry point and, at the planned one, starts the signals on a
// thread of their own, so that they arrive while the call runs.
void Reached(const char* entry) {
    const Plan& plan = ThePlan();
    if (++callsSeen != plan.call)
        return;
    const std::string line =
        "signal-at-call: " + std::string(entry) + " #" + std::to_string(plan.call) + " reached\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
    std::thread([&plan] {
        // This thread takes none of them. Blocked here, the ones still waiting for another
        // thread show in sigpending().
        sigset_t all;
        sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, nullptr);
        std::this_thread::sleep_for(std::chrono::microseconds(plan.delayMicroseconds));
        int before = 0;
        for (const auto& [number, gap] : plan.signals) {
            // Signals waiting together are taken lowest number first, whatever order they were
            // sent in: the gap counts from the moment a thread took the one before.
            sigset_t pending;
            while (before != 0 && ::sigpending(&pending) == 0 && sigismember(&pending, before))
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            std::this_thread::sleep_for(std::chrono::microseconds(gap));
            ::kill(::getpid(), number);
            before = number;
        }
    }).detach();
}

using RealDlsym = void* (*)(void*, const char*);

RealDlsym TheRealDlsym() {
    static const RealDlsym real = [] {
        auto found = reinterpret_cast<RealDlsym>(::dlvsym(RTLD_NEXT, "dlsym", "GLIBC_2.34"));
        if (found == nullptr)
            found = reinterpret_cast<RealDlsym>(::dlvsym(RTLD_NEXT, "dlsym", "GLIBC_2.2.5"));
        return found;
    }();
    return real;
}

// One stand-in per entry point that a plan may name: it counts, then calls the client's own.
template <typename Function, int Slot>
struct Stand;

template <typename Result, typename... Args, int Slot>
struct Stand<Result (*)(Args...), Slot> {
    static inline Result (*real)(Args...) = nullptr;
    static inline const char* name = nullptr;
    static Result Call(Args... args) {
        Reached(name);
        return real(args...);
    }
};

#define NERIVO_STAND(slot, entry)                              \
    if (std::strcmp(symbol, #entry) == 0) {                    \
        using S = Stand<decltype(&::entry), slot>;             \
        S::real = reinterpret_cast<decltype(&::entry)>(found); \
        S::name = #entry;                                      \
        return reinterpret_cast<void*>(&S::Call);              \
    }

void* StandIn(const char* symbol, void* found) {
    NERIVO_STAND(0, isc_attach_database)
    NERIVO_STAND(1, isc_detach_database)
    NERIVO_STAND(2, isc_start_multiple)
    NERIVO_STAND(3, isc_commit_transaction)
    NERIVO_STAND(4, isc_rollback_transaction)
    NERIVO_STAND(5, isc_dsql_prepare)
    NERIVO_STAND(6, isc_dsql_execute)
    NERIVO_STAND(7, isc_dsql_execute2)
    return found;
}

#undef NERIVO_STAND

long SlowEndMicroseconds() {
    static const long slow = [] {
        const char* text = std::getenv("NERIVO_SLOW_END");
        return text != nullptr ? std::atol(text) : 0L;
    }();
    return slow;
}

decltype(&::fb_shutdown) realShutdown = nullptr;

int SlowShutdown(unsigned int timeout, const int reason) {
    const int result = realShutdown(timeout, reason);
    std::this_thread::sleep_for(std::chrono::microseconds(SlowEndMicroseconds()));
    return result;
}

}  // namespace

extern "C" void* dlsym(void* handle, const char* symbol) {
    void* found = TheRealDlsym()(handle, symbol);
    if (found != nullptr && SlowEndMicroseconds() > 0 && std::strcmp(symbol, "fb_shutdown") == 0) {
        realShutdown = reinterpret_cast<decltype(&::fb_shutdown)>(found);
        return reinterpret_cast<void*>(&SlowShutdown);
    }
    if (found == nullptr || ThePlan().entry != symbol)
        return found;
    return StandIn(symbol, found);
}
