#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace gw {

// How the answers name a command: `Command "name"`.
std::string command_text(std::string_view name);

// Answers one page call exactly once: a JSON value, or an error text.
class Reply {
  public:
    virtual ~Reply() = default;
    virtual void ok(const nlohmann::json& value) = 0;
    // The same for a value the program's own writer has already written as JSON text; the page
    // gets the text as it stands, so a record written in its fixed key order keeps that order
    // (a `nlohmann::json` value would reach the page with its keys sorted).
    virtual void ok_json_text(const std::string& json_text) = 0;
    virtual void err(const std::string& text) = 0;
};

// The single handler of the pages' named commands. Answers false when it does not know the name
// (the bridge then answers its own "not found" error); otherwise it answers through `reply`,
// now or later.
using CommandHandler = std::function<bool(const std::string& name, const nlohmann::json& args,
                                          std::shared_ptr<Reply> reply)>;

// Answers one action of the desk page (the desktop drawn in the browser) with a JSON value, or
// throws std::invalid_argument with the reason the action is refused. Called on the main thread.
using DeskHandler =
    std::function<nlohmann::json(const std::string& action, const nlohmann::json& body)>;

// Sends a native event to every page, its payload already written as JSON text; the pages get
// the text as it stands, so records written in a fixed key order keep that order. Until the
// page host installs its sink, events go nowhere.
void emit_event_text(const std::string& name, const std::string& payload_json);
// The same for a payload held as a JSON value (its object keys reach the pages sorted).
void emit_event(const std::string& name, const nlohmann::json& payload);

using EventSink = std::function<void(const std::string& name, const std::string& payload_json)>;
void set_event_sink(EventSink sink);

}  // namespace gw
