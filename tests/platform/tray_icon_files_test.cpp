#include "platform/tray_icon_files.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "awkward_files.hpp"
#include "platform/status_notifier.hpp"
#include "temp_home.hpp"

namespace gw {
namespace {

using test::kDeadPid;

// A drawing of `width` x `height` pixels whose every pixel differs from its neighbours and from
// the same pixel of another `seed`, in the tray's ARGB with some alpha of every kind.
TrayPixmap drawing(std::uint32_t width, std::uint32_t height, std::uint8_t seed) {
    TrayPixmap pixmap{.width = width, .height = height, .argb = {}};
    for (std::uint32_t at = 0; at < width * height; ++at) {
        const auto base = static_cast<std::uint8_t>(at * 7 + seed);
        pixmap.argb.insert(pixmap.argb.end(),
                           {static_cast<std::uint8_t>(at % 3 == 0 ? 255 : base), base,
                            static_cast<std::uint8_t>(base + 1), static_cast<std::uint8_t>(seed)});
    }
    return pixmap;
}

// The PNG file as the tray's ARGB, read back as an indicator tray loads it; none when it is not
// a PNG.
std::optional<TrayPixmap> read_png(const fs::path& path) {
    GdkPixbufFormat* format = gdk_pixbuf_get_file_info(path.c_str(), nullptr, nullptr);
    if (!format) return std::nullopt;
    gchar* format_name = gdk_pixbuf_format_get_name(format);
    const bool png = std::string(format_name) == "png";
    g_free(format_name);
    GdkPixbuf* pixbuf = png ? gdk_pixbuf_new_from_file(path.c_str(), nullptr) : nullptr;
    if (!pixbuf) return std::nullopt;
    TrayPixmap read{.width = std::uint32_t(gdk_pixbuf_get_width(pixbuf)),
                    .height = std::uint32_t(gdk_pixbuf_get_height(pixbuf)),
                    .argb = {}};
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    for (std::uint32_t y = 0; y < read.height && gdk_pixbuf_get_has_alpha(pixbuf); ++y)
        for (std::uint32_t x = 0; x < read.width; ++x) {
            const guint8* rgba = pixels + y * stride + x * 4;
            read.argb.insert(read.argb.end(), {rgba[3], rgba[0], rgba[1], rgba[2]});
        }
    g_object_unref(pixbuf);
    return read;
}

// The newest drawing's file.
fs::path newest_png(const TrayIconFiles& files) {
    return files.newest_folder() / (files.newest() + ".png");
}

unsigned mode_of(const fs::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

std::vector<std::string> folder_names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(TrayIconFiles, EachDrawingIsAPngOfANameOfItsOwnInAFolderOfItsOwnAndOnlyTheLastTwoStay) {
    test::TempHome home;
    const fs::path folder = home.path() / "run" / "icons";
    std::vector<std::string> names;
    {
        TrayIconFiles files({folder});
        ASSERT_EQ(files.folder(), folder);
        EXPECT_EQ(files.newest(), "");
        EXPECT_EQ(files.newest_folder(), fs::path());
        EXPECT_EQ(mode_of(folder), 0700U);
        for (std::uint8_t seed = 1; seed <= 3; ++seed) {
            const TrayPixmap drawn = drawing(88, 44, seed);
            ASSERT_EQ(files.write(drawn), std::nullopt);
            names.push_back(files.newest());
            EXPECT_EQ(files.newest_folder(), folder / names.back());
            EXPECT_EQ(folder_names(files.newest_folder()),
                      std::vector<std::string>{names.back() + ".png"});
            EXPECT_EQ(read_png(newest_png(files)), drawn) << "drawing " << int(seed);
        }
        EXPECT_EQ(names.at(0), "gaugewatch-tray-" + std::to_string(::getpid()) + "-1");
        EXPECT_NE(names.at(1), names.at(0));
        EXPECT_NE(names.at(2), names.at(1));
        EXPECT_EQ(folder_names(folder), (std::vector<std::string>{names.at(1), names.at(2)}))
            << "the newest and the one before it";
        EXPECT_EQ(mode_of(files.newest_folder()), 0700U);
        EXPECT_EQ(mode_of(newest_png(files)), 0600U);
    }
    EXPECT_TRUE(folder_names(folder).empty()) << "the run's drawings go with it";
}

TEST(TrayIconFiles, AFailedWriteKeepsTheNewestFileAndSaysWhy) {
    test::TempHome home;
    TrayIconFiles files({home.path() / "icons"});
    ASSERT_EQ(files.write(drawing(2, 2, 1)), std::nullopt);
    const std::string newest = files.newest();
    struct Case {
        TrayPixmap pixmap;
        std::string why;
    };
    const Case cases[] = {
        {{.width = 3, .height = 2, .argb = std::vector<std::uint8_t>(20, 1)},
         "the tray's icon has no pixels for its size"},
        {{.width = 0, .height = 0, .argb = {}}, "the tray's icon has no pixels for its size"},
        {{.width = TrayIconFiles::kMaxSide + 1, .height = 1, .argb = {}},
         "the tray's icon is larger than 4096 pixels a side"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(files.write(c.pixmap), c.why);
        EXPECT_EQ(files.newest(), newest);
    }
    EXPECT_EQ(folder_names(files.folder()), std::vector<std::string>{newest});
}

// Only a real folder of the user's own is used: one others could enter is made private, and a
// link or a file in its place is passed over for the next candidate.
TEST(TrayIconFiles, UsesTheFirstFolderThatIsPrivateAndRefusesALinkInItsPlace) {
    test::TempHome home;
    const fs::path elsewhere = home.path() / "elsewhere";
    fs::create_directory(elsewhere);
    const fs::path link = home.path() / "link";
    fs::create_symlink(elsewhere, link);
    const fs::path file = home.path() / "file";
    home.write("file", "x");
    const fs::path open = home.path() / "open";
    fs::create_directory(open);
    fs::permissions(open, fs::perms::all);

    {
        TrayIconFiles files({link, file, open});
        EXPECT_EQ(files.folder(), open);
        EXPECT_EQ(mode_of(open), 0700U);
        ASSERT_EQ(files.write(drawing(4, 4, 1)), std::nullopt);
        EXPECT_TRUE(fs::is_empty(elsewhere)) << "nothing lands where the link leads";
    }
    TrayIconFiles refused({link, file});
    EXPECT_TRUE(refused.folder().empty());
    EXPECT_EQ(refused.write(drawing(4, 4, 1)),
              "no folder for the tray's icon could be used: " + link.string() +
                  ": a symbolic link stands in its place; " + file.string() + ": not a folder");
    EXPECT_TRUE(fs::is_empty(elsewhere));

    if (::geteuid() != 0) GTEST_SKIP() << "giving the folder to another user needs root";
    const fs::path theirs = home.path() / "theirs";
    fs::create_directory(theirs);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    EXPECT_EQ(TrayIconFiles({theirs}).write(drawing(4, 4, 1)),
              "no folder for the tray's icon could be used: " + theirs.string() +
                  ": it belongs to another user");
}

// Replaces `folder` (in the home folder) by a plain file, so that nothing can be written in it any
// more, as in a runtime folder that has filled up.
void make_unwritable(const test::TempHome& home, const fs::path& folder) {
    fs::remove_all(home.path() / folder);
    home.write(folder, "a file where the folder was");
}

// A write that fails in the folder in use (a full runtime folder) is made in the next usable
// folder, which is used from then on; when every folder left fails, nothing changes but the
// answer says why.
TEST(TrayIconFiles, AWriteThatFailsInTheFolderInUseIsMadeInTheNextOne) {
    test::TempHome home;
    const fs::path runtime = home.path() / "run" / "icons";
    const fs::path data = home.path() / "data" / "icons";
    home.write(fs::path("data/icons") / ("gaugewatch-tray-" + std::string(kDeadPid) + "-1.png"),
               "an ended run's");
    TrayIconFiles files({runtime, data});
    ASSERT_EQ(files.write(drawing(4, 4, 1)), std::nullopt);
    ASSERT_EQ(files.folder(), runtime);

    make_unwritable(home, "run/icons");
    const TrayPixmap second = drawing(4, 4, 2);
    ASSERT_EQ(files.write(second), std::nullopt);
    EXPECT_EQ(files.folder(), data);
    EXPECT_EQ(files.newest_folder(), data / files.newest());
    EXPECT_EQ(read_png(newest_png(files)), second);
    EXPECT_EQ(mode_of(data), 0700U);
    EXPECT_EQ(folder_names(data), std::vector<std::string>{files.newest()})
        << "the ended run's file went as the folder was opened";

    // Once the runtime folder can be written again, the data folder stays in use.
    fs::remove(runtime);
    ASSERT_EQ(files.write(drawing(4, 4, 3)), std::nullopt);
    EXPECT_EQ(files.folder(), data);
    const std::string newest = files.newest();

    make_unwritable(home, "data/icons");
    const FileError failure = files.write(drawing(4, 4, 4));
    ASSERT_TRUE(failure);
    EXPECT_TRUE(
        failure->starts_with("the tray's icon could not be written: " + data.string() + ": "))
        << *failure;
    EXPECT_EQ(files.folder(), data);
    EXPECT_EQ(files.newest(), newest);
    EXPECT_EQ(folder_names(data.parent_path()), std::vector<std::string>{"icons"})
        << "nothing is left of the failed write";
}

// Runs of other home folders may share the folder: their files stay while they run, and those
// of runs that have ended go when the folder is next opened.
TEST(TrayIconFiles, TheFilesOfRunsThatEndedGoWhenTheFolderIsOpened) {
    test::TempHome home;
    const std::string dead = kDeadPid;
    struct Case {
        std::string name;
        bool removed;
    };
    const Case cases[] = {
        {"gaugewatch-tray-" + dead + "-1.png", true},  // as an earlier version kept them
        {"gaugewatch-tray-" + dead + "-27.png", true},
        {"gaugewatch-tray-" + dead + "-2.png.tmp-" + dead + "-0", true},  // a killed write
        {"gaugewatch-tray-1-4.png", false},                               // a running process's
        {"gaugewatch-tray-" + dead + "-x.png", false},
        {"gaugewatch-tray-" + dead + ".png", false},
        {"gaugewatch-tray-0-1.png", false},
        {"gaugewatch-tray-99999999999-1.png", false},
        {"other-" + dead + "-1.png", false},
    };
    for (const Case& c : cases)
        home.write(fs::path("icons") / c.name, "x");
    // Drawings in folders of their own, and a link that only looks like one.
    const std::string ended = "gaugewatch-tray-" + dead + "-3";
    home.write(fs::path("icons") / ended / (ended + ".png"), "x");
    home.write(fs::path("icons/gaugewatch-tray-1-5/gaugewatch-tray-1-5.png"), "x");
    home.write("elsewhere/kept", "x");
    const std::string link = "gaugewatch-tray-" + dead + "-4";
    fs::create_directory_symlink(home.path() / "elsewhere", home.path() / "icons" / link);
    TrayIconFiles files({home.path() / "icons"});
    for (const Case& c : cases)
        EXPECT_EQ(fs::exists(files.folder() / c.name), !c.removed) << c.name;
    EXPECT_FALSE(fs::exists(files.folder() / ended));
    EXPECT_TRUE(fs::exists(files.folder() / "gaugewatch-tray-1-5/gaugewatch-tray-1-5.png"));
    EXPECT_TRUE(fs::exists(home.path() / "elsewhere/kept")) << "a link is never followed";
}

}  // namespace
}  // namespace gw
