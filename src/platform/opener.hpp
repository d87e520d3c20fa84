#pragma once

#include <optional>
#include <string>

namespace gw {

// Opens a link with the desktop's handler for its scheme.
class Opener {
  public:
    virtual ~Opener() = default;
    // Answers the failure's text, or none when the link was handed on.
    virtual std::optional<std::string> open(const std::string& url) = 0;
};

// Only these schemes are handed to the desktop: web pages, mail and phone links. Anything else
// (a file, a custom handler) could make the desktop run something.
bool is_openable_link(const std::string& url);

// Opens links through xdg-open, with the link as its one argument (no shell).
class XdgOpener final : public Opener {
  public:
    explicit XdgOpener(std::string program = "/usr/bin/xdg-open");
    std::optional<std::string> open(const std::string& url) override;

  private:
    std::string program_;
};

}  // namespace gw
