#include "providers/token_history/token_history.hpp"

#include <initializer_list>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <string_view>
#include <unordered_set>

#include "base/clock.hpp"
#include "base/time_zone.hpp"
#include "core/paths.hpp"
#include "platform/bridge.hpp"
#include "providers/token_history/day_key.hpp"
#include "providers/token_history/log_lines.hpp"
#include "providers/token_history/log_walk.hpp"

namespace gw {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::int64_t kScanWindowMs = 691'200'000;  // eight days
// Longer lines are dropped before any parsing; session logs hold one record per line.
constexpr std::size_t kMaxLineBytes = 524'288;

const json* member(const json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    const auto found = value.find(key);
    return found == value.end() ? nullptr : &*found;
}

const json* at_path(const json& value, std::initializer_list<std::string_view> keys) {
    const json* current = &value;
    for (const std::string_view key : keys) {
        current = member(*current, key);
        if (current == nullptr) return nullptr;
    }
    return current;
}

// A token count as the logs write it: a JSON integer from 0 to 2^64-1; anything else is 0.
std::uint64_t token_count(const json* value) {
    if (value == nullptr) return 0;
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    if (value->is_number_integer() && value->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value->get<std::int64_t>());
    return 0;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

// One scan of one tool's logs: per-day sums and, for Claude Code, the messages already counted,
// which a session log may repeat within a file or across files.
class TokenLogScan {
  public:
    TokenLogScan(TokenLogTool tool, const date::time_zone& zone) : tool_(tool), zone_(zone) {}

    fs::path root(const std::string& home) const {
        return fs::path(home) / (claude() ? ".claude/projects" : ".codex/sessions");
    }

    void read_line(std::string_view line) {
        if (line.find(claude() ? R"("usage")" : R"("token_count")") == std::string_view::npos)
            return;
        const json entry = json::parse(line.begin(), line.end(), nullptr, false);
        if (entry.is_discarded()) return;
        const json* usage = at_path(entry, {"message", "usage"});
        if (claude() && usage == nullptr) return;
        const std::optional<std::string> day = day_of(entry);
        if (!day) return;
        if (claude() && already_counted(entry)) return;
        std::uint64_t& sum = days_[*day];
        sum = saturating_add(sum, claude() ? claude_tokens(*usage) : codex_tokens(entry));
    }

    json days() const {
        json payload = json::array();
        for (const auto& [date, tokens] : days_)
            payload.push_back({{"date", date}, {"tokens", tokens}});
        return payload;
    }

  private:
    bool claude() const { return tool_ == TokenLogTool::claude_code; }

    std::optional<std::string> day_of(const json& entry) const {
        const json* timestamp = member(entry, "timestamp");
        if (timestamp == nullptr || !timestamp->is_string()) return std::nullopt;
        return day_key(timestamp->get_ref<const std::string&>(), zone_);
    }

    // Records the line's message id; true when it was recorded before. A line without a usable
    // id is never taken for a repeat.
    bool already_counted(const json& entry) {
        const json* id = at_path(entry, {"message", "id"});
        if (id == nullptr || !id->is_string() || id->get_ref<const std::string&>().empty())
            return false;
        return !message_ids_.insert(id->get<std::string>()).second;
    }

    static std::uint64_t claude_tokens(const json& usage) {
        std::uint64_t sum = 0;
        for (const char* key : {"input_tokens", "output_tokens", "cache_creation_input_tokens"})
            sum = saturating_add(sum, token_count(member(usage, key)));
        return sum;
    }

    static std::uint64_t codex_tokens(const json& entry) {
        return token_count(at_path(entry, {"payload", "info", "last_token_usage", "total_tokens"}));
    }

    TokenLogTool tool_;
    const date::time_zone& zone_;
    std::map<std::string, std::uint64_t> days_;
    std::unordered_set<std::string> message_ids_;
};

}  // namespace

json token_days(TokenLogTool tool, const std::optional<std::string>& home, std::int64_t now_ms,
                const date::time_zone& zone) {
    TokenLogScan scan(tool, zone);
    if (!home) return scan.days();
    const auto read_line = [&scan](std::string_view line) { scan.read_line(line); };
    for_each_recent_log(scan.root(*home), now_ms - kScanWindowMs, [&](const fs::path& file) {
        for_each_line(file, kMaxLineBytes, read_line);
    });
    return scan.days();
}

void token_history_scan(const Clock& clock) {
    const std::optional<std::string> home = home_dir();
    const date::time_zone& zone = local_time_zone();
    emit_event("claude-tokens", token_days(TokenLogTool::claude_code, home, clock.now_ms(), zone));
    emit_event("codex-tokens", token_days(TokenLogTool::codex, home, clock.now_ms(), zone));
}

}  // namespace gw
