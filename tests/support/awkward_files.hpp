#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace gw::test {

// What a user or another program may leave where the program keeps its files.

// A FIFO at `path`: opening it the ordinary way for reading waits until a writer comes.
void make_fifo(const std::filesystem::path& path);
bool is_fifo(const std::filesystem::path& path);

// A plain file of `size` bytes at `path` that takes no room on disk: all of it is a hole.
void make_sparse_file(const std::filesystem::path& path, std::uint64_t size);
inline constexpr std::uint64_t kHugeFileSize = std::uint64_t{4} << 30;

// The two kinds of file that every reader of the program's own files must refuse without waiting
// on them or reading them: a FIFO, and a plain file far past any limit (sparse, so it is cheap).
enum class Unusable { fifo, huge };
inline constexpr Unusable kUnusableFiles[] = {Unusable::fifo, Unusable::huge};
const char* kind_name(Unusable kind);
void place(Unusable kind, const std::filesystem::path& path);
// Whether the file placed at `path` has been set aside: `path` is free and "<path>.bad" is it.
bool kept_aside(Unusable kind, const std::filesystem::path& path);

class TempHome;

// Places each unusable kind of file at `name` in the data folder of a home of its own and runs
// `read` there: it must end at once, and the file be set aside with a line in poll.log that says
// why. A huge file behind a link is set aside in its own folder, and the link stays. `read`
// checks what it answered.
void expect_unusable_files_set_aside(const std::string& name,
                                     const std::function<void(const TempHome&)>& read);

// A character device that discards what is written to it, as /dev/null does, at `path`: the way
// users mask a file is a link to one. Making it takes root, as the tests run.
void make_null_device(const std::filesystem::path& path);
bool is_null_device(const std::filesystem::path& path);

// A process id that no Linux process can have: it is above the kernel's largest pid limit.
inline constexpr const char* kDeadPid = "2147483646";

// Keeps `name` of the data folder elsewhere, as a user's dotfiles folder does: the data folder
// holds a symbolic link (absolute, or relative through a second link) to a file of mode 0644
// holding `old`, beside a temporary file that a killed write of it left. After `write` stores its
// content, the link must still be there, unchanged, and what it leads to must hold `written`,
// still with mode 0644, with no temporary file left beside it.
void expect_written_through_link(const std::string& name, const std::string& old,
                                 const std::function<void(const TempHome&)>& write,
                                 const std::string& written);

// Keeps `name` of the data folder behind a link to a file holding `damaged`. After `read` has met
// it, the link must still be there, unchanged, and "<name>.bad" beside it a plain file holding a
// copy of `damaged`, with a line in poll.log that says so.
void expect_damaged_link_copied_aside(const std::string& name, const std::string& damaged,
                                      const std::function<void(const TempHome&)>& read);

// Runs `body` on a thread of its own and answers whether it ended within a generous deadline.
// A body still caught in the FIFO at `fifo` is then let go (a reader and a writer come and go
// until it ends), so a test of code that waits there fails instead of hanging.
bool ends_promptly(const std::function<void()>& body, const std::filesystem::path& fifo);

// Runs `body` on a thread of its own that file permissions bind as they bind any user, also
// when the tests run as root: the thread gives up the capabilities that override them, so a
// file of mode 000 cannot be read there.
void run_bound_by_file_permissions(const std::function<void()>& body);

}  // namespace gw::test
