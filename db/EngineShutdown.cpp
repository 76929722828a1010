#include "db/EngineShutdown.h"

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

bool EngineShutdown::ShutDown() noexcept {
    return client_->api().shutdown(kTimeoutMs, kProgramEnding) == 0;
}

// Called by the client on its shutdown thread, for the confirmation step only. Non-zero refuses.
int EngineShutdown::Decide(int reason, int mask, void*) {
    return mask == fb_shut_confirmation && reason == fb_shutrsn_signal ? 1 : 0;
}

}  // namespace db
