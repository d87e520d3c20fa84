#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "refresh/source_state.hpp"

namespace gw {

// How the engine reports a failure the user cannot act on (a tag and a text).
using FailureReporter = std::function<void(std::string_view tag, std::string_view text)>;

// A reading as a run shows it: the raw reading, the error text and the age in seconds.
struct ShownReading {
    std::optional<nlohmann::json> reading;
    std::optional<std::string> error;
    std::optional<std::int64_t> age_s;
};

// The data folder's "last-<id>.json" for a source or an account id.
std::filesystem::path last_cache_path(const std::filesystem::path& data_dir, std::string_view id);

// Writes {"at":now,"data":reading} whole; a failure is reported as "cache-write" and changes
// nothing else (the reading is used all the same).
void write_cache_file(const std::filesystem::path& path, const nlohmann::json& reading,
                      std::int64_t now_ms, const FailureReporter& report);

// A cache file's time and reading, when it is an object whose "at" is an integer that fits a
// signed 64-bit value and which has a "data" member; none otherwise.
struct CachedReading {
    std::int64_t at = 0;
    nlohmann::json data;
};
std::optional<CachedReading> read_cache_file(const std::filesystem::path& path);

// The reading of a source kept in a cache file: a fresh reading is written to the file and shown
// with no age; without one the file's reading is shown with its age. A file dated more than a
// minute in the future is ignored.
ShownReading cached_source_read(const std::filesystem::path& path,
                                std::optional<nlohmann::json> fresh, std::int64_t now_ms,
                                const FailureReporter& report);

// The error text of a source's last fresh read result, kept for the runs that get none.
struct LastErrorText {
    std::mutex mutex;
    std::optional<std::string> text;
};

// Takes the run's fresh result of a source, leaving the entry empty. With one, it replaces the
// kept error text and is shown as fresh; without one, the kept error text is shown.
struct TakenResult {
    std::optional<nlohmann::json> reading;
    std::optional<std::string> error;
    bool fresh = false;
};
TakenResult take_source_result(std::optional<SourceResult>& fresh_entry, LastErrorText& last_error);

// A scheduled source's last good reading with its error and age in whole seconds (never below
// 0). `stamp_age` writes the age into the copy's "ageSeconds" member.
ShownReading last_good_reading(GuardedSourceState& guarded, std::int64_t now_ms, bool stamp_age);

}  // namespace gw
