#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>

namespace gw {

// Readable bytes that follow every line handed over, so that a parser reading ahead in blocks
// may read past the line's end without leaving the memory it was given.
inline constexpr std::size_t kLinePadding = 64;

// Calls `on_line` with each line of the regular file at `path` (links followed), its line end
// ("\n" or "\r\n") removed. A line longer than `max_line` bytes is dropped without ever being
// held whole, so a huge line costs no more memory than a long one. A file that cannot be
// opened, or is not a regular file (a folder, a pipe, a device), gives no lines; a read error
// ends the file, keeping the lines read before it. Each line is followed by `kLinePadding`
// readable bytes (of no meaning).
void for_each_line(const std::filesystem::path& path, std::size_t max_line,
                   const std::function<void(std::string_view)>& on_line);

}  // namespace gw
