#include <signal.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include "base/process.hpp"

// A program killed at once after it has done with a run whose tool still runs. Argument: a
// folder. The tool writes its pid to "tool" in the folder and then, as long as it runs, makes the
// file "tick" there anew every few milliseconds.
int main(int argc, char** argv) {
    if (argc != 2) return 2;
    gw::adopt_descendants();
    gw::ChildCommand command;
    command.program = "/bin/sh";
    command.args = {"-c",
                    "echo $$ > \"$1/tool.new\"; mv \"$1/tool.new\" \"$1/tool\"\n"
                    "while :; do : > \"$1/tick\"; sleep 0.01; done",
                    "sh", argv[1]};
    int error = 0;
    {
        auto tool = gw::ChildProcess::start(command, error);
        if (!tool) return 3;
        const auto started = std::filesystem::path(argv[1]) / "tool";
        while (!std::filesystem::exists(started)) {
            if (tool->wait_exit(std::chrono::steady_clock::now() + std::chrono::milliseconds(10)))
                return 4;
        }
    }
    ::raise(SIGKILL);
    return 5;
}
