#include "base/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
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

FileError append_file(const fs::path& path, std::string_view content) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return os_error_text(errno);
    const int failure = write_all(fd, content);
    ::close(fd);
    if (failure != 0) return os_error_text(failure);
    return std::nullopt;
}

}  // namespace gw
