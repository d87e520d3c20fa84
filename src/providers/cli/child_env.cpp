#include "providers/cli/child_env.hpp"

#include <cstdlib>
#include <string>

#include "base/process.hpp"
#include "base/utf8.hpp"
#include "core/paths.hpp"

namespace gw {

namespace {

constexpr const char* kPassedVariables[] = {
    "HOME", "USER", "LOGNAME", "TMPDIR", "LANG", "__CF_USER_TEXT_ENCODING",
};
constexpr std::string_view kFixedPath =
    "/.local/bin:/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";

void copy_variable(ChildCommand& command, const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value != nullptr && is_valid_utf8(value)) command.set_env(name, value);
}

}  // namespace

void apply_child_env(ChildCommand& command, std::optional<std::string_view> extra) {
    command.clear_env = true;
    command.env.clear();
    for (const char* name : kPassedVariables)
        copy_variable(command, name);
    command.set_env("PATH", home_dir().value_or("") + std::string(kFixedPath));
    if (extra) copy_variable(command, std::string(*extra));
}

}  // namespace gw
