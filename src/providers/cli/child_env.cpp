#include "providers/cli/child_env.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/process.hpp"
#include "base/utf8.hpp"
#include "core/paths.hpp"
#include "providers/cli/script_interpreter.hpp"
#include "providers/detect/find_executable.hpp"
#include "providers/detect/finders.hpp"

namespace gw {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPassedVariables[] = {
    "HOME", "USER", "LOGNAME", "TMPDIR", "LANG", "__CF_USER_TEXT_ENCODING",
};
constexpr const char* kFixedFolders[] = {
    "/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin",
};

void copy_variable(ChildCommand& command, const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value != nullptr && is_valid_utf8(value)) command.set_env(name, value);
}

// The fixed PATH of a tool run, in order: the home folder's .local/bin, then the system's.
std::vector<std::string> fixed_path_folders() {
    std::vector<std::string> folders = {home_dir().value_or("") + "/.local/bin"};
    folders.insert(folders.end(), std::begin(kFixedFolders), std::end(kFixedFolders));
    return folders;
}

std::string joined_path(const std::vector<std::string>& folders) {
    std::string path;
    for (const std::string& folder : folders)
        path += (path.empty() ? "" : ":") + folder;
    return path;
}

// The folder of the interpreter that the tool's first line names. A bare name is what env looks
// up on PATH; it is looked for beside the tool, then where the finders look for tools, then in
// the fixed folders, never on this program's own PATH.
std::optional<fs::path> interpreter_folder(const fs::path& tool,
                                           const std::vector<std::string>& fixed) {
    const auto interpreter = script_interpreter(tool);
    if (!interpreter) return std::nullopt;
    if (interpreter->find('/') != std::string::npos) return fs::path(*interpreter).parent_path();
    std::vector<fs::path> searched = {tool.parent_path()};
    for (const std::string& folder : tool_candidate_folders())
        searched.emplace_back(folder);
    searched.insert(searched.end(), fixed.begin(), fixed.end());
    for (const fs::path& folder : searched)
        if (is_file(folder / *interpreter)) return folder;
    return std::nullopt;
}

// The fixed folders, after the tool's own folder and its interpreter's when those are not among
// them: an absolute folder whose name a PATH can hold.
std::vector<std::string> tool_path_folders(const fs::path& tool) {
    const std::vector<std::string> fixed = fixed_path_folders();
    std::vector<std::string> folders;
    const auto add = [&](const std::optional<fs::path>& folder) {
        if (!folder || !folder->is_absolute()) return;
        const std::string text = folder->lexically_normal().string();
        if (text.find(':') != std::string::npos || std::ranges::count(folders, text) > 0 ||
            std::ranges::count(fixed, text) > 0)
            return;
        folders.push_back(text);
    };
    add(tool.parent_path());
    add(interpreter_folder(tool, fixed));
    folders.insert(folders.end(), fixed.begin(), fixed.end());
    return folders;
}

}  // namespace

void apply_child_env(ChildCommand& command, std::optional<std::string_view> extra) {
    command.clear_env = true;
    command.env.clear();
    for (const char* name : kPassedVariables)
        copy_variable(command, name);
    command.set_env("PATH", joined_path(fixed_path_folders()));
    if (extra) copy_variable(command, std::string(*extra));
}

void apply_tool_env(ChildCommand& command, const std::string& tool,
                    std::optional<std::string_view> extra) {
    apply_child_env(command, extra);
    command.set_env("PATH", joined_path(tool_path_folders(tool)));
}

}  // namespace gw
