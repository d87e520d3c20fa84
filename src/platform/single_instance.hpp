#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace gw {

// One running program per data folder. The first start holds a lock in the folder for its whole
// life and listens on a private Unix socket beside it (0600, in the 0700 folder, and answering
// only its own user); a later start finds the lock held, asks the running program over the socket
// to reopen, and prints what it answers. The lock dies with its holder, so the lock of a program
// that was killed is simply taken over.

// The claim of a data folder, kept for the life of the program.
class InstanceHold {
  public:
    // Takes over the held lock file and the listening socket.
    InstanceHold(int lock_fd, int socket_fd) : lock_fd_(lock_fd), socket_fd_(socket_fd) {}
    ~InstanceHold();
    InstanceHold(const InstanceHold&) = delete;
    InstanceHold& operator=(const InstanceHold&) = delete;

    // From now on, answers each later start: runs `reopen` on a thread of its own and sends its
    // text back. Later starts that came before this call wait for it; connections that say
    // nothing hold up none of them. Called once.
    void serve(std::function<std::string()> reopen);

  private:
    int lock_fd_;
    int socket_fd_;
    bool served_ = false;
};

// Another running program holds the folder.
struct HeldElsewhere {};

// Claims `data_dir` (creating it private to the user): the hold; HeldElsewhere; or the reason
// the folder's lock cannot be used (a lock file that is not a plain file of this user, or an
// error of the system).
std::variant<std::unique_ptr<InstanceHold>, HeldElsewhere, std::string> claim_data_folder(
    const std::filesystem::path& data_dir);

// What the program holding `data_dir` answered to a request to reopen, or why it could not be
// reached within `patience` (it may still be starting).
struct ReopenAnswer {
    std::optional<std::string> text;
    std::string error;
};
ReopenAnswer reopen_running_instance(const std::filesystem::path& data_dir,
                                     std::chrono::milliseconds patience);

}  // namespace gw
