#pragma once

#include <memory>
#include <pulse/context.h>
#include <pulse/mainloop-api.h>
#include <pulse/proplist.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

// Owners of the libpulse objects. Each releases its handle the way libpulse
// expects: streams and contexts are disconnected before their last unref.
namespace pulse {

struct MainloopDeleter {
    void operator()(pa_threaded_mainloop* loop) const {
        pa_threaded_mainloop_stop(loop);
        pa_threaded_mainloop_free(loop);
    }
};
struct ContextDeleter {
    void operator()(pa_context* context) const {
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
};
struct StreamDeleter {
    void operator()(pa_stream* stream) const {
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_set_write_callback(stream, nullptr, nullptr);
        pa_stream_set_latency_update_callback(stream, nullptr, nullptr);
        pa_stream_set_moved_callback(stream, nullptr, nullptr);
        pa_stream_set_started_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
    }
};
struct ProplistDeleter {
    void operator()(pa_proplist* list) const { pa_proplist_free(list); }
};
struct OperationDeleter {
    void operator()(pa_operation* operation) const { pa_operation_unref(operation); }
};
// Frees a timer of the mainloop; like its creation, under the mainloop's lock.
struct TimeEventDeleter {
    pa_mainloop_api* api;
    void operator()(pa_time_event* event) const { api->time_free(event); }
};

using Mainloop = std::unique_ptr<pa_threaded_mainloop, MainloopDeleter>;
using Context = std::unique_ptr<pa_context, ContextDeleter>;
using Stream = std::unique_ptr<pa_stream, StreamDeleter>;
using Proplist = std::unique_ptr<pa_proplist, ProplistDeleter>;
using Operation = std::unique_ptr<pa_operation, OperationDeleter>;
using TimeEvent = std::unique_ptr<pa_time_event, TimeEventDeleter>;

// Holds the mainloop's lock for a scope, as every libpulse call outside its
// own callbacks must.
class Lock {
public:
    explicit Lock(pa_threaded_mainloop* loop)
        : loop_(loop) {
        pa_threaded_mainloop_lock(loop_);
    }
    ~Lock() { pa_threaded_mainloop_unlock(loop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

} // namespace pulse
