// What the Codex app-server writes: each line read as a JSON-RPC answer, the rate-limit answer's
// result or error text, the account answer's fields, and the result made into the Codex reading.
#include <nlohmann/json.hpp>
#include <string_view>
#include <variant>

#include "fuzz_input.hpp"
#include "providers/codex/codex_rpc.hpp"
#include "refresh/normalise.hpp"

namespace {

// The reader drops any line longer than 4 MiB, and the whole exchange ends within seconds: a
// longer output reaches nothing new and only slows the search.
constexpr std::size_t kMaxOutputBytes = 4 << 20;

void read_answer(std::string_view line) {
    constexpr double kNowMs = 1'797'328'800'000.0;
    auto answer = gw::codex_answer_parse(line);
    if (!answer) return;
    auto& [id, message] = *answer;
    (void)gw::codex_account_of(message);
    const auto rate_limits = gw::codex_rate_limits_of(message);
    if (const auto* result = std::get_if<nlohmann::json>(&rate_limits)) {
        (void)result->dump();
        (void)gw::reading_from_raw("x", kNowMs, *result);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = gw::fuzz::input_text(data, size, kMaxOutputBytes);
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto feed = rest.find('\n');
        std::string_view line = rest.substr(0, feed);
        if (line.ends_with('\r')) line.remove_suffix(1);
        read_answer(line);
        rest = feed == std::string_view::npos ? std::string_view() : rest.substr(feed + 1);
    }
    return 0;
}
