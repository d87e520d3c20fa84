#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace gw {

// The pieces of a colon-separated list such as PATH or XDG_CURRENT_DESKTOP, in order; an empty
// piece stays (in PATH it stands for the current folder, as the shell reads it).
std::vector<std::string> colon_list(std::string_view list);

}  // namespace gw
