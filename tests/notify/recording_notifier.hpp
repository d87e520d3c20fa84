#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/notifier.hpp"

namespace gw::test {

// Keeps every notification it is asked to show; `failure` makes each show fail with that text.
// `click` acts as the user clicking one of them.
class RecordingNotifier : public Notifier {
  public:
    std::optional<std::string> show(const Notification& notification) override {
        shown.push_back(notification);
        return failure;
    }
    void listen_for_clicks(std::function<void(const std::string& id)> clicked) override {
        on_click = std::move(clicked);
    }
    void click(const std::string& id) const { on_click(id); }

    std::vector<Notification> shown;
    std::optional<std::string> failure;
    std::function<void(const std::string& id)> on_click;
};

}  // namespace gw::test
