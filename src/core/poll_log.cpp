/*
 * Turns a message into one time-stamped line and appends it, creating the log folder first; the
 * results of both file calls are dropped.
 */
#include "core/poll_log.hpp"

#include <string>

#include "base/clock.hpp"
#include "base/files.hpp"
#include "core/paths.hpp"

namespace gw {

void poll_log(std::string_view message) {
    const auto dir = log_dir();
    if (!dir) return;
    create_private_dirs(*dir);
    // Integer division drops the fraction: 1999 ms gives 1.
    std::string line = std::to_string(system_clock().now_ms() / 1000);
    line += ' ';
    line += message;
    line += '\n';
    append_file(*dir / "poll.log", line);
}

}  // namespace gw
