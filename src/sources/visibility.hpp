#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

namespace gw {

// How the user wants a source shown.
enum class Visibility : std::uint8_t { automatic = 0, show = 1, hide = 2 };

// "auto", "show" or "hide".
std::string_view visibility_text(Visibility visibility);

// Exactly "auto", "show" or "hide", byte for byte; anything else gives none.
std::optional<Visibility> visibility_parse(std::string_view text);

// settings.json as one JSON value (every leading U+FEFF dropped); JSON null when it does not
// parse. Read once per refresh and handed to every visibility lookup of the run.
nlohmann::json read_settings_value(const std::filesystem::path& data_dir);

// The visibility the settings give source `id`: its entry under "providers" when that is a
// known word; for Grok the older top-level boolean "grok" (false hides); otherwise automatic.
Visibility source_visibility(const nlohmann::json& settings, std::string_view id);

}  // namespace gw
