#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace gw {

// The GitHub application client id built into the program, when it is a valid one.
std::optional<std::string> github_client_id();

// `raw` trimmed of white space, accepted when it is 1 to 64 ASCII letters, digits, ".", "_"
// or "-".
std::optional<std::string> valid_github_client_id(std::string_view raw);

}  // namespace gw
