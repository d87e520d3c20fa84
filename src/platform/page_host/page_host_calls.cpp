/*
 * Carries a command's answer to the connection that asked for it and may be suspended meanwhile.
 * HttpReply turns a result into JSON text and settles its Call; answer_or_sleep hands that answer
 * over or suspends the connection, and settle resumes it. The Call's mutex orders the two sides.
 * Sleepers counts the suspended connections, and PendingCalls answers those still waiting when the
 * host stops.
 */
#include "platform/page_host/page_host_calls.hpp"

#include <microhttpd.h>

#include <nlohmann/json.hpp>
#include <utility>

#include "base/json_text.hpp"
#include "platform/page_host/page_host_streams.hpp"

namespace gw {

std::string ok_answer(const nlohmann::json& value) {
    return json_text(nlohmann::json{{"ok", value}});
}

std::string err_answer(std::string_view text) {
    return json_text(nlohmann::json{{"err", text}});
}

// The caller that takes the count from 1 to 0 notifies. It locks the mutex first, so a waiter that
// has just read a nonzero count is already waiting when the notice comes.
void Tally::remove() {
    if (count_.fetch_sub(1) == 1) {
        std::lock_guard lock(mutex_);
        none_.notify_all();
    }
}

void Tally::wait_none(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    none_.wait_for(lock, limit, [this] { return count_.load() == 0; });
}

void Sleepers::sleep(MHD_Connection* connection) {
    asleep_.add();
    MHD_suspend_connection(connection);
}

Call::Call(MHD_Connection* connection, Sleepers& sleepers)
    : connection_(connection), sleepers_(sleepers) {}

void Call::answer(std::string text) {
    settle(CallAnswer{std::move(text), nullptr});
}

void Call::answer(std::unique_ptr<TextAnswer> body) {
    settle(CallAnswer{{}, std::move(body)});
}

std::optional<CallAnswer> Call::answer_or_sleep() {
    std::lock_guard lock(mutex_);
    if (asleep_) {
        asleep_ = false;
        sleepers_.woke();
    }
    if (answer_) return std::exchange(answer_, CallAnswer{});
    if (answered_) return std::nullopt;
    // Set and suspended under the lock that settle takes, so a resume cannot come before its
    // suspension.
    asleep_ = true;
    sleepers_.sleep(connection_);
    return std::nullopt;
}

void Call::ended() {
    std::lock_guard lock(mutex_);
    if (asleep_) {
        // With the flag cleared, a later settle no longer touches the connection.
        asleep_ = false;
        sleepers_.woke();
    }
}

void Call::settle(CallAnswer answer) {
    std::lock_guard lock(mutex_);
    if (answered_) return;
    answered_ = true;
    answer_ = std::move(answer);
    // The flag stays set: answer_or_sleep or ended clears it and lowers the count once the
    // connection is back.
    if (asleep_) MHD_resume_connection(connection_);
}

bool PendingCalls::add(const std::shared_ptr<Call>& call) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    calls_.insert(call);
    return true;
}

void PendingCalls::remove(const std::shared_ptr<Call>& call) {
    std::lock_guard lock(mutex_);
    calls_.erase(call);
}

void PendingCalls::fail_all() {
    std::set<std::shared_ptr<Call>> calls;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        // Swapped out so that the calls are answered without holding this lock, while the local
        // set keeps them alive.
        calls.swap(calls_);
    }
    for (const auto& call : calls)
        call->answer(err_answer("the program is shutting down"));
}

HttpReply::HttpReply(std::string command, std::shared_ptr<Call> call)
    : command_(std::move(command)), call_(std::move(call)) {}

HttpReply::~HttpReply() {
    call_->answer(err_answer(command_text(command_) + " ended without an answer"));
}

void HttpReply::ok(const nlohmann::json& value) {
    call_->answer(ok_answer(value));
}

// The text goes in unparsed, so it must be valid JSON: [1,2] becomes {"ok":[1,2]}.
void HttpReply::ok_json_text(const std::string& json_text) {
    call_->answer("{\"ok\":" + json_text + "}");
}

void HttpReply::err(const std::string& text) {
    call_->answer(err_answer(text));
}

}  // namespace gw
