#include "PulseConnection.h"

#include "EMCIDeviceError.h"

#include <algorithm>
#include <mutex>
#include <pulse/error.h>
#include <string>
#include <utility>

namespace {

constexpr const char* clientName = "Brimtone";

// The connection in use, and the keepers' hold on it. Never destroyed: a
// keeper may let go while the program's statics are being destroyed.
struct Registry {
    std::mutex mutex;
    std::weak_ptr<PulseConnection> current;
    std::shared_ptr<PulseConnection> kept;
    int keepers = 0;
};

Registry& registry() {
    static auto* const shared = new Registry;
    return *shared;
}

[[noreturn]] void unreachable(const std::string& why) {
    throw EMCIDeviceError("The sound server cannot be reached: " + why);
}

} // namespace

std::shared_ptr<PulseConnection> PulseConnection::shared() {
    Registry& registry = ::registry();
    // A connection given up is let go only once the registry is free again.
    std::shared_ptr<PulseConnection> replaced;
    std::unique_lock lock(registry.mutex);
    if (std::shared_ptr<PulseConnection> current = registry.current.lock();
        current && current->usable())
        return current;
    std::shared_ptr<PulseConnection> made(new PulseConnection);
    registry.current = made;
    if (registry.keepers > 0)
        replaced = std::exchange(registry.kept, made);
    lock.unlock();
    return made;
}

void PulseConnection::keep(bool on) {
    Registry& registry = ::registry();
    std::shared_ptr<PulseConnection> released;
    const std::lock_guard lock(registry.mutex);
    if (on) {
        if (registry.keepers++ == 0)
            registry.kept = registry.current.lock();
    } else if (--registry.keepers == 0) {
        released = std::move(registry.kept);
    }
}

// Connected before the loop's thread starts, which then finds the socket in
// its first poll: connected from a running loop, that thread had to be woken
// for it first, and a wakeup on another core may wait a few milliseconds.
PulseConnection::PulseConnection()
    : loop_(pa_threaded_mainloop_new()) {
    if (!loop_)
        unreachable("no event loop");
    pulse::Proplist props(pa_proplist_new());
    pa_proplist_sets(props.get(), PA_PROP_APPLICATION_NAME, clientName);
    pa_proplist_sets(props.get(), PA_PROP_APPLICATION_ID, "brimtone");
    pa_proplist_sets(props.get(), PA_PROP_APPLICATION_ICON_NAME, "brimtone");
    context_.reset(pa_context_new_with_proplist(api(), clientName, props.get()));
    if (!context_)
        unreachable(pa_strerror(PA_ERR_INTERNAL));
    pa_context_set_state_callback(context_.get(), onState, this);
    if (pa_context_connect(context_.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        unreachable(pa_strerror(pa_context_errno(context_.get())));
    if (pa_threaded_mainloop_start(loop_.get()) < 0)
        unreachable("no event loop");
}

// With the thread stopped nothing else touches the context.
PulseConnection::~PulseConnection() {
    pa_threaded_mainloop_stop(loop_.get());
    context_.reset();
}

bool PulseConnection::usable() {
    const pulse::Lock lock(loop_.get());
    return !abandoned_ && PA_CONTEXT_IS_GOOD(pa_context_get_state(context_.get()));
}

void PulseConnection::attach(Client& client) {
    clients_.push_back(&client);
}

void PulseConnection::detach(Client& client) {
    std::erase(clients_, &client);
}

void PulseConnection::followStreams() {
    if (std::exchange(followsStreams_, true))
        return;
    pa_context_set_subscribe_callback(context_.get(), onStreamChange, this);
    pulse::Operation(
        pa_context_subscribe(context_.get(), PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr));
}

void PulseConnection::onState(pa_context* context, void* self) {
    auto* connection = static_cast<PulseConnection*>(self);
    const pa_context_state_t state = pa_context_get_state(context);
    for (Client* client : connection->clients_)
        client->contextChanged(state);
}

void PulseConnection::onStreamChange(pa_context*, pa_subscription_event_type_t type,
                                     std::uint32_t index, void* self) {
    auto* connection = static_cast<PulseConnection*>(self);
    for (Client* client : connection->clients_)
        client->streamChanged(type, index);
}
