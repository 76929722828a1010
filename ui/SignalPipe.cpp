#include "ui/SignalPipe.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace ui {

namespace {

constexpr int kCaught[] = {SIGTERM, SIGINT, SIGHUP};

// Where the window's thread is, and so who ends the program on the first signal.
enum Holder : int {
    kLoop,            // in the event loop (or nowhere that a signal must be taken from)
    kHeld,            // held in a run: the pipe's thread ends the engine and the process
    kEndingInThread,  // the pipe's thread is ending them
    kEndingInLoop,    // the event loop is ending the program
};

// What the handlers and the pipe's thread share: lock-free atomics only.
std::atomic<int> firstSignal{0};
std::atomic<int> holder{kLoop};
std::atomic<int> loopWriteFd{-1};
std::atomic<int> endWriteFd{-1};
std::atomic<unsigned> lastResortSeconds{SignalPipe::kLastResortSeconds};
std::atomic<bool> pipeExists{false};
// The engine end of the HeldScope that lives; read by the pipe's thread only after the handler
// moved the holder from kHeld, which the scope set after storing this.
std::atomic<const std::function<void()>*> engineEnd{nullptr};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<unsigned>::is_always_lock_free,
              "the signal handlers read and write these");

// The first signal decides who ends the program and tells them; a later one changes nothing.
extern "C" void OnShutdownSignal(int number) {
    const int savedErrno = errno;
    int none = 0;
    if (firstSignal.compare_exchange_strong(none, number)) {
        alarm(lastResortSeconds.load());
        int expected = kHeld;
        const bool held = holder.compare_exchange_strong(expected, kEndingInThread);
        if (!held) {
            expected = kLoop;
            holder.compare_exchange_strong(expected, kEndingInLoop);
        }
        const int fd = held ? endWriteFd.load() : loopWriteFd.load();
        if (fd >= 0) {
            const char byte = static_cast<char>(number);
            [[maybe_unused]] const ssize_t written = write(fd, &byte, 1);
        }
    }
    errno = savedErrno;
}

// Says on standard error why the process ends without its orderly end: a fixed line, written with
// write(2), which a handler may call.
extern "C" void OnLastResort(int) {
    [[maybe_unused]] const ssize_t written =
        write(STDERR_FILENO, SignalPipe::kLastResortLine, sizeof SignalPipe::kLastResortLine - 1);
    _exit(128 + firstSignal.load());
}

void Install(int number, void (*handler)(int), struct sigaction* previous) {
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (sigaction(number, &action, previous) != 0)
        throw std::system_error(errno, std::generic_category(), "sigaction");
}

// The window's thread, where the pipe's thread is ending the process: it stays here, away from
// the client, until the process ends.
[[noreturn]] void WaitForTheEnd() {
    for (;;)
        pause();
}

void MakeSocketPair(int& readFd, int& writeFd) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        throw std::system_error(errno, std::generic_category(), "socketpair");
    readFd = fds[0];
    writeFd = fds[1];
    // The handler writes one byte at most, but must never block.
    fcntl(writeFd, F_SETFL, fcntl(writeFd, F_GETFL) | O_NONBLOCK);
}

void CloseAll(std::initializer_list<int*> fds) {
    for (int* fd : fds) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
}

}  // namespace

SignalPipe::SignalPipe(QObject* parent, unsigned lastResort) : QObject(parent) {
    if (pipeExists.exchange(true))
        throw std::logic_error("only one SignalPipe may exist in a process");
    struct sigaction previous[4];
    int installed = 0;
    try {
        MakeSocketPair(loopRead_, loopWrite_);
        MakeSocketPair(endRead_, endWrite_);
        ender_ = std::thread(&SignalPipe::EndOnThisThread, this);
        lastResortSeconds.store(lastResort);
        loopWriteFd.store(loopWrite_);
        endWriteFd.store(endWrite_);
        notifier_ = new QSocketNotifier(loopRead_, QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, &SignalPipe::ReadPipe);
        // The alarm's handler first, so that a shutdown signal never finds it missing.
        Install(SIGALRM, OnLastResort, &previous[installed]);
        ++installed;
        for (int number : kCaught) {
            Install(number, OnShutdownSignal, &previous[installed]);
            ++installed;
        }
    } catch (...) {
        const int numbers[] = {SIGALRM, SIGTERM, SIGINT, SIGHUP};
        for (int i = 0; i < installed; ++i)
            sigaction(numbers[i], &previous[i], nullptr);
        loopWriteFd.store(-1);
        endWriteFd.store(-1);
        if (ender_.joinable()) {
            const char stop = 0;
            [[maybe_unused]] const ssize_t written = write(endWrite_, &stop, 1);
            ender_.join();
        }
        delete notifier_;
        notifier_ = nullptr;
        CloseAll({&loopRead_, &loopWrite_, &endRead_, &endWrite_});
        pipeExists.store(false);
        throw;
    }
}

// The window's thread is in the event loop when the object goes (the program is returning from
// its loop), so the pipe's thread is waiting, not ending anything: a zero byte stops it.
SignalPipe::~SignalPipe() {
    loopWriteFd.store(-1);
    endWriteFd.store(-1);
    const char stop = 0;
    [[maybe_unused]] const ssize_t written = write(endWrite_, &stop, 1);
    ender_.join();
    delete notifier_;
    CloseAll({&loopRead_, &loopWrite_, &endRead_, &endWrite_});
    pipeExists.store(false);
}

int SignalPipe::Received() noexcept {
    return firstSignal.load();
}

std::string SignalPipe::NameOf(int number) {
    switch (number) {
        case SIGTERM:
            return "SIGTERM";
        case SIGINT:
            return "SIGINT";
        case SIGHUP:
            return "SIGHUP";
    }
    return "signal " + std::to_string(number);
}

void SignalPipe::ReadPipe() {
    char byte = 0;
    const ssize_t count = read(loopRead_, &byte, 1);
    if (count != 1)
        return;
    notifier_->setEnabled(false);
    emit Arrived(static_cast<unsigned char>(byte));
}

// The pipe's thread: waits for a signal that came while the window's thread was held, ends the
// engine to its end (no give-up but the last-resort alarm), then the process. A zero byte, or a
// closed pipe, ends the thread instead.
void SignalPipe::EndOnThisThread() {
    char byte = 0;
    ssize_t count = 0;
    do {
        count = read(endRead_, &byte, 1);
    } while (count < 0 && errno == EINTR);
    if (count != 1 || byte == 0)
        return;
    const std::function<void()>* end = engineEnd.load();
    if (end != nullptr && *end)
        (*end)();
    _exit(128 + static_cast<unsigned char>(byte));
}

SignalPipe::HeldScope::HeldScope(std::function<void()> endEngine)
    : endEngine_(std::move(endEngine)) {
    engineEnd.store(&endEngine_);
    int expected = kLoop;
    holder.compare_exchange_strong(expected, kHeld);
}

SignalPipe::HeldScope::~HeldScope() {
    int expected = kHeld;
    if (!holder.compare_exchange_strong(expected, kLoop) && expected == kEndingInThread)
        WaitForTheEnd();
    engineEnd.store(nullptr);
}

SignalPipe::LoopScope::LoopScope() {
    int expected = kHeld;
    if (holder.compare_exchange_strong(expected, kLoop)) {
        wasHeld_ = true;
    } else if (expected == kEndingInThread) {
        WaitForTheEnd();
    }
}

SignalPipe::LoopScope::~LoopScope() {
    int expected = kLoop;
    if (wasHeld_)
        holder.compare_exchange_strong(expected, kHeld);
}

}  // namespace ui
