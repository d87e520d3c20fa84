#include "base/unwaited_child.hpp"

#include <memory>

#include "base/clock.hpp"
#include "base/files.hpp"
#include "base/task.hpp"

namespace gw {

std::optional<std::string> start_unwaited(const ChildCommand& command, const std::string& task,
                                          std::chrono::hours keep) {
    int error = 0;
    auto child = ChildProcess::start(command, error);
    if (!child) return os_error_text(error);
    auto owned = std::make_shared<ChildProcess>(std::move(*child));
    spawn(task, [owned, keep] {
        ChildProcess::Drained ignored;
        owned->drain(0, system_clock().monotonic_now() + keep, ignored);
    });
    return std::nullopt;
}

}  // namespace gw
