#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/files.hpp"

namespace gw {

// The settings text to hand to readers; never fails. Missing or blank (Unicode white space
// only): "{}". A file that does not parse, is too large or too deeply nested to be read safely,
// or is not a plain file, is moved to settings.json.bad, noted in poll.log, and read as "{}";
// one that cannot be read is noted in poll.log and read as "{}". Otherwise the decoded text
// unchanged (leading U+FEFF and surrounding white space included).
std::string settings_load(const std::filesystem::path& data_dir);

// Replaces settings.json with `text`, creating the data folder. A settings.json that exists but
// cannot be read is never replaced: the answer says why.
FileError settings_store(const std::filesystem::path& data_dir, std::string_view text);

// One boolean setting: false only when settings.json is an object holding the literal false
// under `key`; true in every other case.
bool settings_flag(const std::filesystem::path& data_dir, std::string_view key);

}  // namespace gw
