/*
 * Calls the refresh commands by name through the dispatcher and checks the answers against the
 * engine's snapshots. The call helper hands dispatch_command a RecordedReply and blocks until it
 * is filled, so the snapshots are looked at only after the command has answered. The commands must
 * be registered first, and the snapshot counts build on the calls before them.
 */
#include "refresh/refresh_commands.hpp"

#include <gtest/gtest.h>

#include "app/dispatcher.hpp"
#include "engine_harness.hpp"
#include "platform/bridge.hpp"

namespace gw {
namespace {

using nlohmann::json;

class RecordedReply final : public Reply {
  public:
    void ok(const json& value) override { answer_->set(value); }
    void ok_json_text(const std::string& json_text) override {
        answer_->set(json::parse(json_text));
    }
    void err(const std::string& text) override { answer_->set(json{{"err", text}}); }
    json wait() const {
        // The limit turns a command that never answers into a failed test instead of a hang.
        auto answer = answer_->wait_for(system_clock(), std::chrono::seconds(20));
        EXPECT_TRUE(answer) << "the command never answered";
        return answer.value_or(json("no answer"));
    }

  private:
    std::shared_ptr<Completion<json>> answer_ = Completion<json>::make();
};

json call(const std::string& name, const json& args) {
    auto reply = std::make_shared<RecordedReply>();
    EXPECT_TRUE(dispatch_command(name, args, reply));
    return reply->wait();
}

TEST(RefreshCommands, EachRunsARefreshAndAnswersNullWhenItHasEnded) {
    test::EngineHarness h;
    register_refresh_commands(*h.engine);

    EXPECT_EQ(call("ready", json::object()), nullptr);
    EXPECT_EQ(h.snapshots().size(), 1u);

    EXPECT_EQ(call("demo_set", {{"on", true}}), nullptr);
    EXPECT_TRUE(h.snapshots().back()["demo"]);

    // Text is not accepted for the switch. The count stays at 2: one run from ready, one from
    // switching demo on.
    const json refused = call("demo_set", {{"on", "yes"}});
    ASSERT_TRUE(refused.contains("err"));
    EXPECT_NE(refused["err"].get<std::string>().find("on"), std::string::npos);
    EXPECT_EQ(h.snapshots().size(), 2u) << "a refused call runs nothing";

    EXPECT_EQ(call("demo_set", {{"on", false}}), nullptr);
    EXPECT_FALSE(h.snapshots().back()["demo"]);
    // Taken just before the refresh, so that exactly one more read is demanded whatever the
    // earlier runs did.
    const int grok_reads = h.reads_of(SourceId::grok);

    EXPECT_EQ(call("refresh", json::object()), nullptr);
    EXPECT_EQ(h.reads_of(SourceId::grok), grok_reads + 1) << "refresh forces Grok";
    EXPECT_TRUE(h.engine->claude_read_request());
    h.wait_for_reads_to_end();
}

}  // namespace
}  // namespace gw
