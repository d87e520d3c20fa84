#pragma once

#include <sys/types.h>

#include <mutex>

namespace gw {

// A child process that may still run when the program exits. Its starter records it while it
// runs and clears the record, through the registration, before it reaps the child; so a recorded
// id always names that child and never a process that reused its id.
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
    // The recorded child, or 0.
    pid_t pid();
    // Asks the recorded child, if any, to terminate (SIGTERM); answers whether one was asked.
    bool stop();

  private:
    std::mutex mutex_;
    pid_t pid_ = 0;
};

}  // namespace gw
