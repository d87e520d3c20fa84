#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

// A tool's stand-in for the tests of the child-process module. Arguments: what it does, then
// that mode's own.
//   held-in-vfork <file>: stays held in the kernel, where no stop reaches it (in `vfork`, waiting
//     for a child that never runs a program), once that child has written its pid to <file>.
//   fills-its-pipe <bytes>: enlarges the pipe of its standard output to hold <bytes> and writes
//     that many "x" to it at once, then exits.
namespace {

int held_in_vfork(const char* file) {
    if (::vfork() == 0) {
        // Only system calls on the stack here: the child shares the parent's memory.
        char pid[32];
        const int length = std::snprintf(pid, sizeof pid, "%d\n", static_cast<int>(::getpid()));
        const int fd = ::open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            if (::write(fd, pid, static_cast<size_t>(length)) != length) ::_exit(1);
            ::close(fd);
        }
        for (;;)
            ::pause();
    }
    return 0;
}

int fills_its_pipe(const char* bytes_text) {
    const long bytes = std::strtol(bytes_text, nullptr, 10);
    if (::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, static_cast<int>(bytes)) < bytes) return 1;
    const std::string text(static_cast<std::size_t>(bytes), 'x');
    return ::write(STDOUT_FILENO, text.data(), text.size()) == bytes ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::string_view mode = argv[1];
    if (mode == "held-in-vfork") return held_in_vfork(argv[2]);
    if (mode == "fills-its-pipe") return fills_its_pipe(argv[2]);
    return 2;
}
