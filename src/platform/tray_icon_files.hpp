#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "base/files.hpp"

namespace gw {

struct TrayPixmap;

// The tray item's icon as PNG files in a folder of the program's own, for the trays that load an
// icon only by its name from a folder of icons, never from its pixels. Each drawing is a file of a
// new name in a folder of its own, named as the file: those trays keep an icon they have loaded
// under its name, and look for a new file in a folder they have already read only every few
// seconds, so that a new name in the same folder was often not found, while a new folder is read
// at once. The drawing before the newest stays for a host that may still be reading it, and older
// ones go, so that a run keeps two at most. The names carry the process id: runs of other home
// folders may share the folder, and the drawings of runs that no longer run are removed when the
// next one opens the folder.
class TrayIconFiles {
  public:
    // The most pixels an icon may have on a side.
    static constexpr std::uint32_t kMaxSide = 4096;

    // Uses the first of `folders` that is, or can be made, a folder private to the user; a write
    // that fails there (a full runtime folder) is made in the next such folder, used from then on.
    explicit TrayIconFiles(std::vector<std::filesystem::path> folders);
    // Removes this run's files.
    ~TrayIconFiles();
    TrayIconFiles(const TrayIconFiles&) = delete;
    TrayIconFiles& operator=(const TrayIconFiles&) = delete;

    // The folder in use, which holds the newest drawing; empty when none of the candidates could
    // be used.
    const std::filesystem::path& folder() const { return folder_; }
    // The newest file's name without its ".png"; empty before the first.
    std::string newest() const;
    // The folder that holds the newest file alone; empty before the first.
    std::filesystem::path newest_folder() const;
    // Writes `pixmap` as the next file and removes the files older than the one before it; after a
    // failure in every folder left to try, the newest file and the folder in use stay as they
    // were, and the answer says why.
    FileError write(const TrayPixmap& pixmap);

  private:
    // Whether the candidate `at` is, or can be made, a folder private to the user; why not is
    // added to `why`.
    bool usable(std::size_t at, std::string& why);
    // Writes `png` as the next file in the candidate `at`.
    FileError write_in(std::size_t at, const std::string& png);

    std::vector<std::filesystem::path> candidates_;
    // The candidate in use; past the last while none could be used.
    std::size_t in_use_ = 0;
    std::filesystem::path folder_;
    // Why no folder could be used.
    std::string unusable_;
    // The folders of this run's drawings, the oldest first.
    std::deque<std::filesystem::path> drawings_kept_;
    std::uint64_t drawings_ = 0;
};

}  // namespace gw
