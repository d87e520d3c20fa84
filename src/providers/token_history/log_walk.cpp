/*
 * Walks a folder tree and hands each recent log file to a callback while the walk is still going
 * on. Folders wait on a stack instead of in recursive calls, and a set of device and inode numbers
 * keeps a folder or log from being taken twice.
 */
#include "providers/token_history/log_walk.hpp"

#include <sys/stat.h>

#include <chrono>
#include <set>
#include <utility>
#include <vector>

namespace gw {

namespace fs = std::filesystem;

namespace {

bool modified_since(const fs::path& path, std::int64_t cutoff_ms) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return false;
    const std::chrono::milliseconds cutoff{cutoff_ms};
    // Rounding down keeps the nanosecond part from going negative, as in a file time: -1 ms
    // becomes second -1 plus 999000000 ns. The pairs then compare in time order.
    const auto cutoff_s = std::chrono::floor<std::chrono::seconds>(cutoff);
    const std::chrono::nanoseconds cutoff_ns = cutoff - cutoff_s;
    const std::pair<std::int64_t, std::int64_t> modified{info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
    return modified >= std::pair<std::int64_t, std::int64_t>{cutoff_s.count(), cutoff_ns.count()};
}

}  // namespace

void for_each_recent_log(const fs::path& root, std::int64_t cutoff_ms,
                         const std::function<void(const fs::path&)>& on_file) {
    // Each folder and each log is read once, however many links lead to it: no log counts
    // twice, and a link back up the tree ends there.
    std::set<std::pair<dev_t, ino_t>> visited;
    // Looks through links to the target and records it as a side effect, so call it only for what
    // will be used.
    const auto first_visit = [&visited](const fs::path& path) {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 && visited.emplace(info.st_dev, info.st_ino).second;
    };
    std::vector<fs::path> folders{root};
    while (!folders.empty()) {
        const fs::path folder = std::move(folders.back());
        folders.pop_back();
        if (!first_visit(folder)) continue;
        std::error_code error;
        for (fs::directory_iterator it(folder, error), end; !error && it != end;
             it.increment(error)) {
            const fs::directory_entry& entry = *it;
            std::error_code status_error;
            const fs::file_status status = entry.status(status_error);
            if (status_error) continue;
            if (fs::is_directory(status)) {
                // Whether the folder was met before is checked when it is taken off the stack.
                folders.push_back(entry.path());
            } else if (entry.path().extension() == ".jsonl" &&
                       modified_since(entry.path(), cutoff_ms) && first_visit(entry.path())) {
                on_file(entry.path());
            }
        }
    }
}

}  // namespace gw
