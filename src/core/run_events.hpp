#pragma once

#include <sys/types.h>

#include <functional>
#include <mutex>

#include "platform/shell.hpp"

namespace gw {

// The Claude Code usage child that may still run when the program exits. The reader records its
// child while it runs and clears the record, through the registration, before it reaps the
// child; so a recorded id always names that child and never a process that reused its id.
class RecordedChild {
  public:
    class Registration {
      public:
        Registration(Registration&& other) noexcept;
        Registration& operator=(Registration&&) = delete;
        ~Registration();

      private:
        friend class RecordedChild;
        explicit Registration(RecordedChild* owner) : owner_(owner) {}
        RecordedChild* owner_;
    };

    // Records `pid` until the registration ends.
    [[nodiscard]] Registration record(pid_t pid);
    // Asks the recorded child, if any, to terminate (SIGTERM); answers whether one was asked.
    bool stop();

  private:
    std::mutex mutex_;
    pid_t pid_ = 0;
};

// The Claude Code usage child of this process.
RecordedChild& claude_usage_child();

struct RunEventServices {
    RecordedChild* claude_child = nullptr;
    // Shows the popover under the status item, or at its saved place when pinned.
    std::function<void()> show_panel;
};

// The shell's run-event handler: at exit stops a Claude Code child that still runs; at reopen
// brings a visible strip forward (when windows do not float anyway) and shows the panel.
void on_run_event(RunEvent event, const RunEventServices& services);

}  // namespace gw
