/*
 * Checks the desktop services behind small interfaces: the autostart entry, the notifier, the
 * window model and the status items. The autostart tests work on real files in a scratch folder,
 * the notifier test on a bus address where nothing listens, and the two models purely in memory.
 * Many of these calls answer with an optional text in which no value means success, so
 * `EXPECT_TRUE` on such an answer expects a failure.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "awkward_files.hpp"
#include "base/files.hpp"
#include "platform/autostart.hpp"
#include "platform/notifier.hpp"
#include "platform/status_item.hpp"
#include "platform/windows_model.hpp"

namespace gw {
namespace {

namespace fs = std::filesystem;

// A private scratch folder for one test.
class Scratch {
  public:
    Scratch() {
        // `mkdtemp` writes the chosen name over the X characters, so it needs a string of our own
        // that can be changed.
        std::string pattern = (fs::temp_directory_path() / "gw-platform-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    // A test may leave the folder without owner permissions, which would stop the removal, so they
    // are added back first. The error code overloads keep the destructor from throwing.
    ~Scratch() {
        std::error_code ignored;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// The value is escaped twice: once for the quoted argument and once for the desktop file's string.
// A quote, dollar or backtick thus gets two backslashes before it, and a single backslash becomes
// four. A percent sign is doubled because it would otherwise start a field code. A path with a
// line break has no valid form and gives no value.
TEST(DesktopExecValue, QuotesAndEscapesTheProgramPath) {
    const struct {
        const char* path;
        std::optional<std::string> exec;
    } cases[] = {
        {"/usr/bin/gaugewatch", R"("/usr/bin/gaugewatch")"},
        {"/opt/my apps/gw", R"("/opt/my apps/gw")"},
        {"/a\"b$c`d", R"("/a\\"b\\$c\\`d")"},
        {"/a\\b", R"("/a\\\\b")"},
        {"/100%/gw", R"("/100%%/gw")"},
        {"/bad\npath", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(desktop_exec_value(c.path), c.exec) << c.path;
}

TEST(XdgAutostart, EntryFollowsEnableAndDisable) {
    Scratch scratch;
    // Neither parent folder exists yet, so `enable` has to create both. A missing entry reads as
    // off, without an error.
    const fs::path entry = scratch.path() / "config" / "autostart" / "app.desktop";
    XdgAutostart login(entry, "/opt/Gauge watch/gaugewatch", "Gaugewatch");
    EXPECT_FALSE(login.state().enabled);
    EXPECT_FALSE(login.state().error);

    EXPECT_EQ(login.enable(), std::nullopt);
    EXPECT_TRUE(login.state().enabled);
    EXPECT_EQ(read_file(entry),
              "[Desktop Entry]\nType=Application\nName=Gaugewatch\nExec=\"/opt/Gauge "
              "watch/gaugewatch\"\nTerminal=false\nNoDisplay=true\n");
    EXPECT_EQ(login.enable(), std::nullopt);  // again: still one entry
    // Counting everything in the folder also shows that writing twice leaves no temporary file
    // beside the entry.
    EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), {}), 1);

    EXPECT_EQ(login.disable(), std::nullopt);
    EXPECT_FALSE(login.state().enabled);
    EXPECT_EQ(login.disable(), std::nullopt);  // nothing to remove
}

// The file exists and is well formed, so the state has to come from its content and not from its
// presence alone.
TEST(XdgAutostart, AHiddenEntryCountsAsOff) {
    Scratch scratch;
    const fs::path entry = scratch.path() / "app.desktop";
    write_file_atomic(entry, "[Desktop Entry]\nType=Application\nExec=x\nHidden=true\n");
    EXPECT_FALSE(XdgAutostart(entry, "/usr/bin/x", "X").state().enabled);
}

// A link to a null device is how users mask an autostart entry: it is off, and it stays masked.
TEST(XdgAutostart, AMaskedEntryIsOffAndLeftAsItIs) {
    Scratch scratch;
    const fs::path node = scratch.path() / "null";
    const fs::path entry = scratch.path() / "autostart" / "app.desktop";
    test::make_null_device(node);
    fs::create_directories(entry.parent_path());
    fs::create_symlink(node, entry);
    XdgAutostart login(entry, "/usr/bin/gaugewatch", "Gaugewatch");
    EXPECT_FALSE(login.state().enabled);
    EXPECT_EQ(login.state().error, std::nullopt);

    // Enabling must refuse with a text, since writing through the link would hit the device and
    // replacing the link would undo the mask. Disabling succeeds without touching anything,
    // because the entry is already off.
    EXPECT_EQ(login.enable(), "app.desktop leads to " + node.string() +
                                  ", which is not a plain file; it is left as it is");
    EXPECT_EQ(login.disable(), std::nullopt);
    EXPECT_TRUE(test::is_null_device(node));
    EXPECT_EQ(fs::read_symlink(entry), node);
    EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), {}), 1);
    EXPECT_FALSE(login.state().enabled);
    EXPECT_EQ(login.state().error, std::nullopt);
}

TEST(XdgAutostart, FailuresAreAnsweredAsText) {
    Scratch scratch;
    // An empty or relative program path is refused.
    EXPECT_TRUE(XdgAutostart(scratch.path() / "a.desktop", "", "X").enable());
    EXPECT_TRUE(XdgAutostart(scratch.path() / "a.desktop", "relative/gw", "X").enable());
    // A file where the autostart folder should be.
    write_file_atomic(scratch.path() / "autostart", "not a folder");
    // The parent of the entry is a plain file, so no folder can be made there and the system's
    // error has to appear in the text.
    const auto failure =
        XdgAutostart(scratch.path() / "autostart" / "a.desktop", "/usr/bin/gw", "X").enable();
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->find("(os error"), std::string::npos) << *failure;
}

TEST(DbusNotifier, WithoutASessionBusAnswersAFailure) {
    Scratch scratch;
    const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // The value is copied before `setenv`, which may invalidate the pointer that `getenv`
    // returned.
    const std::string saved_value = saved ? saved : "";
    const std::string address = "unix:path=" + (scratch.path() / "no-bus").string();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    const auto failure = DbusNotifier("Gaugewatch", "com.gaugewatch.meterlacing")
                             .show({"gaugewatch-1", "title", "body"});
    // The environment is put back before the assertions, because a failing `ASSERT_TRUE` leaves
    // the test at once and later tests would see the changed address.
    if (saved)
        ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_value.c_str(), 1);
    else
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_TRUE(failure);
    EXPECT_FALSE(failure->empty());
}

// The observer receives one text per change. A refused call, such as the second `popover` or
// showing the unknown `strip`, adds nothing to the list.
TEST(WindowsModel, KeepsWindowsByLabelAndReportsChangesInOrder) {
    WindowsModel model;
    std::vector<std::string> actions;
    model.set_observer([&](const std::string& action) { actions.push_back(action); });
    EXPECT_EQ(model.create({.label = "popover", .page = "index.html", .width = 380, .height = 400}),
              std::nullopt);
    EXPECT_EQ(model.create({.label = "popover"}),
              "a window with the label \"popover\" already exists");
    EXPECT_FALSE(model.find("popover")->visible);

    EXPECT_TRUE(model.set_visible("popover", true));
    EXPECT_TRUE(model.focus("popover"));
    EXPECT_TRUE(model.set_size("popover", 380, 488.5));
    EXPECT_TRUE(model.set_position("popover", -10, 25));
    // Hiding a focused window makes two changes: "popover hidden" comes first, then "popover lost
    // focus".
    EXPECT_TRUE(model.set_visible("popover", false));
    EXPECT_FALSE(model.set_visible("strip", true));

    const auto popover = model.find("popover");
    ASSERT_TRUE(popover);
    EXPECT_EQ(popover->spec.page, "index.html");
    EXPECT_EQ(popover->spec.height, 488.5);
    EXPECT_EQ(popover->x, -10);
    EXPECT_FALSE(popover->focused);  // hiding takes the focus away
    EXPECT_EQ(actions,
              (std::vector<std::string>{"popover created", "popover shown", "popover focused",
                                        "popover size 380x488.5", "popover position -10,25",
                                        "popover hidden", "popover lost focus"}));
}

TEST(StatusItems, OneItemPerIdWithAnImageOfItsSize) {
    StatusItems items;
    int clicks = 0;
    // Two by two pixels at four bytes each make 16 bytes. The 15 bytes given to `other` below are
    // one short, so that item is refused and can't be found or clicked afterwards.
    const RgbaImage image{2, 2, std::vector<std::uint8_t>(16, 7)};
    EXPECT_EQ(items.create({.id = "main",
                            .icon = image,
                            .title = "t",
                            .on_event =
                                [&](const StatusItemEvent& event) {
                                    if (event.button == StatusItemEvent::Button::left) ++clicks;
                                }}),
              std::nullopt);
    // A second item with a used id is refused, and the first keeps its title and its click
    // handler.
    EXPECT_TRUE(items.create({.id = "main", .icon = image}));
    EXPECT_TRUE(items.create({.id = "other", .icon = {2, 2, std::vector<std::uint8_t>(15)}}));
    EXPECT_FALSE(items.find("other"));
    EXPECT_EQ(items.find("main")->title, "t");
    EXPECT_TRUE(items.click("main"));
    EXPECT_FALSE(items.click("other"));
    EXPECT_EQ(clicks, 1);
}

}  // namespace
}  // namespace gw
