/*
 * Redirects HOME for the whole process, so the object must exist before the code under test works
 * out its folders. data_dir and poll_log ask the program's own path functions, while read and
 * write work directly under the temporary folder.
 */
#include "temp_home.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/paths.hpp"

namespace gw::test {

TempHome::TempHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "gw-home-XXXXXX").string();
    // mkdtemp writes the chosen name over the six X, so it needs a string it may change.
    path_ = ::mkdtemp(pattern.data());
    if (const char* home = std::getenv("HOME")) saved_home_ = home;
    ::setenv("HOME", path_.c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_STATE_HOME");
    ::unsetenv("XDG_CONFIG_HOME");
}

TempHome::~TempHome() {
    if (saved_home_) {
        ::setenv("HOME", saved_home_->c_str(), 1);
    } else {
        ::unsetenv("HOME");
    }
    std::error_code ignored;
    // A test may have taken rights away from the folder; without them its content could not be
    // listed and removed. Errors are dropped because this runs in a destructor.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempHome::data_dir() const {
    return app_data_dir();
}

std::filesystem::path TempHome::poll_log() const {
    return *log_dir() / "poll.log";
}

void TempHome::write(const std::filesystem::path& relative, const std::string& content) const {
    const auto file = path_ / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
}

std::optional<std::string> TempHome::read(const std::filesystem::path& relative) const {
    std::ifstream in(path_ / relative, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

}  // namespace gw::test
