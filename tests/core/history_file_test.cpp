// history.jsonl as the page host streams it: read and replaced through the bridge past the usual
// body limit, never read beyond the history's own limit, and bad files answered as no history.
#include "core/history_file.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "awkward_files.hpp"
#include "base/files.hpp"
#include "fixture_pages.hpp"
#include "gunzip.hpp"
#include "page_session.hpp"
#include "platform/asset_table.hpp"
#include "platform/page_host/page_host.hpp"
#include "temp_home.hpp"

namespace gw {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string json_text_of(const std::string& text) {
    return json{{"text", text}}.dump();
}

std::string read_whole(TextSource& source) {
    std::string text(static_cast<std::size_t>(source.size()), '\0');
    std::size_t filled = 0;
    while (filled < text.size()) {
        const std::size_t got = source.read_at(filled, text.data() + filled, text.size() - filled);
        if (got == 0) break;
        filled += got;
    }
    text.resize(filled);
    return text;
}

// Lines in the page's own form, `count` of them.
std::string history_lines(std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += R"({"at":)" + std::to_string(1700000000000 + i * 60000) +
                R"(,"id":"claude:5h\"q\"","left":)" + std::to_string(i % 101) + "}\n";
    }
    return text;
}

TEST(HistoryText, IsReadFromTheLineThatStartsWithinTheLimit) {
    test::TempHome home;
    const fs::path file = home.path() / "history.jsonl";
    home.write("history.jsonl", "aaa\nbbb\ncc\n");
    struct Case {
        std::uint64_t limit;
        const char* text;
    };
    for (const Case& c : {
             Case{100, "aaa\nbbb\ncc\n"},
             Case{11, "aaa\nbbb\ncc\n"},
             Case{10, "bbb\ncc\n"},
             Case{7, "bbb\ncc\n"},
             Case{6, "cc\n"},
             Case{2, ""},
         }) {
        auto source = open_history_text(file, c.limit);
        ASSERT_NE(source, nullptr) << c.limit;
        EXPECT_EQ(read_whole(*source), c.text) << c.limit;
    }
    EXPECT_EQ(open_history_text(home.path() / "missing.jsonl"), nullptr);
    EXPECT_EQ(open_history_text(home.path()), nullptr);
}

// What a page takes first: the text as it stands, or packed (as WebKit's pages ask).
constexpr const char* kPlain = "text/plain, */*";
constexpr const char* kPacked = "application/gzip, text/plain, application/json";

class StreamedHistory : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(create_private_dirs(home_.data_dir()), std::nullopt);
        ASSERT_EQ(host_.start(), std::nullopt);
        auto res = client().Get("/session?token=" + host_.token());
        ASSERT_TRUE(res);
        session_ = page_session_headers(*res);
    }

    httplib::Client client() const {
        httplib::Client client("127.0.0.1", host_.port());
        client.set_read_timeout(60s);
        client.set_write_timeout(60s);
        return client;
    }

    json invoke(const std::string& name, const std::string& body) {
        auto res = client().Post("/invoke/" + name, session_, body, "application/json");
        if (!res) return json("no response");
        EXPECT_EQ(res->status, 200);
        return json::parse(res->body, nullptr, false);
    }

    // history_read as a page asks for it that takes answers of the types `accept` names first.
    httplib::Result read_accepting(const std::string& accept) {
        httplib::Headers headers = session_;
        headers.emplace("Accept", accept);
        return client().Post("/invoke/history_read", headers, "{}", "application/json");
    }

    fs::path history() const { return home_.data_dir() / "history.jsonl"; }

    test::TempHome home_;
    AssetTable assets_{fixture_page_assets()};
    PageHost host_{PageHostOptions{
        .handler = [](const std::string&, const json&, std::shared_ptr<Reply>) { return false; },
        .assets = &assets_,
        .content_security_policy = {},
        .streamed = history_streamed_commands(),
    }};
    httplib::Headers session_;
};

TEST_F(StreamedHistory, ATextPastTheBodyLimitIsReplacedAndReadBackWhole) {
    const std::string text = history_lines(40000);  // about 3 MB, quotes escaped in the body
    ASSERT_GT(text.size(), 2u << 20);
    EXPECT_EQ(invoke("history_replace", json_text_of(text)), json({{"ok", nullptr}}));
    EXPECT_EQ(read_file(history()), text);
    EXPECT_EQ(invoke("history_read", "{}"), json({{"ok", text}}));

    // A rewrite that drops the oldest line keeps the rest as it stands.
    const std::string kept = text.substr(text.find('\n') + 1);
    EXPECT_EQ(invoke("history_replace", json_text_of(kept)), json({{"ok", nullptr}}));
    EXPECT_EQ(invoke("history_read", ""), json({{"ok", kept}}));
}

TEST_F(StreamedHistory, APageThatSaysSoReadsAndWritesTheFileAsItStands) {
    const std::string text = history_lines(40000) + "\"q\" \\ \xc3\xa9\n";
    home_.write(history().lexically_relative(home_.path()), text);
    auto res = read_accepting(kPlain);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(res->body, text);

    // And writes it back as it stands.
    const std::string kept = text.substr(text.find('\n') + 1);
    res = client().Post("/invoke/history_replace", session_, kept, "text/plain; charset=utf-8");
    ASSERT_TRUE(res);
    EXPECT_EQ(json::parse(res->body, nullptr, false), json({{"ok", nullptr}}));
    EXPECT_EQ(read_file(history()), kept);

    home_.write(history().lexically_relative(home_.path()), "");
    res = read_accepting(kPlain);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "");
}

// As a WebKit page asks for it: packed, labelled so, and unpacked to the file as it stands.
TEST_F(StreamedHistory, APageThatAsksForItPackedGetsTheFilePackedWithGzip) {
    const std::string text = history_lines(40000);
    home_.write(history().lexically_relative(home_.path()), text);
    auto res = read_accepting(kPacked);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/gzip");
    EXPECT_LT(res->body.size(), text.size() / 5);
    EXPECT_EQ(test::gunzip(res->body), text);
}

// With no file to read, the answer is the usual one, however the page asks.
TEST_F(StreamedHistory, WithoutAFileEveryPageGetsTheUsualAnswer) {
    for (const char* accept : {kPlain, kPacked}) {
        auto res = read_accepting(accept);
        ASSERT_TRUE(res) << accept;
        EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
        EXPECT_EQ(json::parse(res->body, nullptr, false), json({{"ok", ""}})) << accept;
    }
}

TEST_F(StreamedHistory, BadFilesReadAsNoHistoryAndBadRewritesChangeNothing) {
    home_.write(history().lexically_relative(home_.path()), "{\"at\":1}\n\xff\n");
    EXPECT_EQ(invoke("history_read", "{}"), json({{"ok", ""}}));
    fs::remove(history());
    EXPECT_EQ(invoke("history_read", "{}"), json({{"ok", ""}}));
    fs::create_directory(history());
    EXPECT_EQ(invoke("history_read", "{}"), json({{"ok", ""}}));
    fs::remove(history());

    home_.write(history().lexically_relative(home_.path()), "kept\n");
    EXPECT_EQ(invoke("history_replace", R"({"text":"x\u0000)"),
              json({{"err", "Command \"history_replace\": the arguments are not valid JSON"}}));
    EXPECT_EQ(invoke("history_replace", R"({"line":"x"})"),
              json({{"err",
                     "Command \"history_replace\": argument \"text\" must be the only "
                     "argument"}}));
    EXPECT_EQ(read_file(history()), "kept\n");
    // No temporary file of a refused rewrite is left behind.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(home_.data_dir()))
        ++files;
    EXPECT_EQ(files, 1u);

    fs::remove_all(home_.data_dir());
    EXPECT_EQ(invoke("history_replace", R"({"text":""})"),
              json({{"err", "No such file or directory (os error 2)"}}));
}

// A FIFO holds no history, but would stop the page's start-up and every append: it reads as no
// history at once and is set aside.
TEST(HistoryFileKinds, AFifoReadsAsNoHistoryAtOnceAndIsKeptAside) {
    test::TempHome home;
    const fs::path file = home.data_dir() / "history.jsonl";
    test::place(test::Unusable::fifo, file);
    std::string text = "unread";
    EXPECT_TRUE(test::ends_promptly([&] { text = read_history_text(file); }, file));
    EXPECT_EQ(text, "");
    EXPECT_TRUE(test::kept_aside(test::Unusable::fifo, file));
}

// Both ways the history is rewritten, whole and streamed from the page, write through a link.
TEST(HistoryFileKinds, ALinkedHistoryStaysALinkAndGetsTheRewrite) {
    const std::string old = "{\"at\":1}\n{\"at\":2}\n";
    const std::string kept = "{\"at\":2}\n";
    test::expect_written_through_link(
        "history.jsonl", old,
        [&](const test::TempHome& home) {
            const fs::path file = home.data_dir() / "history.jsonl";
            EXPECT_EQ(read_history_text(file), old);
            EXPECT_EQ(history_replace_text(file, kept), std::nullopt);
        },
        kept);
    test::expect_written_through_link(
        "history.jsonl", old,
        [&](const test::TempHome&) {
            auto sink = history_streamed_commands().writes.at("history_replace")();
            ASSERT_TRUE(sink);
            EXPECT_TRUE(sink->write(kept));
            EXPECT_EQ(sink->finish(), std::nullopt);
        },
        kept);
}

// A history linked to a device node (a user's mask) reads as none and is never replaced by a
// rewrite, whole or streamed: the answer says why and the node and the link stay as they were.
TEST(HistoryFileKinds, AHistoryLinkedToADeviceIsNeverReplaced) {
    test::TempHome home;
    const fs::path node = home.path() / "dotfiles" / "null";
    const fs::path file = home.data_dir() / "history.jsonl";
    test::make_null_device(node);
    fs::create_directories(file.parent_path());
    fs::create_symlink(node, file);
    EXPECT_EQ(read_history_text(file), "");
    const std::string why = "history.jsonl leads to " + node.string() +
                            ", which is not a plain file; it is left as it is";
    EXPECT_EQ(history_replace_text(file, "{\"at\":1}\n"), why);
    auto sink = history_streamed_commands().writes.at("history_replace")();
    ASSERT_TRUE(sink);
    EXPECT_TRUE(sink->write("{\"at\":1}\n"));
    EXPECT_EQ(sink->finish(), why);

    EXPECT_TRUE(test::is_null_device(node));
    EXPECT_EQ(fs::read_symlink(file), node);
    for (const fs::path& folder : {node.parent_path(), file.parent_path()})
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), {}), 1) << folder;
}

// A history that exists but cannot be read is still the user's: no rewrite replaces it.
TEST(HistoryFileKinds, AHistoryThatCannotBeReadIsNeverReplaced) {
    test::TempHome home;
    const fs::path file = home.data_dir() / "history.jsonl";
    home.write(file, "{\"at\":1}\n");
    fs::permissions(file, fs::perms::none);
    const std::string why = "history.jsonl cannot be read: Permission denied (os error 13)";
    test::run_bound_by_file_permissions([&] {
        EXPECT_EQ(history_replace_text(file, ""), why);
        auto sink = history_streamed_commands().writes.at("history_replace")();
        ASSERT_TRUE(sink);
        EXPECT_TRUE(sink->write("{}\n"));
        EXPECT_EQ(sink->finish(), why);
    });
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(home.read(file), "{\"at\":1}\n");
}

}  // namespace
}  // namespace gw
