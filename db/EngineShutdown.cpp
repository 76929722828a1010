#include "db/EngineShutdown.h"

#include <system_error>
#include <thread>
#include <utility>

#include "db/ClientApi.h"
#include "db/ClientLibrary.h"

namespace db {

EngineShutdown::EngineShutdown(std::shared_ptr<const ClientLibrary> client)
    : client_(std::move(client)) {
    StatusVector status{};
    client_->api().shutdown_callback(status.data(), &EngineShutdown::Decide, fb_shut_confirmation,
                                     this);
    client_->api().Check(status);
}

// A registration with an empty mask is how the client is told to stop calling a callback; it
// takes the lock under which the client runs its callbacks, so no call is under way afterwards.
EngineShutdown::~EngineShutdown() {
    StatusVector status{};
    client_->api().shutdown_callback(status.data(), &EngineShutdown::Decide, 0, this);
}

// Firebird 3's embedded engine, ended from the thread that used the client, after a signal's
// shutdown was refused and while an attachment is open, never ends: it spins on its monitoring
// lock. From any other thread it ends at once. So the end always runs on a thread of its own.
bool EngineShutdown::ShutDown() noexcept {
    int result = -1;
    try {
        std::thread([this, &result] {
            result = client_->api().shutdown(kTimeoutMs, kProgramEnding);
        }).join();
    } catch (const std::system_error&) {
        // No thread to be had: this one does it.
        result = client_->api().shutdown(kTimeoutMs, kProgramEnding);
    }
    return result == 0;
}

// Called by the client on its shutdown thread, for the confirmation step only. Non-zero refuses.
int EngineShutdown::Decide(int reason, int mask, void*) {
    return mask == fb_shut_confirmation && reason == fb_shutrsn_signal ? 1 : 0;
}

}  // namespace db
