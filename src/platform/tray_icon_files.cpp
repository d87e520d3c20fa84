#include "platform/tray_icon_files.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <unistd.h>

#include <charconv>
#include <limits>
#include <optional>
#include <string_view>

#include "platform/status_notifier.hpp"

namespace gw {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "gaugewatch-tray-";
constexpr std::string_view kSuffix = ".png";
// The newest file and the one before it.
constexpr std::size_t kKept = 2;

std::optional<std::uint64_t> number(std::string_view digits) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// The process whose file has the name `name` ("gaugewatch-tray-PID-N.png"); none for any other
// name.
std::optional<pid_t> owner_of(std::string_view name) {
    if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return std::nullopt;
    name.remove_prefix(kPrefix.size());
    name.remove_suffix(kSuffix.size());
    const auto dash = name.find('-');
    if (dash == std::string_view::npos || !number(name.substr(dash + 1))) return std::nullopt;
    const auto pid = number(name.substr(0, dash));
    if (!pid || *pid == 0 || *pid > std::uint64_t(std::numeric_limits<pid_t>::max()))
        return std::nullopt;
    return static_cast<pid_t>(*pid);
}

// Removes the icons of runs that no longer run, and what their killed writes left.
void remove_files_of_ended_runs(const fs::path& folder) {
    remove_stale_temporary_files(folder);
    remove_files_of_ended_processes(folder, owner_of);
}

// The pixmap as a PNG file's bytes: the tray's straight ARGB in network byte order is the RGBA the
// format keeps, its bytes turned.
FileError encode_png(const TrayPixmap& pixmap, std::string& png) {
    if (pixmap.width > TrayIconFiles::kMaxSide || pixmap.height > TrayIconFiles::kMaxSide)
        return "the tray's icon is larger than " + std::to_string(TrayIconFiles::kMaxSide) +
               " pixels a side";
    const std::size_t bytes = std::size_t{pixmap.width} * pixmap.height * 4;
    if (bytes == 0 || pixmap.argb.size() != bytes)
        return std::string("the tray's icon has no pixels for its size");
    std::vector<guint8> rgba(bytes);
    for (std::size_t at = 0; at < bytes; at += 4) {
        rgba[at] = pixmap.argb[at + 1];
        rgba[at + 1] = pixmap.argb[at + 2];
        rgba[at + 2] = pixmap.argb[at + 3];
        rgba[at + 3] = pixmap.argb[at];
    }
    const int width = static_cast<int>(pixmap.width);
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

TrayIconFiles::TrayIconFiles(const std::vector<fs::path>& folders) {
    for (const fs::path& folder : folders) {
        if (const FileError refused = make_private_folder(folder)) {
            unusable_ += (unusable_.empty() ? "" : "; ") + folder.string() + ": " + *refused;
            continue;
        }
        folder_ = folder;
        remove_files_of_ended_runs(folder_);
        return;
    }
    if (unusable_.empty()) unusable_ = "no folder was given";
}

TrayIconFiles::~TrayIconFiles() {
    std::error_code ignored;
    for (const std::string& name : names_)
        fs::remove(folder_ / (name + std::string(kSuffix)), ignored);
}

std::string TrayIconFiles::newest() const {
    return names_.empty() ? std::string() : names_.back();
}

FileError TrayIconFiles::write(const TrayPixmap& pixmap) {
    if (folder_.empty()) return "no folder for the tray's icon could be used: " + unusable_;
    std::string png;
    if (FileError failure = encode_png(pixmap, png)) return failure;
    const std::string name =
        std::string(kPrefix) + std::to_string(::getpid()) + "-" + std::to_string(++drawings_);
    if (const FileError failure = write_file_atomic(folder_ / (name + std::string(kSuffix)), png))
        return "the tray's icon could not be written in " + folder_.string() + ": " + *failure;
    names_.push_back(name);
    while (names_.size() > kKept) {
        std::error_code ignored;
        fs::remove(folder_ / (names_.front() + std::string(kSuffix)), ignored);
        names_.pop_front();
    }
    return std::nullopt;
}

}  // namespace gw
