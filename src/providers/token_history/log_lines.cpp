#include "providers/token_history/log_lines.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

namespace gw {

namespace {

constexpr std::size_t kReadBuffer = 262'144;

using LineHandler = std::function<void(std::string_view)>;

// Cuts a stream of chunks into lines, holding at most one line (plus its "\r") at a time.
class LineSplitter {
  public:
    LineSplitter(std::size_t max_line, const LineHandler& on_line)
        : max_line_(max_line), on_line_(on_line) {}

    void feed(std::string_view chunk) {
        for (;;) {
            const std::size_t end = chunk.find('\n');
            if (end == std::string_view::npos) return append(chunk);
            // A line that lies whole in the chunk is handed over where it lies, without a copy.
            std::string_view line = chunk.substr(0, end);
            if (!line_.empty() || too_long_) {
                append(line);
                line = line_;
            }
            if (line.ends_with('\r')) line.remove_suffix(1);
            deliver(line);
            chunk.remove_prefix(end + 1);
        }
    }

    // The last line of a file that does not end with a line feed.
    void finish() {
        if (!line_.empty() || too_long_) deliver(line_);
    }

  private:
    void append(std::string_view piece) {
        if (too_long_) return;
        // One byte of room beyond the limit for the "\r" of a "\r\n" line end.
        if (line_.size() + piece.size() > max_line_ + 1) {
            too_long_ = true;
            line_.clear();
            return;
        }
        if (line_.capacity() < line_.size() + piece.size() + kLinePadding)
            line_.reserve(
                std::max(2 * line_.capacity(), line_.size() + piece.size() + kLinePadding));
        line_.append(piece);
    }

    void deliver(std::string_view line) {
        if (!too_long_ && line.size() <= max_line_) on_line_(line);
        line_.clear();
        too_long_ = false;
    }

    std::size_t max_line_;
    const LineHandler& on_line_;
    std::string line_;
    bool too_long_ = false;
};

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

bool is_regular_file(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

void for_each_line(const std::filesystem::path& path, std::size_t max_line,
                   const LineHandler& on_line) {
    // Opened without blocking, so that a pipe named like a log cannot stall the caller.
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0 || !is_regular_file(file.get())) return;
    LineSplitter splitter(max_line, on_line);
    std::vector<char> buffer(kReadBuffer + kLinePadding);
    for (;;) {
        const ssize_t count = ::read(file.get(), buffer.data(), kReadBuffer);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return;
        if (count == 0) break;
        splitter.feed({buffer.data(), static_cast<std::size_t>(count)});
    }
    splitter.finish();
}

}  // namespace gw
