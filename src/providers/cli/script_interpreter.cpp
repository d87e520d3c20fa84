#include "providers/cli/script_interpreter.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <limits>
#include <vector>

#include "base/files.hpp"

namespace gw {

namespace {

// The system reads no more of a "#!" line than this.
constexpr std::size_t kFirstLineBytes = 256;

std::vector<std::string_view> words_of(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\r";
    std::vector<std::string_view> words;
    for (auto start = text.find_first_not_of(kBlanks); start != std::string_view::npos;
         start = text.find_first_not_of(kBlanks, start)) {
        const auto end = std::min(text.find_first_of(kBlanks, start), text.size());
        words.push_back(text.substr(start, end - start));
        start = end;
    }
    return words;
}

bool names_env(std::string_view program) {
    const auto slash = program.rfind('/');
    return program.substr(slash == std::string_view::npos ? 0 : slash + 1) == "env";
}

}  // namespace

std::optional<std::string> shebang_interpreter(std::string_view first_line) {
    if (!first_line.starts_with("#!")) return std::nullopt;
    const auto words = words_of(first_line.substr(2));
    if (words.empty()) return std::nullopt;
    if (!names_env(words.front())) return std::string(words.front());
    // env runs the first word that is neither one of its options ("-S" only splits the rest of
    // the line into words, as it already is here) nor a NAME=value it sets.
    for (auto word = words.begin() + 1; word != words.end(); ++word) {
        if (word->starts_with('-') || word->find('=') != std::string_view::npos) continue;
        return std::string(*word);
    }
    return std::nullopt;
}

std::optional<std::string> script_interpreter(const std::filesystem::path& path) {
    // Only a plain file is opened, and never waited on: a FIFO where a tool is looked for would
    // hold up every refresh.
    FileRead status;
    const UniqueFd fd = open_data_file(path, status, std::numeric_limits<std::uint64_t>::max());
    if (!fd) return std::nullopt;
    std::array<char, kFirstLineBytes> head{};
    ssize_t got = 0;
    do {
        got = ::pread(fd.get(), head.data(), head.size(), 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return std::nullopt;
    const std::string_view read(head.data(), static_cast<std::size_t>(got));
    const auto end = read.find('\n');
    if (end == std::string_view::npos && read.size() == head.size()) return std::nullopt;
    return shebang_interpreter(read.substr(0, end));
}

}  // namespace gw
