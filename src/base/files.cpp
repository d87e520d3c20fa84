#include "base/files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include "base/atomic_file_writer.hpp"

namespace gw {

namespace {

// Writes all of `content` to `fd`; answers 0 or the errno of the failure.
int write_all(int fd, std::string_view content) {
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

std::string temporary_name(const fs::path& path) {
    static std::atomic<unsigned> counter = 0;
    std::ostringstream name;
    name << path.filename().string() << ".tmp-" << ::getpid() << '-' << counter++;
    return (path.parent_path() / name.str()).string();
}

constexpr std::string_view kTemporaryMark = ".tmp-";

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

}  // namespace

std::string os_error_text(int error_number) {
    return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) +
           ")";
}

std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) return std::nullopt;
    // A folder opens on Linux but reads nothing; it is not a file.
    std::error_code error;
    if (fs::is_directory(path, error)) return std::nullopt;
    return std::move(content).str();
}

FileError create_private_dirs(const fs::path& dir) {
    if (dir.empty()) return std::nullopt;
    std::error_code error;
    if (fs::is_directory(dir, error)) return std::nullopt;
    if (const FileError parent = create_private_dirs(dir.parent_path())) return parent;
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return os_error_text(errno);
    return std::nullopt;
}

FileError write_file_atomic(const fs::path& path, std::string_view content) {
    AtomicFileWriter writer(path);
    writer.write(content);
    return writer.commit();
}

AtomicFileWriter::AtomicFileWriter(const fs::path& path)
    : path_(path), temporary_(temporary_name(path)) {
    fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ < 0) failure_ = errno;
}

AtomicFileWriter::~AtomicFileWriter() {
    if (fd_ < 0) return;
    ::close(fd_);
    ::unlink(temporary_.c_str());
}

bool AtomicFileWriter::write(std::string_view bytes) {
    if (failure_ == 0) failure_ = write_all(fd_, bytes);
    return failure_ == 0;
}

FileError AtomicFileWriter::commit() {
    if (fd_ < 0) return os_error_text(failure_);
    int failure = failure_;
    if (failure == 0 && ::fsync(fd_) != 0) failure = errno;
    if (::close(fd_) != 0 && failure == 0) failure = errno;
    fd_ = -1;
    if (failure == 0 && ::rename(temporary_.c_str(), path_.c_str()) != 0) failure = errno;
    if (failure != 0) {
        ::unlink(temporary_.c_str());
        failure_ = failure;
        return os_error_text(failure);
    }
    return std::nullopt;
}

void remove_stale_temporary_files(const fs::path& folder) {
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const auto owner = temporary_file_owner(it->path().filename().string());
        if (!owner || process_runs(*owner)) continue;
        std::error_code ignored;
        if (it->is_regular_file(ignored)) fs::remove(it->path(), ignored);
    }
}

FileError append_file(const fs::path& path, std::string_view content) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return os_error_text(errno);
    const int failure = write_all(fd, content);
    ::close(fd);
    if (failure != 0) return os_error_text(failure);
    return std::nullopt;
}

}  // namespace gw
