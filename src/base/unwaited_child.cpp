/*
 * Starts a program with its output discarded and hands the running child to a watching task. The
 * task drains the child until it ends and then passes its status to the callback; the caller gets
 * an answer as soon as the task is started or refused.
 */
#include "base/unwaited_child.hpp"

#include <cerrno>
#include <memory>

#include "base/clock.hpp"
#include "base/files.hpp"
#include "base/process.hpp"
#include "base/task.hpp"

namespace gw {

std::optional<std::string> start_unwaited(const std::vector<std::string>& argv,
                                          const std::string& task,
                                          std::function<void(const ExitStatus&)> ended,
                                          const TaskStarter& start_task) {
    if (argv.empty()) return "no program to start";
    ChildCommand command;
    command.program = argv.front();
    command.args.assign(argv.begin() + 1, argv.end());
    command.stdout_stream = ChildStream::null_device;
    command.stderr_stream = ChildStream::null_device;
    command.for_user = true;
    int error = 0;
    auto child = ChildProcess::start(command, error);
    if (!child) return command.program + ": " + os_error_text(error);
    // The task's closure goes into a std::function, which must be copyable, so the child is held
    // through a shared pointer.
    auto owned = std::make_shared<ChildProcess>(std::move(*child));
    auto watch = [owned, ended = std::move(ended)] {
        ChildProcess::Drained drained;
        // Instant::max() sets no deadline: the task lasts as long as the program.
        const auto end = owned->drain(0, Instant::max(), drained);
        if (end == ChildProcess::DrainEnd::finished && ended) ended(drained.status);
    };
    // Only one branch runs, so `watch` is moved once.
    const bool watched =
        start_task ? start_task(task, std::move(watch)) : spawn(task, std::move(watch));
    // Unwatched, the program is ended with its last owner here: nothing would ever reap it.
    if (!watched) return command.program + ": " + os_error_text(EAGAIN);
    return std::nullopt;
}

}  // namespace gw
