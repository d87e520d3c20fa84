#pragma once

#include <string>
#include <string_view>

#include "base/files.hpp"

struct stat;

namespace gw {

// A file replaced whole as write_file_atomic does (through a symbolic link at `path`), its content
// written in pieces: the temporary file is renamed into place by `commit`; dropped before that,
// it is removed and the file stays as it was. Only a plain file is ever replaced: a device node
// or the like where the file should be is left as it is, and `commit` answers why.
class AtomicFileWriter {
  public:
    explicit AtomicFileWriter(const fs::path& path);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // False once a write has failed (or the temporary file could not be made).
    bool write(std::string_view bytes);
    // Flushes, closes and renames into place; the first failure met on the way.
    FileError commit();

  private:
    bool through_link() const;
    // Whether the temporary file may take the place of `path_`, which it is readied for.
    FileError ready_to_replace() const;
    // Gives the temporary file the mode of `file`.
    FileError keep_mode(const struct stat& file) const;

    int failure_ = 0;
    fs::path given_;
    fs::path path_;  // the file replaced: the path given, or what a link there leads to
    std::string temporary_;
    int fd_ = -1;
};

}  // namespace gw
