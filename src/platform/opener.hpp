#pragma once

#include <filesystem>
#include <functional>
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

// Opens links and paths through xdg-open, with the target as its one argument (no shell). It
// answers once xdg-open has started and never waits for it: xdg-open may wait as long as the
// browser it starts runs. A failure xdg-open ends with later goes to `failed`, on a worker.
// Without a desktop session there is nothing to open in, and every target is refused.
class XdgOpener final : public Opener {
  public:
    using Failed = std::function<void(const std::string& failure)>;
    // `program` is xdg-open's path; when empty, xdg-open is looked up on PATH at each opening.
    explicit XdgOpener(Failed failed = {}, std::string program = {});
    std::optional<std::string> open(const std::string& url) override;
    std::optional<std::string> open_path(const std::filesystem::path& path) override;

  private:
    // `what` names the target in the failure's text ("the link").
    std::optional<std::string> hand_over(const std::string& target, const std::string& what);

    Failed failed_;
    std::string program_;
};

}  // namespace gw
