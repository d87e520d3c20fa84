#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace gw {

// Opens a link with the desktop's handler for its scheme, or a local file or application with
// the desktop's handler for its type.
class Opener {
  public:
    virtual ~Opener() = default;
    // Answers the failure's text, or none when the link was handed on.
    virtual std::optional<std::string> open(const std::string& url) = 0;
    // The same for a path the program chose itself (never one taken from a page).
    virtual std::optional<std::string> open_path(const std::filesystem::path& path) = 0;
};

// Only these schemes are handed to the desktop: web pages, mail and phone links. Anything else
// (a file, a custom handler) could make the desktop run something.
bool is_openable_link(const std::string& url);

// Opens links and paths through xdg-open, with the target as its one argument (no shell).
class XdgOpener final : public Opener {
  public:
    explicit XdgOpener(std::string program = "/usr/bin/xdg-open");
    std::optional<std::string> open(const std::string& url) override;
    std::optional<std::string> open_path(const std::filesystem::path& path) override;

  private:
    // `what` names the target in the failure's text ("the link").
    std::optional<std::string> hand_over(const std::string& target, std::string_view what);

    std::string program_;
};

}  // namespace gw
