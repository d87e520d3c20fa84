#pragma once

#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <variant>

namespace gw {

// What the update commands act on: the program file, and how the program starts afresh
// (answers whether the restart is under way).
struct UpdateEnvironment {
    std::filesystem::path executable;
    std::function<bool(const std::filesystem::path&)> restart;
};

// The environment of the running program: its own file, executed afresh once the running
// program has gone through its exit handling.
UpdateEnvironment running_program();

// check_update: {"current", "latest", "newer"} (plus "noBuild": true when a newer release has
// no build for this machine), or an error text; failures other than a missing build are
// reported under "update-check".
std::variant<nlohmann::json, std::string> check_update();

// install_update: downloads, verifies and installs the offered release, then restarts (none when
// the restart is under way); answers an error text when anything stops it ("no update" when nothing
// newer is offered), and download, signature and install failures are reported under
// "update-install". One install runs at a time.
std::optional<std::string> install_update(const UpdateEnvironment& environment);

// Binds check_update and install_update.
void register_update_commands(UpdateEnvironment environment = running_program());

}  // namespace gw
