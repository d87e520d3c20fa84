#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "providers/token_history/token_line.hpp"

namespace gw {

class Clock;
class TimeZone;

// The tokens `tool` used per calendar day of `zone`, as the pages receive them: an array of
// {"date", "tokens"} in ascending date order, read from the tool's logs under `home` that
// changed in the eight days before `now_ms`. A day whose lines counted no tokens is listed with
// 0; without a home folder or any logs the array is empty. Nothing is reported: a folder, file
// or line that cannot be read is left out. The files are read by several threads at once; the
// result is the one that reading them one by one in the walk's order gives.
nlohmann::json token_days(TokenLogTool tool, const std::optional<std::string>& home,
                          std::int64_t now_ms, const TimeZone& zone);

// Reads both tools' logs under the home folder and emits "claude-tokens", then "codex-tokens",
// to the pages. It only waits on the file system; the refresh starts it as a task of its own.
void token_history_scan(const Clock& clock);

}  // namespace gw
