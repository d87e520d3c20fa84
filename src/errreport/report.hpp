#pragma once

#include <string_view>

namespace gw {

// The one entry through which every subsystem reports a failure the user cannot act on: a
// short tag ("cache-write", "codex-read", ...) and the failure's text.
void report_failure(std::string_view tag, std::string_view text);

}  // namespace gw
