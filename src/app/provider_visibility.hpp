#pragma once

#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <variant>

#include "sources/source_defs.hpp"
#include "sources/visibility.hpp"

namespace gw {

// Stores how the user wants `source` shown: its entry under "providers" in settings.json, and
// for Grok also the older top-level boolean "grok". Every other key is kept; a file that is not
// a JSON object starts over from an empty one. The file is rewritten whole as compact JSON with
// sorted keys. Answers the new "providers" object, or the file-system error text.
std::variant<nlohmann::json, std::string> store_provider_visibility(
    const std::filesystem::path& data_dir, const SourceDef& source, Visibility visibility);

}  // namespace gw
