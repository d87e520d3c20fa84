#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

namespace gw {

// Calls `on_file` with every entry under `root`, at any depth, whose name has the extension
// "jsonl" (exactly, case-sensitive) and whose own modification time (a link's own, not its
// target's) is not before `cutoff_ms` (milliseconds since the epoch). Links to folders are
// followed (a project kept elsewhere), and links to logs too; each folder and each log is met
// once however many links lead to it, so links cannot loop. Folders and entries that cannot be
// read are passed over.
void for_each_recent_log(const std::filesystem::path& root, std::int64_t cutoff_ms,
                         const std::function<void(const std::filesystem::path&)>& on_file);

}  // namespace gw
