#pragma once

#include <optional>
#include <string_view>

namespace gw {

// The one entry through which every subsystem reports a failure the user cannot act on: a
// short tag ("cache-write", "codex-read", ...) and the failure's text; the pages' script errors
// also pass a stack and where they happened. Never fails and never waits for the upload; does
// nothing before setup has filled the report context, while reports are switched off, for
// failures of the user's network, sign-in or plan, for repeats within the run and beyond 20
// reports a UTC day.
void report_failure(std::string_view tag, std::string_view text, std::string_view stack = {},
                    std::optional<std::string_view> where = std::nullopt);

}  // namespace gw
