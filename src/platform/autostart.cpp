/*
 * Turns start at login on and off by writing or removing one desktop entry file, and keeps no
 * state beyond that file. Each query reads the file again, so changes made by the user or the
 * desktop are seen. Enabling builds the whole entry anew from the program's path, which must first
 * pass the quoting for its Exec line.
 */
#include "platform/autostart.hpp"

#include <sstream>

#include "base/files.hpp"

namespace gw {

namespace {

// Either line turns the entry off although its file exists.
bool entry_hidden(const std::string& content) {
    std::istringstream lines(content);
    std::string line;
    while (std::getline(lines, line))
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return true;
    return false;
}

}  // namespace

std::optional<std::string> desktop_exec_value(const std::string& program) {
    std::string value = "\"";
    for (const char c : program) {
        // Without the cast, bytes of UTF-8 characters would be negative where `char` is signed,
        // and such paths would be refused as control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
        // The entry's string escapes apply before its quoting rule, so a reserved character
        // takes two backslashes and a backslash itself four.
        if (c == '\\')
            value += "\\\\\\\\";
        else if (c == '"' || c == '`' || c == '$')
            value += std::string("\\\\") + c;
        else if (c == '%')
            value += "%%";
        else
            value += c;
    }
    return value + "\"";
}

std::filesystem::path this_program_path() {
    std::error_code error;
    // The link is read, not followed further, and a failure gives the empty path that `enable`
    // refuses.
    const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

XdgAutostart::XdgAutostart(std::filesystem::path entry, std::filesystem::path program,
                           std::string name)
    : entry_(std::move(entry)), program_(std::move(program)), name_(std::move(name)) {}

std::optional<std::string> XdgAutostart::enable() {
    if (program_.empty() || !program_.is_absolute()) return "the program's own path is not known";
    const auto exec = desktop_exec_value(program_.string());
    if (!exec) return "the program's path cannot be written into an autostart entry";
    if (auto error = create_private_dirs(entry_.parent_path())) return error;
    const std::string content = "[Desktop Entry]\nType=Application\nName=" + name_ +
                                "\nExec=" + *exec + "\nTerminal=false\nNoDisplay=true\n";
    // Replaces an existing entry as a whole, so a line that hid it is gone and the entry counts as
    // on.
    return write_file_atomic(entry_, content);
}

std::optional<std::string> XdgAutostart::disable() {
    // Checked before the removal, which would delete the user's mask.
    if (masked()) return std::nullopt;
    std::error_code error;
    // Removing a file that is not there is no error, so disabling twice succeeds both times.
    std::filesystem::remove(entry_, error);
    if (error) return os_error_text(error.value());
    return std::nullopt;
}

LaunchAtLogin::State XdgAutostart::state() const {
    const FileRead read = read_data_file(entry_);
    switch (read.outcome) {
        case FileRead::Outcome::read:
            return {.enabled = !entry_hidden(read.bytes)};
        case FileRead::Outcome::missing:
        // A mask or a missing file is a plain "off", while the cases below cannot tell and answer
        // an error.
        case FileRead::Outcome::not_a_file:
            return {};
        case FileRead::Outcome::unreadable:
        case FileRead::Outcome::too_large:
            break;
    }
    return {.error = read.problem()};
}

bool XdgAutostart::masked() const {
    std::error_code error;
    // Follows links, so a link to /dev/null is seen as a device. A link to nothing counts as not
    // existing, hence not as masked.
    const auto status = std::filesystem::status(entry_, error);
    return std::filesystem::exists(status) && !std::filesystem::is_regular_file(status) &&
           !std::filesystem::is_directory(status);
}

}  // namespace gw
