#pragma once

#include <sys/types.h>

#include <mutex>

namespace gw {

// A child process that may still run when the program exits. Its starter records it while it
// runs and clears the record, through the registration, as soon as it has reaped the child. A
// child that leads its own group keeps that id from reuse while anything it started still runs.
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

    // Records `pid` until the registration ends; `leads_group` when the child leads a process
    // group of its own.
    [[nodiscard]] Registration record(pid_t pid, bool leads_group = false);
    // The recorded child, or 0.
    pid_t pid();
    // Asks the recorded child, if any, to terminate (SIGTERM), together with everything in the
    // process group it leads; answers whether one was asked.
    bool stop();

  private:
    std::mutex mutex_;
    pid_t pid_ = 0;
    bool leads_group_ = false;
};

}  // namespace gw
