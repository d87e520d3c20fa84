#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/files.hpp"
#include "platform/streamed_text.hpp"

namespace gw {

// The most of history.jsonl that is ever read or written at once: the newest part of the file,
// from a line's start. The page keeps 90 days (about 240 MB at 37 cells); this holds a year.
inline constexpr std::uint64_t kHistoryTextLimit = std::uint64_t{1} << 30;

// The history's text to read in pieces: the whole file, or its newest `limit` bytes from the
// first line that starts within them. None when it cannot be read or is not a plain file.
std::unique_ptr<TextSource> open_history_text(const std::filesystem::path& file,
                                              std::uint64_t limit = kHistoryTextLimit);

// The same text read whole; "" when it cannot be read or is not valid UTF-8.
std::string read_history_text(const std::filesystem::path& file);

// Replaces the history with `text`; a history.jsonl that exists but cannot be read is never
// replaced: the answer says why.
FileError history_replace_text(const std::filesystem::path& file, std::string_view text);

// history_read and history_replace as the page host streams them, from and to history.jsonl
// in the data folder (which history_replace does not create).
StreamedCommands history_streamed_commands();

}  // namespace gw
