#include "base/files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <sstream>

#include "base/atomic_file_writer.hpp"

namespace gw {

namespace {

// As many links as the system follows in one path before it gives up with ELOOP.
constexpr int kMaxLinkHops = 40;

// The file a write of `path` replaces: `path` itself, or what the link at `path` leads to, through
// every link on the way, so that a user's link stays and what it leads to gets the content. A
// chain of links that never ends gives ELOOP in `error`.
fs::path write_target(const fs::path& path, int& error) {
    fs::path target = path;
    for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
        std::error_code not_a_link;
        const fs::path next = fs::read_symlink(target, not_a_link);
        if (not_a_link) return target;
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    error = ELOOP;
    return path;
}

constexpr std::string_view kTemporaryMark = ".tmp-";

std::string temporary_name(const fs::path& path) {
    static std::atomic<unsigned> counter = 0;
    std::ostringstream name;
    name << path.filename().string() << kTemporaryMark << ::getpid() << '-' << counter++;
    return (path.parent_path() / name.str()).string();
}

// The process id in a name made by `temporary_name`; none for any other name.
std::optional<pid_t> temporary_file_owner(std::string_view name) {
    const auto mark = name.rfind(kTemporaryMark);
    if (mark == std::string_view::npos || mark == 0) return std::nullopt;
    const std::string_view rest = name.substr(mark + kTemporaryMark.size());
    const auto dash = rest.find('-');
    const auto digits = [](std::string_view text) {
        return !text.empty() && text.size() <= 10 &&
               text.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (dash == std::string_view::npos || !digits(rest.substr(0, dash)) ||
        !digits(rest.substr(dash + 1)))
        return std::nullopt;
    const long long pid = std::stoll(std::string(rest.substr(0, dash)));
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return std::nullopt;
    return static_cast<pid_t>(pid);
}

bool process_runs(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

// Removes the temporary files in `folder` whose names start with `prefix` and whose process no
// longer runs.
void remove_stale_temporaries(const fs::path& folder, std::string_view prefix) {
    remove_files_of_ended_processes(folder,
                                    [prefix](std::string_view name) -> std::optional<pid_t> {
                                        if (!name.starts_with(prefix)) return std::nullopt;
                                        return temporary_file_owner(name);
                                    });
}

// Taken by every rename that puts a file in place and by every check-and-rename that sets one
// aside, so that the two never cross.
std::mutex& replace_lock() {
    static std::mutex lock;
    return lock;
}

FileIdentity identity_of(const struct stat& info) {
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
            static_cast<std::int64_t>(info.st_size),
            static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

std::string size_text(std::uint64_t bytes) {
    constexpr std::uint64_t kKiB = 1024;
    constexpr std::uint64_t kMiB = kKiB * kKiB;
    if (bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
    if (bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
    return std::to_string(bytes) + " bytes";
}

}  // namespace

int write_to_fd(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        content.remove_prefix(static_cast<size_t>(written));
    }
    return 0;
}

std::string os_error_text(int error_number) {
    return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) +
           ")";
}

std::string FileRead::problem() const {
    switch (outcome) {
        case Outcome::read:
            return {};
        case Outcome::missing:
            return os_error_text(ENOENT);
        case Outcome::unreadable:
            return os_error_text(error);
        case Outcome::not_a_file:
            return "not a plain file";
        case Outcome::too_large:
            return "larger than " + size_text(limit);
    }
    return {};
}

UniqueFd open_data_file(const fs::path& path, FileRead& status, std::uint64_t limit) {
    using Outcome = FileRead::Outcome;
    status = FileRead{};
    status.limit = limit;
    // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat info {};
    if (!fd) {
        const int error = errno;
        status.outcome = Outcome::unreadable;
        status.error = error;
        // Not even the folder exists, or what should be one is not.
        const bool missing = error == ENOENT || error == ENOTDIR;
        if (missing) status.outcome = Outcome::missing;
        // A socket cannot be opened at all.
        if (!missing && ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) &&
            !S_ISDIR(info.st_mode)) {
            status.outcome = Outcome::not_a_file;
            status.identity = identity_of(info);
        }
        return {};
    }
    if (::fstat(fd.get(), &info) != 0 || S_ISDIR(info.st_mode)) {
        status.outcome = Outcome::unreadable;
        status.error = S_ISDIR(info.st_mode) ? EISDIR : errno;
        return {};
    }
    status.identity = identity_of(info);
    if (!S_ISREG(info.st_mode)) {
        status.outcome = Outcome::not_a_file;
        return {};
    }
    if (static_cast<std::uint64_t>(info.st_size) > limit) {
        status.outcome = Outcome::too_large;
        return {};
    }
    status.outcome = Outcome::read;
    return fd;
}

// Reads to the end, past the size the file had when it was opened (files under /proc give 0),
// but never more than one byte past the limit.
FileRead read_data_file(const fs::path& path, std::uint64_t limit) {
    FileRead status;
    const UniqueFd fd = open_data_file(path, status, limit);
    if (!fd) return status;
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(status.identity.size));
    char chunk[64 * 1024];
    for (;;) {
        const std::uint64_t left = limit - bytes.size();
        const std::size_t want =
            left < sizeof chunk ? static_cast<std::size_t>(left) + 1 : sizeof chunk;
        const ssize_t got = ::read(fd.get(), chunk, want);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            status.outcome = FileRead::Outcome::unreadable;
            status.error = errno;
            return status;
        }
        if (got == 0) break;
        bytes.append(chunk, static_cast<std::size_t>(got));
        if (bytes.size() > limit) {
            status.outcome = FileRead::Outcome::too_large;
            return status;
        }
    }
    status.bytes = std::move(bytes);
    return status;
}

std::optional<std::string> read_file(const fs::path& path) {
    FileRead read = read_data_file(path);
    if (!read.read_whole()) return std::nullopt;
    return std::move(read.bytes);
}

SetAside set_aside(const fs::path& path, const FileIdentity& seen, fs::path& kept_as, int& error) {
    // Behind a link, what it leads to is moved aside in its own folder: the link is the user's
    // and stays, so that the next write reaches their folder again.
    const fs::path target = write_target(path, error);
    if (error != 0) return SetAside::failed;
    const std::lock_guard hold(replace_lock());
    struct stat info {};
    if (::stat(target.c_str(), &info) != 0 || identity_of(info) != seen)
        return SetAside::replaced_meanwhile;
    kept_as = target.string() + ".bad";
    if (::rename(target.c_str(), kept_as.c_str()) != 0) {
        error = errno;
        return SetAside::failed;
    }
    return SetAside::moved;
}

FileError create_private_dirs(const fs::path& dir) {
    if (dir.empty()) return std::nullopt;
    std::error_code error;
    if (fs::is_directory(dir, error)) return std::nullopt;
    if (const FileError parent = create_private_dirs(dir.parent_path())) return parent;
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return os_error_text(errno);
    return std::nullopt;
}

FileError make_private_folder(const fs::path& folder) {
    if (const FileError parent = create_private_dirs(folder.parent_path())) return parent;
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return os_error_text(errno);
    const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        const int error = errno;
        struct stat link {};
        if (::lstat(folder.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
            return std::string("a symbolic link stands in its place");
        if (error == ENOTDIR) return std::string("not a folder");
        return os_error_text(error);
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) return os_error_text(errno);
    if (status.st_uid != ::geteuid()) return std::string("it belongs to another user");
    if ((status.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0) return os_error_text(errno);
    return std::nullopt;
}

FileError write_file_atomic(const fs::path& path, std::string_view content) {
    AtomicFileWriter writer(path);
    writer.write(content);
    return writer.commit();
}

AtomicFileWriter::AtomicFileWriter(const fs::path& path)
    : given_(path), path_(write_target(path, failure_)), temporary_(temporary_name(path_)) {
    if (failure_ != 0) return;
    // Start-up clears the data folder of what killed writes left; beside a file kept elsewhere,
    // each write of that file clears its own.
    if (through_link())
        remove_stale_temporaries(path_.parent_path(),
                                 path_.filename().string() + std::string(kTemporaryMark));
    fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ < 0) failure_ = errno;
}

AtomicFileWriter::~AtomicFileWriter() {
    if (fd_ < 0) return;
    ::close(fd_);
    ::unlink(temporary_.c_str());
}

bool AtomicFileWriter::write(std::string_view bytes) {
    if (failure_ == 0) failure_ = write_to_fd(fd_, bytes);
    return failure_ == 0;
}

bool AtomicFileWriter::through_link() const {
    return path_ != given_;
}

FileError AtomicFileWriter::ready_to_replace() const {
    struct stat target {};
    if (::lstat(path_.c_str(), &target) != 0) {
        if (errno != ENOENT) return os_error_text(errno);
        // Where the link leads, a file set aside as unusable hands on the mode the user gave it.
        struct stat kept {};
        const std::string aside = path_.string() + ".bad";
        if (!through_link() || ::lstat(aside.c_str(), &kept) != 0 || !S_ISREG(kept.st_mode))
            return std::nullopt;
        return keep_mode(kept);
    }
    // A link to a device node is how a user masks a file: what is there is theirs to keep.
    if (!S_ISREG(target.st_mode)) {
        const std::string name = given_.filename().string();
        return (through_link() ? name + " leads to " + path_.string() + ", which" : name) +
               " is not a plain file; it is left as it is";
    }
    // The user's own file, kept elsewhere, keeps the mode they gave it.
    return through_link() ? keep_mode(target) : std::nullopt;
}

FileError AtomicFileWriter::keep_mode(const struct stat& file) const {
    if (::chmod(temporary_.c_str(), file.st_mode & 07777) != 0) return os_error_text(errno);
    return std::nullopt;
}

FileError AtomicFileWriter::commit() {
    if (fd_ < 0) return os_error_text(failure_);
    int failure = failure_;
    if (failure == 0 && ::fsync(fd_) != 0) failure = errno;
    if (::close(fd_) != 0 && failure == 0) failure = errno;
    fd_ = -1;
    FileError refused = failure != 0 ? FileError(os_error_text(failure)) : std::nullopt;
    if (!refused) {
        const std::lock_guard hold(replace_lock());
        refused = ready_to_replace();
        if (!refused && ::rename(temporary_.c_str(), path_.c_str()) != 0)
            refused = os_error_text(errno);
    }
    if (refused) ::unlink(temporary_.c_str());
    return refused;
}

void remove_stale_temporary_files(const fs::path& folder) {
    remove_stale_temporaries(folder, "");
}

namespace {

// Removes the entries of `folder` that `removable` takes and whose process no longer runs.
void remove_of_ended_processes(
    const fs::path& folder, const std::function<std::optional<pid_t>(std::string_view)>& owner_of,
    const std::function<bool(const fs::directory_entry&)>& removable) {
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const auto owner = owner_of(it->path().filename().string());
        if (!owner || process_runs(*owner) || !removable(*it)) continue;
        std::error_code ignored;
        fs::remove_all(it->path(), ignored);
    }
}

}  // namespace

void remove_files_of_ended_processes(
    const fs::path& folder, const std::function<std::optional<pid_t>(std::string_view)>& owner_of) {
    remove_of_ended_processes(folder, owner_of, [](const fs::directory_entry& entry) {
        std::error_code ignored;
        return entry.is_regular_file(ignored);
    });
}

void remove_folders_of_ended_processes(
    const fs::path& folder, const std::function<std::optional<pid_t>(std::string_view)>& owner_of) {
    remove_of_ended_processes(folder, owner_of, [](const fs::directory_entry& entry) {
        std::error_code ignored;
        return entry.is_directory(ignored) && !entry.is_symlink(ignored);
    });
}

FileError append_file(const fs::path& path, std::string_view content) {
    const UniqueFd fd(::open(
        path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600));
    if (!fd) return os_error_text(errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return os_error_text(errno);
    if (!S_ISREG(info.st_mode)) return "not a plain file";
    if (const int failure = write_to_fd(fd.get(), content); failure != 0)
        return os_error_text(failure);
    return std::nullopt;
}

}  // namespace gw
