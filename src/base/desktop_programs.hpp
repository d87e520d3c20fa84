#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace gw {

// The first executable file named `program` in the folders of `search_path` (a PATH value).
// Relative folders are skipped: the answer must not depend on where the program was started.
std::optional<std::string> find_program(std::string_view program, std::string_view search_path);

// Whether `current_desktops` (an XDG_CURRENT_DESKTOP value, such as "ubuntu:GNOME") names
// `desktop`, in any letter case.
bool names_desktop(std::string_view current_desktops, std::string_view desktop);

}  // namespace gw
