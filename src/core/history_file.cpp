#include "core/history_file.hpp"

#include <unistd.h>

#include <cerrno>
#include <limits>
#include <string_view>

#include "base/atomic_file_writer.hpp"
#include "base/utf8.hpp"
#include "core/data_files.hpp"
#include "core/paths.hpp"

namespace gw {

namespace {

constexpr std::size_t kScanBytes = 64 << 10;
// The history is read from its newest part, however large it has grown.
constexpr std::uint64_t kNoSizeLimit = std::numeric_limits<std::uint64_t>::max();

std::filesystem::path history_path() {
    return app_data_dir() / "history.jsonl";
}

// A range of an open file, read with pread so that readers share nothing. Lines appended after
// it was opened lie beyond the range; a replaced file is still read as it was, through its
// descriptor.
class FileRange final : public TextSource {
  public:
    FileRange(int fd, std::uint64_t start, std::uint64_t size)
        : fd_(fd), start_(start), size_(size) {}
    ~FileRange() override { ::close(fd_); }
    FileRange(const FileRange&) = delete;
    FileRange& operator=(const FileRange&) = delete;

    std::uint64_t size() const override { return size_; }

    std::size_t read_at(std::uint64_t offset, char* into, std::size_t room) override {
        for (;;) {
            const ssize_t got = ::pread(fd_, into, room, static_cast<off_t>(start_ + offset));
            if (got >= 0) return static_cast<std::size_t>(got);
            if (errno != EINTR) return 0;
        }
    }

  private:
    int fd_;
    std::uint64_t start_;
    std::uint64_t size_;
};

// The offset just after the first line break at or after `from`; `end` when there is none.
std::uint64_t next_line_start(int fd, std::uint64_t from, std::uint64_t end) {
    std::string block(kScanBytes, '\0');
    while (from < end) {
        const ssize_t got = ::pread(fd, block.data(), block.size(), static_cast<off_t>(from));
        if (got <= 0) return end;
        const std::size_t at =
            std::string_view(block.data(), static_cast<std::size_t>(got)).find('\n');
        if (at != std::string_view::npos) return from + at + 1;
        from += static_cast<std::uint64_t>(got);
    }
    return end;
}

// Why the history must not be replaced: the file there holds points that cannot be read.
FileError history_unreadable(const std::filesystem::path& file) {
    FileRead status;
    open_data_file(file, status, kNoSizeLimit);
    return unreadable_error(file, status);
}

// Streams the page's "text" argument into a new history.jsonl, put in place only when whole.
class HistorySink final : public TextSink {
  public:
    explicit HistorySink(const std::filesystem::path& file) : file_(file), writer_(file) {}
    bool write(std::string_view bytes) override { return writer_.write(bytes); }
    std::optional<std::string> finish() override {
        if (auto error = history_unreadable(file_)) return error;
        return writer_.commit();
    }

  private:
    std::filesystem::path file_;
    AtomicFileWriter writer_;
};

}  // namespace

std::unique_ptr<TextSource> open_history_text(const std::filesystem::path& file,
                                              std::uint64_t limit) {
    FileRead status;
    UniqueFd fd = open_data_file(file, status, kNoSizeLimit);
    // A FIFO or the like holds no history, but would stop every append.
    set_aside_unusable(file, status);
    if (!fd) return nullptr;
    const auto end = static_cast<std::uint64_t>(status.identity.size);
    // The line that the limit cuts through is left out whole.
    const std::uint64_t start = end > limit ? next_line_start(fd.get(), end - limit - 1, end) : 0;
    return std::make_unique<FileRange>(fd.release(), start, end - start);
}

std::string read_history_text(const std::filesystem::path& file) {
    auto source = open_history_text(file);
    if (!source) return {};
    std::string text(static_cast<std::size_t>(source->size()), '\0');
    std::size_t filled = 0;
    while (filled < text.size()) {
        const std::size_t got = source->read_at(filled, text.data() + filled, text.size() - filled);
        if (got == 0) return {};
        filled += got;
    }
    return is_valid_utf8(text) ? text : std::string();
}

FileError history_replace_text(const std::filesystem::path& file, std::string_view text) {
    if (auto error = history_unreadable(file)) return error;
    return write_file_atomic(file, text);
}

StreamedCommands history_streamed_commands() {
    StreamedCommands commands;
    commands.reads.emplace("history_read", [] { return open_history_text(history_path()); });
    commands.writes.emplace("history_replace", []() -> std::unique_ptr<TextSink> {
        return std::make_unique<HistorySink>(history_path());
    });
    commands.text_limit = kHistoryTextLimit;
    return commands;
}

}  // namespace gw
