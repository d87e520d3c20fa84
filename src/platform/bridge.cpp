/*
 * Passes native events to whichever sink is installed. The sink is a process-wide global guarded
 * by a mutex, so events may be sent from one thread while another installs it.
 */
#include "platform/bridge.hpp"

#include <mutex>
#include <nlohmann/json.hpp>

#include "base/json_text.hpp"

namespace gw {

namespace {
std::mutex sink_mutex;
EventSink event_sink;
}  // namespace

std::string command_text(std::string_view name) {
    return "Command \"" + std::string(name) + "\"";
}

void emit_event_text(const std::string& name, const std::string& payload_json) {
    // The sink is called on a copy after the lock is released, so it may itself emit events or
    // replace the sink without deadlock. A sink just replaced can still receive an event already
    // under way.
    EventSink sink;
    {
        std::lock_guard lock(sink_mutex);
        sink = event_sink;
    }
    if (sink) sink(name, payload_json);
}

void emit_event(const std::string& name, const nlohmann::json& payload) {
    emit_event_text(name, json_text(payload));
}

void set_event_sink(EventSink sink) {
    std::lock_guard lock(sink_mutex);
    event_sink = std::move(sink);
}

}  // namespace gw
