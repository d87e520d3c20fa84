#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>

namespace gw {

struct StartSources;

// The `autostart_state` answer: which tools can be started now (`offers`), when the scheduler
// will next start something (`next`) or remind of Antigravity (`nextRemind`), how many starts
// the interval allows a day (`perDay`), the last run (`last`) and `now`, all times in ms. An
// estimate of what the scheduler will do: it claims nothing and changes nothing.
nlohmann::json autostart_view(const StartSources& sources, const std::filesystem::path& data_dir,
                              std::int64_t now_ms);

}  // namespace gw
