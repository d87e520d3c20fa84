#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "accounts/accounts_file.hpp"
#include "engine_harness.hpp"
#include "fake_tools.hpp"

namespace gw {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::EngineHarness;
using test::FakeTools;

// Counts the reads that run at once and remembers the most that ever did.
class OverlapRecorder {
  public:
    template <typename Read>
    auto during(const std::string& name, Read read) {
        {
            std::lock_guard lock(mutex_);
            most_ = std::max(most_, ++running_);
            names_.push_back(name);
        }
        // Long enough that reads which were free to overlap would.
        std::this_thread::sleep_for(20ms);
        auto result = read();
        std::lock_guard lock(mutex_);
        --running_;
        return result;
    }
    int most() const {
        std::lock_guard lock(mutex_);
        return most_;
    }
    std::vector<std::string> names() const {
        std::lock_guard lock(mutex_);
        return names_;
    }

  private:
    mutable std::mutex mutex_;
    int running_ = 0;
    int most_ = 0;
    std::vector<std::string> names_;
};

TEST(ReadPermit, ClaudeCodeGrokCopilotAndKiroNeverReadAtOnce) {
    OverlapRecorder permit_holders;
    FakeTools tools;
    const auto usage = tools.usage;
    tools.usage = [&](const std::string& folder) {
        return permit_holders.during("claude " + folder, [&] { return usage(folder); });
    };
    EngineHarness h;
    h.tools = tools.readers();
    ASSERT_FALSE(accounts_save(h.home.data_dir(),
                               {{"claude-2", AccountTool::claude, 0, "a@example.com", "pro"},
                                {"codex-2", AccountTool::codex, 0, "c@example.com", "plus"}}));
    h.read_source = [&](SourceId id, const std::optional<std::string>&) -> ReadOutcome {
        const std::string name(source_def(id).id);
        const auto read = [&] { return ReadOutcome(json{{"source", name}}); };
        return source_def(id).shared_permit ? permit_holders.during(name, read) : read();
    };

    h.engine->refresh_all();
    h.wait_for_tasks_to_end();

    auto names = permit_holders.names();
    std::ranges::sort(names);
    const std::string account = (h.home.data_dir() / "accounts/claude-2").string();
    EXPECT_EQ(names, (std::vector<std::string>{"claude CLAUDE_CONFIG_DIR=" + account,
                                               "claude default", "copilot", "grok", "kiro"}));
    EXPECT_EQ(permit_holders.most(), 1);
}

// Reads that wait for the permit past their wait limits are left running; when they end they
// store their outcomes and request the run that shows them.
TEST(ReadPermit, ReadsHeldUpPastTheirWaitLimitsFinishLaterAndRequestARun) {
    FakeTools tools;
    EngineHarness h;
    h.tools = tools.readers();
    std::optional<PermitHold> held(std::in_place, h.engine->read_permit());

    std::thread run([&] { h.engine->refresh_all(); });
    // The clock is moved past the held reads' wait limits only once the free read has ended.
    h.wait_for_read_of(SourceId::jetbrains);
    const json first = h.advance_until_snapshot(1, 1'000ms);
    run.join();
    for (SourceId id : {SourceId::grok, SourceId::copilot, SourceId::kiro}) {
        EXPECT_TRUE(EngineHarness::card(first, id)["reading"].is_null()) << source_def(id).id;
        EXPECT_TRUE(h.engine->pending_slot(id).in_flight) << source_def(id).id;
    }
    EXPECT_TRUE(first["claude"].is_null());
    EXPECT_EQ(EngineHarness::card(first, SourceId::jetbrains)["state"], "ok")
        << "a read without the permit is not held up";

    held.reset();
    h.wait_for_tasks_to_end();
    const json last = h.snapshots().back();
    for (SourceId id : {SourceId::grok, SourceId::copilot, SourceId::kiro})
        EXPECT_EQ(EngineHarness::card(last, id)["state"], "ok") << source_def(id).id;
    EXPECT_EQ(last["claude"]["fiveHour"]["used_percentage"], 12.0);
}

}  // namespace
}  // namespace gw
