#include "providers/token_history/token_history.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <memory_resource>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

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
// Reading is bound by memory and disk well before this many cores.
constexpr unsigned kMaxScanThreads = 8;

using DaySums = std::map<std::string, std::uint64_t>;

void add_tokens(DaySums& days, const std::string& day, std::uint64_t tokens) {
    std::uint64_t& sum = days[day];
    sum = tokens > std::numeric_limits<std::uint64_t>::max() - sum
              ? std::numeric_limits<std::uint64_t>::max()
              : sum + tokens;
}

// Where a line lies in the order of a scan that reads the files one by one: the file's place in
// the walk, then the line's place in the file.
struct LinePlace {
    std::size_t file = 0;
    std::uint64_t line = 0;
    auto operator<=>(const LinePlace&) const = default;
};

// Claude Code counts a message once, at the first line in the walk's order that carries its id
// (a session log may repeat a message within a file and across files). Threads read files out of
// that order, so each offers every line with an id, and the earliest line of each id stays.
class FirstSightings {
  public:
    void offer(std::string_view id, LinePlace place, std::string day, std::uint64_t tokens) {
        Shard& shard = shards_[std::hash<std::string_view>{}(id) % shards_.size()];
        const std::lock_guard lock(shard.lock);
        const auto found = shard.by_id.find(id);
        if (found == shard.by_id.end()) {
            shard.by_id.emplace(id, Sighting{place, std::move(day), tokens});
        } else if (place < found->second.place) {
            found->second = Sighting{place, std::move(day), tokens};
        }
    }

    // Once every thread has finished.
    void add_to(DaySums& days) const {
        for (const Shard& shard : shards_) {
            for (const auto& [id, sighting] : shard.by_id)
                add_tokens(days, sighting.day, sighting.tokens);
        }
    }

  private:
    struct Sighting {
        LinePlace place;
        std::string day;
        std::uint64_t tokens;
    };
    struct IdHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view id) const {
            return std::hash<std::string_view>{}(id);
        }
    };
    // Ids are only ever added, so each shard takes its memory in growing blocks and gives it
    // back at once: one allocation per id cost more than the parsing.
    struct Shard {
        std::mutex lock;
        std::pmr::monotonic_buffer_resource memory;
        std::pmr::unordered_map<std::pmr::string, Sighting, IdHash, std::equal_to<>> by_id{&memory};
    };
    std::array<Shard, 64> shards_;
};

// One thread's share of a scan: the files it reads, its own parser, day keys and sums.
class LogFileScanner {
  public:
    LogFileScanner(TokenLogTool tool, const TimeZone& zone, FirstSightings& sightings)
        : tool_(tool), reader_(tool), day_keys_(zone), sightings_(sightings) {}

    void scan(const fs::path& file, std::size_t file_place) {
        LinePlace place{file_place, 0};
        for_each_line(file, kMaxLineBytes, [&](std::string_view line) {
            ++place.line;
            read_line(line, place);
        });
    }

    DaySums& days() { return days_; }

  private:
    bool claude() const { return tool_ == TokenLogTool::claude_code; }

    void read_line(std::string_view line, LinePlace place) {
        if (::memmem(line.data(), line.size(), marker_.data(), marker_.size()) == nullptr) return;
        const std::optional<TokenLine> entry = reader_.read(line);
        if (!entry || !entry->timestamp) return;
        std::optional<std::string> day = day_keys_(*entry->timestamp);
        if (!day) return;
        if (claude() && !entry->message_id.empty()) {
            sightings_.offer(entry->message_id, place, std::move(*day), entry->tokens);
        } else {
            add_tokens(days_, *day, entry->tokens);
        }
    }

    TokenLogTool tool_;
    // Searched with memmem: the library's search of a text for a first character that JSON
    // writes every few bytes ('"') costs more than all the parsing.
    std::string_view marker_ = claude() ? R"("usage")" : R"("token_count")";
    TokenLineReader reader_;
    DayKeys day_keys_;
    FirstSightings& sightings_;
    DaySums days_;
};

unsigned scan_threads(std::size_t files) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<unsigned>(std::min<std::size_t>(files, std::min(cores, kMaxScanThreads)));
}

DaySums scan_files(TokenLogTool tool, const std::vector<fs::path>& files, const TimeZone& zone) {
    FirstSightings sightings;
    std::vector<DaySums> parts(scan_threads(files.size()));
    std::atomic<std::size_t> next{0};
    std::mutex failure_lock;
    std::exception_ptr failure;
    {
        std::vector<std::jthread> threads;
        for (DaySums& part : parts) {
            threads.emplace_back([&] {
                try {
                    LogFileScanner scanner(tool, zone, sightings);
                    for (std::size_t i = next++; i < files.size(); i = next++)
                        scanner.scan(files[i], i);
                    part = std::move(scanner.days());
                } catch (...) {
                    const std::lock_guard lock(failure_lock);
                    if (!failure) failure = std::current_exception();
                }
            });
        }
    }
    if (failure) std::rethrow_exception(failure);
    DaySums days;
    for (const DaySums& part : parts) {
        for (const auto& [day, tokens] : part)
            add_tokens(days, day, tokens);
    }
    sightings.add_to(days);
    return days;
}

fs::path log_root(TokenLogTool tool, const std::string& home) {
    return fs::path(home) /
           (tool == TokenLogTool::claude_code ? ".claude/projects" : ".codex/sessions");
}

}  // namespace

json token_days(TokenLogTool tool, const std::optional<std::string>& home, std::int64_t now_ms,
                const TimeZone& zone) {
    DaySums days;
    if (home) {
        std::vector<fs::path> files;
        for_each_recent_log(log_root(tool, *home), now_ms - kScanWindowMs,
                            [&files](const fs::path& file) { files.push_back(file); });
        days = scan_files(tool, files, zone);
    }
    json payload = json::array();
    for (const auto& [date, tokens] : days)
        payload.push_back({{"date", date}, {"tokens", tokens}});
    return payload;
}

void token_history_scan(const Clock& clock) {
    const std::optional<std::string> home = home_dir();
    const TimeZone zone = local_time_zone();
    emit_event("claude-tokens", token_days(TokenLogTool::claude_code, home, clock.now_ms(), zone));
    emit_event("codex-tokens", token_days(TokenLogTool::codex, home, clock.now_ms(), zone));
}

}  // namespace gw
