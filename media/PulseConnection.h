#pragma once

#include "PulseHandles.h"

#include <cstdint>
#include <memory>
#include <pulse/subscribe.h>
#include <vector>

// The process's one connection to the sound server: one threaded loop and one
// context, which every sink of the process shares. It is made at the first
// sink and kept while a sink uses it or a keeper holds it, so that one open
// after another finds the server ready; after the server was lost, or
// stopped answering an open, the next sink makes a new one.
class PulseConnection {
public:
    // What the context tells a sink; called on the loop's thread, under its
    // lock.
    class Client {
    public:
        virtual void contextChanged(pa_context_state_t state) = 0;
        // A stream of the server changed (see followStreams()).
        virtual void streamChanged(pa_subscription_event_type_t type, std::uint32_t index) = 0;

    protected:
        ~Client() = default;
    };

    // The connection in use, or a new one that has begun to connect; throws
    // EMCIDeviceError when the server cannot be reached at once.
    static std::shared_ptr<PulseConnection> shared();
    // While kept (counted), the connection in use, and the one made next,
    // outlive their last sink.
    static void keep(bool on);

    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    pa_threaded_mainloop* loop() const { return loop_.get(); }
    pa_context* context() const { return context_.get(); }
    pa_mainloop_api* api() const { return pa_threaded_mainloop_get_api(loop_.get()); }

    // Under the loop's lock.
    void attach(Client& client);
    void detach(Client& client);
    // The clients hear of the changes of the server's streams from now on.
    void followStreams();
    // The server did not answer in time: the next sink connects anew.
    void abandon() { abandoned_ = true; }

private:
    PulseConnection();
    // Whether a new sink may use it.
    bool usable();

    static void onState(pa_context* context, void* self);
    static void onStreamChange(pa_context* context, pa_subscription_event_type_t type,
                               std::uint32_t index, void* self);

    pulse::Mainloop loop_;
    pulse::Context context_;
    // Under the loop's lock.
    std::vector<Client*> clients_;
    bool followsStreams_ = false;
    bool abandoned_ = false;
};
