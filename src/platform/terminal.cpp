#include "platform/terminal.hpp"

#include <chrono>
#include <memory>

#include "base/clock.hpp"
#include "base/files.hpp"
#include "base/process.hpp"
#include "base/task.hpp"
#include "base/utf8.hpp"

namespace gw {

namespace {

// A terminal window stays open as long as the user needs it; its process is kept (and reaped)
// by a task of its own rather than waited for.
constexpr std::chrono::hours kTerminalKeep{24};

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

bool plain_word(const std::string& text) {
    if (text.empty()) return false;
    for (const unsigned char c : text)
        if (!(std::isalnum(c) && c < 0x80) && c != '-') return false;
    return true;
}

}  // namespace

std::string terminal_command_line(const std::string& program, const std::vector<std::string>& args,
                                  const TerminalEnv& env) {
    std::string line;
    if (env) line = "/usr/bin/env " + env->first + "=" + quoted(utf8_lossy(env->second)) + " ";
    line += quoted(program);
    for (const std::string& arg : args)
        line += " " + (plain_word(arg) ? arg : quoted(arg));
    return line;
}

std::optional<std::string> run_in_terminal(const std::string& program,
                                           const std::vector<std::string>& args,
                                           const TerminalEnv& env, const std::string& emulator) {
    ChildCommand command;
    command.program = emulator;
    command.args = {"-e", "/bin/sh", "-c", terminal_command_line(program, args, env)};
    command.stdout_stream = ChildStream::null_device;
    command.stderr_stream = ChildStream::null_device;
    int error = 0;
    auto child = ChildProcess::start(command, error);
    if (!child) return os_error_text(error);
    auto owned = std::make_shared<ChildProcess>(std::move(*child));
    spawn("terminal", [owned] {
        ChildProcess::Drained ignored;
        owned->drain(0, system_clock().monotonic_now() + kTerminalKeep, ignored);
    });
    return std::nullopt;
}

}  // namespace gw
