#pragma once

#include <string_view>

namespace gw {

// Whether a tool's error text says that it is not signed in ("authentication required", "not
// logged in", "log in required" or "login required", "not signed in"), in any letter case.
bool matches_not_signed_in(std::string_view text);

}  // namespace gw
