/*
 * Writes small and large log files into a temporary home and collects the lines that for_each_line
 * hands to its callback. The tests fix what counts as a line end, how the length limit is
 * measured, that read buffers do not show in the result, and which paths give no lines at all.
 */
#include "providers/token_history/log_lines.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "temp_home.hpp"

namespace gw {
namespace {

namespace fs = std::filesystem;

class LogLines : public ::testing::Test {
  protected:
    std::vector<std::string> lines_of(const std::string& content, std::size_t max_line) {
        home_.write("log.jsonl", content);
        return lines_at(home_.path() / "log.jsonl", max_line);
    }
    static std::vector<std::string> lines_at(const fs::path& path, std::size_t max_line) {
        std::vector<std::string> lines;
        // Each view is copied into a string at once, so the result does not depend on the reader's
        // buffer.
        for_each_line(path, max_line, [&](std::string_view line) { lines.emplace_back(line); });
        return lines;
    }

    test::TempHome home_;
};

TEST_F(LogLines, RemovesLineFeedsAndTheCarriageReturnsBeforeThem) {
    // A carriage return goes only when a line feed follows, so "c\rd" stays whole. Empty lines are
    // reported, and the final "e" counts without a line end.
    EXPECT_EQ(lines_of("a\r\nb\n\nc\rd\r\n\r\ne", 100),
              (std::vector<std::string>{"a", "b", "", "c\rd", "", "e"}));
    EXPECT_EQ(lines_of("a\n", 100), std::vector<std::string>{"a"});
    EXPECT_TRUE(lines_of("", 100).empty());
}

TEST_F(LogLines, LinesLongerThanTheLimitAreDroppedAndTheRestKept) {
    const std::string at_limit(8, 'a');
    // The limit of 8 leaves out the line end: eight letters with "\r\n" still fit, nine letters do
    // not, even in an unfinished last line.
    EXPECT_EQ(lines_of(at_limit + "\n" + at_limit + "\r\n" + at_limit + "b\n" + at_limit +
                           "bc\r\nnext\n" + at_limit + "b",
                       8),
              (std::vector<std::string>{at_limit, at_limit, "next"}));
}

TEST_F(LogLines, LinesSpanningReadBuffersArriveWhole) {
    // Lines of many lengths, so their ends fall everywhere relative to the 256 KiB reads, and a
    // line of several megabytes that must be dropped without losing its neighbours.
    std::vector<std::string> expected;
    std::string content;
    for (int i = 0; content.size() < 1'200'000; ++i) {
        // The number in front makes each line different, so a lost, repeated or joined line shows
        // in the comparison.
        expected.push_back(std::to_string(i) + std::string(static_cast<std::size_t>(i % 997), 'x'));
        content += expected.back() + (i % 3 == 0 ? "\r\n" : "\n");
        // Not added to the expected lines: 3 MiB is far over the limit of 524288 bytes.
        if (i == 300) content += std::string(3 * 1024 * 1024, 'h') + "\n";
    }
    content.pop_back();  // the last line ends the file without a line end
    if (content.back() == '\r') content.pop_back();
    EXPECT_EQ(lines_of(content, 524'288), expected);
}

TEST_F(LogLines, AnythingButARegularFileGivesNoLines) {
    // A plain open of a pipe for reading waits for a writer, so a reader that did so would hang
    // here.
    const fs::path pipe = home_.path() / "pipe.jsonl";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_TRUE(lines_at(pipe, 100).empty());  // returns at once, with no writer
    EXPECT_TRUE(lines_at(home_.path(), 100).empty());
    EXPECT_TRUE(lines_at(home_.path() / "missing.jsonl", 100).empty());

    home_.write("target.jsonl", "through the link\n");
    // A link is judged by its target, so one to a regular file is read.
    fs::create_symlink(home_.path() / "target.jsonl", home_.path() / "link.jsonl");
    EXPECT_EQ(lines_at(home_.path() / "link.jsonl", 100),
              std::vector<std::string>{"through the link"});
}

}  // namespace
}  // namespace gw
