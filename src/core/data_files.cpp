#include "core/data_files.hpp"

#include <map>
#include <mutex>
#include <string>

#include "core/poll_log.hpp"

namespace gw {

namespace {

using Outcome = FileRead::Outcome;

std::string name_of(const std::filesystem::path& path) {
    return path.filename().string();
}

// A link is the user's way to keep the file elsewhere, or to mask it (a link to /dev/null).
bool is_link(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_symlink(std::filesystem::symlink_status(path, error));
}

// Says in poll.log that the file was kept as `kept_as` (by default <name>.bad beside it), or why
// it could not be, with `why` after "was not readable" when given.
void log_set_aside(const std::filesystem::path& path, const std::string& why,
                   const FileError& failure, const std::filesystem::path& kept_as = {}) {
    const std::string name = name_of(path);
    const std::string kept = kept_as.empty() || kept_as.parent_path() == path.parent_path()
                                 ? name + ".bad"
                                 : kept_as.string();
    const std::string said = name + " was not readable" + (why.empty() ? "" : " (" + why + ")");
    poll_log(failure ? said + "; it could not be kept as " + kept + ": " + *failure
                     : said + "; kept as " + kept);
}

// Moves the file aside and says so in poll.log.
void set_aside_logged(const std::filesystem::path& path, const FileIdentity& seen,
                      const std::string& why) {
    int error = 0;
    std::filesystem::path kept_as;
    switch (set_aside(path, seen, kept_as, error)) {
        case SetAside::moved:
            log_set_aside(path, why, std::nullopt, kept_as);
            break;
        case SetAside::failed:
            log_set_aside(path, why, os_error_text(error), kept_as);
            break;
        case SetAside::replaced_meanwhile:
            break;  // a new file is there; its own reader judges it
    }
}

// Notes a file that cannot be read once while it stays so: every reader meets it, again and
// again, and the log would say nothing else.
void note_unreadable(const std::filesystem::path& path, const FileRead& status) {
    static std::mutex mutex;
    static std::map<std::filesystem::path, std::string> noted;
    const std::lock_guard hold(mutex);
    if (status.outcome != Outcome::unreadable) {
        noted.erase(path);
        return;
    }
    const std::string said = *unreadable_error(path, status);
    auto& last = noted[path];
    if (last == said) return;
    last = said;
    poll_log(said);
}

}  // namespace

FileRead load_data_file(const std::filesystem::path& path, std::uint64_t limit) {
    FileRead read = read_data_file(path, limit);
    note_unreadable(path, read);
    set_aside_unusable(path, read);
    return read;
}

std::optional<std::string> load_data_text(const std::filesystem::path& path, std::uint64_t limit) {
    FileRead read = load_data_file(path, limit);
    if (!read.read_whole()) return std::nullopt;
    return std::move(read.bytes);
}

void set_aside_unusable(const std::filesystem::path& path, const FileRead& status) {
    // A masked file holds nothing to keep: it reads as no file, and no write replaces it.
    const bool masked = status.outcome == Outcome::not_a_file && is_link(path);
    if ((status.outcome == Outcome::not_a_file && !masked) || status.outcome == Outcome::too_large)
        set_aside_logged(path, status.identity, status.problem());
}

void set_aside_damaged(const std::filesystem::path& path, const FileRead& read) {
    if (!read.read_whole()) return;
    if (!is_link(path)) {
        set_aside_logged(path, read.identity, "");
        return;
    }
    // The link stays, leading to the user's file, so every later read meets the same damaged
    // bytes again: they are copied aside and logged once, until the file changes.
    static std::mutex mutex;
    static std::map<std::filesystem::path, FileIdentity> kept;
    const std::lock_guard hold(mutex);
    auto& last = kept[path];
    if (last == read.identity) return;
    last = read.identity;
    const std::filesystem::path aside = path.string() + ".bad";
    // A copy that an earlier run made already holds them.
    const FileRead earlier = read_data_file(aside);
    if (earlier.read_whole() && earlier.bytes == read.bytes) return;
    log_set_aside(path, "", write_file_atomic(aside, read.bytes));
}

FileError unreadable_error(const std::filesystem::path& path, const FileRead& status) {
    if (status.outcome != Outcome::unreadable) return std::nullopt;
    return name_of(path) + " cannot be read: " + status.problem();
}

}  // namespace gw
