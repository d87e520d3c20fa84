/*
 * Turns a tray pixmap into PNG bytes in memory and stores them under a new name, in a folder made
 * for that one drawing. The constructor settles on the first candidate folder that can be used and
 * clears out what ended runs left there; a write starts from that candidate and moves forward
 * through the list when storing fails, never back. The deque of drawing folders ties the rest
 * together: a successful write appends to it and trims it, the accessors read its end, and
 * destruction removes what it still names.
 */
#include "platform/tray_icon_files.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <unistd.h>

#include <charconv>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/status_notifier.hpp"

namespace gw {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "gaugewatch-tray-";
constexpr std::string_view kSuffix = ".png";
// The newest drawing and the one before it.
constexpr std::size_t kKept = 2;

// The whole text must be digits: an empty one, "12x" or a value past 64 bits gives none.
std::optional<std::uint64_t> number(std::string_view digits) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// The process whose drawing has the name `name` ("gaugewatch-tray-PID-N", a folder, or with
// ".png", a file an earlier version kept beside the others); none for any other name.
std::optional<pid_t> owner_of(std::string_view name) {
    if (!name.starts_with(kPrefix)) return std::nullopt;
    name.remove_prefix(kPrefix.size());
    if (name.ends_with(kSuffix)) name.remove_suffix(kSuffix.size());
    // For "gaugewatch-tray-412-7.png" what is left here is "412-7": process 412, drawing 7. The
    // first dash splits it, so "412-7-1" is refused, its second part not being a number.
    const auto dash = name.find('-');
    if (dash == std::string_view::npos || !number(name.substr(dash + 1))) return std::nullopt;
    const auto pid = number(name.substr(0, dash));
    if (!pid || *pid == 0 || *pid > std::uint64_t(std::numeric_limits<pid_t>::max()))
        return std::nullopt;
    return static_cast<pid_t>(*pid);
}

// Removes the drawings of runs that no longer run, and what their killed writes left.
void remove_drawings_of_ended_runs(const fs::path& folder) {
    remove_stale_temporary_files(folder);
    remove_files_of_ended_processes(folder, owner_of);
    remove_folders_of_ended_processes(folder, owner_of);
}

// The pixmap as a PNG file's bytes: the tray's straight ARGB in network byte order is the RGBA the
// format keeps, its bytes turned.
FileError encode_png(const TrayPixmap& pixmap, std::string& png) {
    // Checked before the arithmetic below: 4096 a side makes 67,108,864 bytes, so neither the byte
    // count nor the int row length can overflow.
    if (pixmap.width > TrayIconFiles::kMaxSide || pixmap.height > TrayIconFiles::kMaxSide)
        return "the tray's icon is larger than " + std::to_string(TrayIconFiles::kMaxSide) +
               " pixels a side";
    const std::size_t bytes = std::size_t{pixmap.width} * pixmap.height * 4;
    if (bytes == 0 || pixmap.argb.size() != bytes)
        return std::string("the tray's icon has no pixels for its size");
    std::vector<guint8> rgba(bytes);
    for (std::size_t at = 0; at < bytes; at += 4) {
        // A pixel stored as A, R, G, B, say 80 10 20 30, comes out as 10 20 30 80.
        rgba[at] = pixmap.argb[at + 1];
        rgba[at + 1] = pixmap.argb[at + 2];
        rgba[at + 2] = pixmap.argb[at + 3];
        rgba[at + 3] = pixmap.argb[at];
    }
    const int width = static_cast<int>(pixmap.width);
    // The pixbuf borrows the vector's bytes without copying them, so `rgba` must outlive it; the
    // null destroy function leaves freeing to the vector.
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, width,
                                 static_cast<int>(pixmap.height), width * 4, nullptr, nullptr);
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    const bool saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!saved) {
        const std::string why = error->message;
        g_error_free(error);
        return "the tray's icon could not be made a PNG: " + why;
    }
    png.assign(buffer, size);
    g_free(buffer);
    return std::nullopt;
}

}  // namespace

TrayIconFiles::TrayIconFiles(std::vector<fs::path> folders) : candidates_(std::move(folders)) {
    while (in_use_ < candidates_.size() && !usable(in_use_, unusable_))
        ++in_use_;
    if (in_use_ < candidates_.size())
        folder_ = candidates_[in_use_];
    else if (unusable_.empty())
        unusable_ = "no folder was given";
}

TrayIconFiles::~TrayIconFiles() {
    std::error_code ignored;
    for (const fs::path& drawing : drawings_kept_)
        fs::remove_all(drawing, ignored);
}

std::string TrayIconFiles::newest() const {
    return drawings_kept_.empty() ? std::string() : drawings_kept_.back().filename().string();
}

fs::path TrayIconFiles::newest_folder() const {
    return drawings_kept_.empty() ? fs::path() : drawings_kept_.back();
}

// Accepting a folder also clears it of ended runs' drawings. Reasons are appended, joined by "; ",
// so one string can collect those of several candidates.
bool TrayIconFiles::usable(std::size_t at, std::string& why) {
    const fs::path& folder = candidates_[at];
    if (const FileError refused = make_private_folder(folder)) {
        why += (why.empty() ? "" : "; ") + folder.string() + ": " + *refused;
        return false;
    }
    remove_drawings_of_ended_runs(folder);
    return true;
}

FileError TrayIconFiles::write_in(std::size_t at, const std::string& png) {
    // The counter moves on only after success, so a failed number is used again, here or in the
    // next candidate. Process 412 starts with "gaugewatch-tray-412-1".
    const std::string name =
        std::string(kPrefix) + std::to_string(::getpid()) + "-" + std::to_string(drawings_ + 1);
    const fs::path drawing = candidates_[at] / name;
    FileError failure = make_private_folder(drawing);
    if (!failure) failure = write_file_atomic(drawing / (name + std::string(kSuffix)), png);
    std::error_code ignored;
    // A half-made drawing is removed before anything is recorded, so the accessors still name the
    // previous one.
    if (failure) {
        fs::remove_all(drawing, ignored);
        return failure;
    }
    ++drawings_;
    drawings_kept_.push_back(drawing);
    while (drawings_kept_.size() > kKept) {
        fs::remove_all(drawings_kept_.front(), ignored);
        drawings_kept_.pop_front();
    }
    return std::nullopt;
}

FileError TrayIconFiles::write(const TrayPixmap& pixmap) {
    if (folder_.empty()) return "no folder for the tray's icon could be used: " + unusable_;
    std::string png;
    if (FileError failure = encode_png(pixmap, png)) return failure;
    std::string why;
    // Earlier candidates are not tried again. The one in use was already prepared; a later one
    // must first pass `usable`, which adds its own reason to `why`.
    for (std::size_t at = in_use_; at < candidates_.size(); ++at) {
        if (at != in_use_ && !usable(at, why)) continue;
        const FileError failure = write_in(at, png);
        if (!failure) {
            in_use_ = at;
            folder_ = candidates_[at];
            return std::nullopt;
        }
        why += (why.empty() ? "" : "; ") + candidates_[at].string() + ": " + *failure;
    }
    return "the tray's icon could not be written: " + why;
}

}  // namespace gw
