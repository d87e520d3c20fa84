#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/bridge.hpp"

struct MHD_Connection;

namespace gw {

class TextAnswer;

// The answers of the bridge's calls, as JSON text: {"ok":VALUE} or {"err":"TEXT"}.
std::string ok_answer(const nlohmann::json& value);
std::string err_answer(std::string_view text);

// A count that the host's stop can wait to see fall to zero.
class Tally {
  public:
    void add() { count_.fetch_add(1); }
    void remove();
    // Waits until the count is zero (a connection whose peer is gone may never come back, hence
    // the limit).
    void wait_none(std::chrono::milliseconds limit);

  private:
    std::atomic<int> count_{0};
    std::mutex mutex_;
    std::condition_variable none_;
};

// A connection taken off the host's event loop while it waits (for a command's answer, for an
// event): it must be put back before the host stops, so every such sleep is counted.
class Sleepers {
  public:
    void sleep(MHD_Connection* connection);
    void woke() { asleep_.remove(); }
    void wait_none(std::chrono::milliseconds limit) { asleep_.wait_none(limit); }

  private:
    Tally asleep_;
};

// What a call is answered with: JSON text, or a streamed text's answer.
struct CallAnswer {
    std::string text;
    std::unique_ptr<TextAnswer> body;
};

// One command call: its answer, and the connection asleep until the answer comes.
class Call {
  public:
    Call(MHD_Connection* connection, Sleepers& sleepers);

    // The first answer counts.
    void answer(std::string text);
    void answer(std::unique_ptr<TextAnswer> body);

    // The answer when there is one; otherwise the connection sleeps until it comes.
    std::optional<CallAnswer> answer_or_sleep();

    // The connection ended (its peer went away after a wake, or the host stopped).
    void ended();

  private:
    void settle(CallAnswer answer);

    std::mutex mutex_;
    MHD_Connection* connection_;
    Sleepers& sleepers_;
    std::optional<CallAnswer> answer_;
    bool answered_ = false;
    bool asleep_ = false;
};

// The calls waiting for their answers, so that stopping the host can end them.
class PendingCalls {
  public:
    // False once the host is stopping: the call is answered at once instead.
    bool add(const std::shared_ptr<Call>& call);
    void remove(const std::shared_ptr<Call>& call);
    // Answers every waiting call that the program is shutting down; from then on `add` refuses.
    void fail_all();

  private:
    std::mutex mutex_;
    std::set<std::shared_ptr<Call>> calls_;
    bool closed_ = false;
};

// Carries a command's answer back to the waiting request. A command that lets go of its reply
// without answering still gets its caller an answer, never silence.
class HttpReply final : public Reply {
  public:
    HttpReply(std::string command, std::shared_ptr<Call> call);
    ~HttpReply() override;

    void ok(const nlohmann::json& value) override;
    void ok_json_text(const std::string& json_text) override;
    void err(const std::string& text) override;

  private:
    std::string command_;
    std::shared_ptr<Call> call_;
};

}  // namespace gw
