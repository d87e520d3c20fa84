#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace gw {

// Whether the program starts when the user logs in.
class LaunchAtLogin {
  public:
    virtual ~LaunchAtLogin() = default;
    // Each answers the failure's text, or none on success.
    virtual std::optional<std::string> enable() = 0;
    virtual std::optional<std::string> disable() = 0;
    // Whether it is on, or the failure's text when that cannot be told.
    struct State {
        bool enabled = false;
        std::optional<std::string> error{};
    };
    virtual State state() const = 0;
};

// An XDG autostart entry: <config home>/autostart/<application id>.desktop, starting this
// program with no arguments. The entry is there and not hidden exactly while it is on. An entry
// masked by the user (a link to /dev/null, or any other file that is not a plain one) is off and
// stays as it is: enabling it answers why it cannot be, disabling it has nothing to do.
class XdgAutostart final : public LaunchAtLogin {
  public:
    // `program` is the absolute path the entry starts; `name` is shown for it.
    XdgAutostart(std::filesystem::path entry, std::filesystem::path program, std::string name);

    std::optional<std::string> enable() override;
    std::optional<std::string> disable() override;
    State state() const override;

    const std::filesystem::path& entry() const { return entry_; }

  private:
    bool masked() const;

    std::filesystem::path entry_;
    std::filesystem::path program_;
    std::string name_;
};

// The running program's own path; empty when it cannot be told.
std::filesystem::path this_program_path();

// The Exec value of a desktop entry that runs `program` with no arguments: quoted, with the
// characters the entry format reserves escaped. None when the path cannot be written there.
std::optional<std::string> desktop_exec_value(const std::string& program);

}  // namespace gw
