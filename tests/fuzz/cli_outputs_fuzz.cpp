// What the tool CLIs print: Claude Code's usage report, Kiro's usage text, a Grok JSON-RPC
// line and the GitHub CLI's answer. Each is read into a reading or an error text.
#include <date/tz.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "base/time_zone.hpp"
#include "fuzz_input.hpp"
#include "providers/claude/claude_usage.hpp"
#include "providers/cli/cli_run.hpp"
#include "providers/copilot/gh_api.hpp"
#include "providers/grok/grok_rpc.hpp"
#include "providers/kiro/kiro_usage.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [which, text] = gw::fuzz::choice_of(data, size, 4);
    constexpr std::int64_t kNowMs = 1'797'328'800'000;
    switch (which) {
        case 0: {
            const std::chrono::system_clock::time_point now{std::chrono::milliseconds(kNowMs)};
            (void)gw::claude_usage_from_report(text, now, *date::locate_zone("UTC"));
            break;
        }
        case 1:
            (void)gw::kiro_usage_parse(text, kNowMs);
            break;
        case 2:
            if (const auto answer = gw::grok_answer_to(text, 1)) (void)answer->dump();
            break;
        default:
            (void)gw::gh_answer_parse(gw::CliOutput{text, "", 0});
            break;
    }
    return 0;
}
