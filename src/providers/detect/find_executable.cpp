/*
 * Looks for a program at fixed paths first and then along PATH, with the small path helpers that
 * the finders share. A fixed candidate only has to exist, while a PATH match must be a regular
 * file.
 */
#include "providers/detect/find_executable.hpp"

#include <cstdlib>

#include "base/colon_list.hpp"
#include "base/utf8.hpp"
#include "core/paths.hpp"

namespace gw {

namespace fs = std::filesystem;

std::string path_text(const fs::path& path) {
    return utf8_lossy(path.native());
}

std::string home_candidate(std::string_view suffix) {
    return home_dir().value_or("") + std::string(suffix);
}

bool is_file(const fs::path& path) {
    std::error_code error;
    // The error-code overload answers false for a path that cannot be examined, where the other
    // would throw.
    return fs::is_regular_file(path, error);
}

bool path_exists(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

std::optional<std::string> find_executable(const std::vector<std::string>& candidates,
                                           const std::vector<std::string>& names) {
    for (const std::string& candidate : candidates) {
        if (path_exists(candidate)) return path_text(candidate);
    }
    const char* path = std::getenv("PATH");
    // getenv gives null when PATH is unset, and `colon_list` must not be handed that.
    if (names.empty() || path == nullptr) return std::nullopt;
    for (const std::string& directory : colon_list(path)) {
        for (const std::string& name : names) {
            const fs::path joined = fs::path(directory) / name;
            if (is_file(joined)) return path_text(joined);
        }
    }
    return std::nullopt;
}

}  // namespace gw
