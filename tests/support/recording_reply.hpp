#pragma once

#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/completion.hpp"
#include "platform/bridge.hpp"

namespace gw::test {

// One answer of a command call: a value, or an error text.
struct Answer {
    std::optional<nlohmann::json> value;
    std::optional<std::string> error;
    // The value as the page host writes it into the answer, so tests can see its key order.
    std::string text;
};

// Records the answers a call gets; `wait` blocks until the first one arrives (a spawning call
// answers from its task).
class RecordingReply : public Reply {
  public:
    static std::shared_ptr<RecordingReply> make() { return std::make_shared<RecordingReply>(); }

    void ok(const nlohmann::json& value) override { record({value, std::nullopt, value.dump()}); }
    void ok_json_text(const std::string& json_text) override {
        record({nlohmann::json::parse(json_text), std::nullopt, json_text});
    }
    void err(const std::string& text) override { record({std::nullopt, text, {}}); }

    bool answered() const { return first_->done(); }
    Answer wait() { return first_->wait(); }
    int count() const { return count_; }

  private:
    void record(Answer answer) {
        ++count_;
        first_->set(std::move(answer));
    }

    std::shared_ptr<Completion<Answer>> first_ = Completion<Answer>::make();
    std::atomic<int> count_{0};
};

}  // namespace gw::test
