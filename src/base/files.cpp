#include "base/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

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
    const std::string temporary = temporary_name(path);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return os_error_text(errno);
    int failure = write_all(fd, content);
    if (failure == 0 && ::fsync(fd) != 0) failure = errno;
    if (::close(fd) != 0 && failure == 0) failure = errno;
    if (failure == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) failure = errno;
    if (failure != 0) {
        ::unlink(temporary.c_str());
        return os_error_text(failure);
    }
    return std::nullopt;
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
