#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace gw::test {

// Points HOME at a fresh temporary folder (and clears the XDG folder variables) for the life of
// the object, so a test never touches the real user's files; removes the folder afterwards.
class TempHome {
  public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The data folder and poll.log as the program computes them under this home.
    std::filesystem::path data_dir() const;
    std::filesystem::path poll_log() const;

    // Writes `content` to `relative` under the home folder, creating its folders.
    void write(const std::filesystem::path& relative, const std::string& content) const;
    // The file's content, or nothing when it does not exist.
    std::optional<std::string> read(const std::filesystem::path& relative) const;

  private:
    std::filesystem::path path_;
    std::optional<std::string> saved_home_;
};

}  // namespace gw::test
