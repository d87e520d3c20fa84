#pragma once

#include <string_view>

namespace gw {

// Appends "<unix seconds> <message>\n" to poll.log in the log folder. Never fails: without a
// home folder, or when the file cannot be written, the line is lost silently.
void poll_log(std::string_view message);

}  // namespace gw
