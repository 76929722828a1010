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

namespace ui {

namespace {

constexpr int kCaught[] = {SIGTERM, SIGINT, SIGHUP};

// What the handlers may touch: lock-free atomics only.
std::atomic<int> firstSignal{0};
std::atomic<int> pipeWriteFd{-1};
std::atomic<bool> pipeExists{false};
std::atomic<bool> endAtOnce{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the signal handlers read and write these");

// A second signal, or a first one while no event loop can notice it, ends the process now.
// Otherwise the event loop is told through the pipe, and the alarm ends the process should the
// loop not end it in time.
extern "C" void OnShutdownSignal(int number) {
    int none = 0;
    if (!firstSignal.compare_exchange_strong(none, number) || endAtOnce.load())
        _exit(128 + number);
    alarm(SignalPipe::kGraceSeconds);
    const int savedErrno = errno;
    const int fd = pipeWriteFd.load();
    if (fd >= 0) {
        const char byte = static_cast<char>(number);
        [[maybe_unused]] const ssize_t written = write(fd, &byte, 1);
    }
    errno = savedErrno;
}

// Says on standard error why the process ends without its orderly end: a fixed line, written with
// write(2), which a handler may call.
extern "C" void OnGraceOver(int) {
    [[maybe_unused]] const ssize_t written =
        write(STDERR_FILENO, SignalPipe::kGraceOverLine, sizeof SignalPipe::kGraceOverLine - 1);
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

}  // namespace

SignalPipe::SignalPipe(QObject* parent) : QObject(parent) {
    if (pipeExists.exchange(true))
        throw std::logic_error("only one SignalPipe may exist in a process");
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        pipeExists.store(false);
        throw std::system_error(errno, std::generic_category(), "socketpair");
    }
    readFd_ = fds[0];
    writeFd_ = fds[1];
    // The handler writes one byte at most, but must never block.
    fcntl(writeFd_, F_SETFL, fcntl(writeFd_, F_GETFL) | O_NONBLOCK);
    pipeWriteFd.store(writeFd_);

    notifier_ = new QSocketNotifier(readFd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &SignalPipe::ReadPipe);

    // The alarm's handler first, so that a shutdown signal never finds it missing.
    struct sigaction previous[4];
    int installed = 0;
    try {
        Install(SIGALRM, OnGraceOver, &previous[installed]);
        ++installed;
        for (int number : kCaught) {
            Install(number, OnShutdownSignal, &previous[installed]);
            ++installed;
        }
    } catch (...) {
        const int numbers[] = {SIGALRM, SIGTERM, SIGINT, SIGHUP};
        for (int i = 0; i < installed; ++i)
            sigaction(numbers[i], &previous[i], nullptr);
        pipeWriteFd.store(-1);
        close(readFd_);
        close(writeFd_);
        pipeExists.store(false);
        throw;
    }
}

SignalPipe::~SignalPipe() {
    pipeWriteFd.store(-1);
    delete notifier_;
    close(readFd_);
    close(writeFd_);
    pipeExists.store(false);
}

int SignalPipe::Received() noexcept {
    return firstSignal.load();
}

bool SignalPipe::EndAtOnce(bool atOnce) noexcept {
    return endAtOnce.exchange(atOnce);
}

void SignalPipe::ReadPipe() {
    char byte = 0;
    const ssize_t count = read(readFd_, &byte, 1);
    if (count != 1)
        return;
    notifier_->setEnabled(false);
    emit Arrived(static_cast<unsigned char>(byte));
}

}  // namespace ui
