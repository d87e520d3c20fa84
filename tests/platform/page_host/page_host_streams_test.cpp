/*
 * Tests how a long text is streamed both ways: a command's text argument is written to a sink
 * while its body arrives in pieces, and a text is read from a source as the body of an answer. An
 * in-memory source and sink take the place of real storage, and two helpers drive the writer and
 * the answer to their end with a chosen piece size. The same content is tried at several sizes, so
 * a character or an escape gets cut at many places. The sink reports into a record that the test
 * owns, because the writer takes the sink itself.
 */
#include "platform/page_host/page_host_streams.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/json_text.hpp"
#include "gunzip.hpp"

namespace gw {
namespace {

using nlohmann::json;
using test::gunzip;

class StringSource final : public TextSource {
  public:
    // A told size makes the source claim a length it doesn't hold; left out, npos selects the real
    // length. StringSource("abcd", 10) says 10, yet its reads end after 4 bytes. text_ is declared
    // before size_, so it is already filled when size_ measures it.
    explicit StringSource(std::string text, std::size_t size_told = std::string::npos)
        : text_(std::move(text)),
          size_(size_told == std::string::npos ? text_.size() : size_told) {}
    std::uint64_t size() const override { return size_; }
    std::size_t read_at(std::uint64_t offset, char* into, std::size_t room) override {
        // Zero tells the reader that the text has ended. Without this check an offset past the end
        // would make std::string::copy throw.
        if (offset >= text_.size()) return 0;
        return text_.copy(into, room, static_cast<std::size_t>(offset));
    }

  private:
    std::string text_;
    std::size_t size_;
};

// Kept outside the sink, which the writer owns, so the test can still look at it. It must outlive
// that writer, as the sink holds a reference. `written` may hold bytes of a text refused later;
// only `finished` says that the text was stored.
struct SinkRecord {
    std::string written;
    bool finished = false;
};

class StringSink final : public TextSink {
  public:
    // With a failure given, each write answers false and finish answers that message, so the
    // record stays empty and unfinished.
    explicit StringSink(SinkRecord& record, std::optional<std::string> failure = std::nullopt)
        : record_(record), failure_(std::move(failure)) {}
    bool write(std::string_view bytes) override {
        if (failure_) return false;
        record_.written.append(bytes);
        return true;
    }
    std::optional<std::string> finish() override {
        if (failure_) return failure_;
        record_.finished = true;
        return std::nullopt;
    }

  private:
    SinkRecord& record_;
    std::optional<std::string> failure_;
};

// Feeds `body` to a writer in pieces of `piece` bytes and answers what finish answered.
std::optional<std::string> write_in_pieces(TextArgumentWriter& writer, std::string_view body,
                                           std::size_t piece) {
    // An empty body makes no call of take, so finish alone has to judge it. For that body a piece
    // of 0 does no harm, since the loop isn't entered; for any other body it would never end.
    for (std::size_t at = 0; at < body.size(); at += piece) {
        // The answer of take is dropped on purpose: pieces go on coming after a refusal, and
        // finish must still name the reason.
        writer.take(body.substr(at, piece));
    }
    return writer.finish();
}

// The answer read whole through reads of at most `room` bytes.
std::string read_all(TextAnswer& answer, std::size_t room) {
    std::string all;
    std::string buffer(room, '\0');
    // A read of 0 bytes is the end. Only the `got` bytes are appended, because the buffer keeps
    // older bytes behind them.
    while (std::size_t got = answer.read(buffer.data(), room))
        all.append(buffer.data(), got);
    return all;
}

TEST(TextArgument, StoresTheTextWhateverThePieces) {
    const std::string json_body =
        " {\n \"text\" : \"line\\n\\\"q\\\" \\\\ \\/ \\t\\u00e9\\u20ac\\ud83d\\ude00 "
        "\xc3\xa9\xf0\x9f\x98\x80 end\" } ";
    const std::string plain_text = "line \"q\" \\ \\u0041\n\xc3\xa9\xf0\x9f\x98\x80 {} end";
    struct Case {
        TextForm form;
        std::string body;
        std::string text;
    };
    for (const Case& c : {
             // Decoded as the JSON reader would.
             Case{TextForm::json, json_body, json::parse(json_body)["text"]},
             // A plain body is the text itself; an empty one is the empty text.
             Case{TextForm::plain, plain_text, plain_text},
             Case{TextForm::plain, "", ""},
         }) {
        for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{5}, c.body.size()}) {
            SinkRecord record;
            TextArgumentWriter writer("history_replace", std::make_unique<StringSink>(record),
                                      1 << 20, c.form);
            EXPECT_EQ(write_in_pieces(writer, c.body, piece), std::nullopt) << c.body << piece;
            EXPECT_EQ(record.written, c.text) << c.body << piece;
            EXPECT_TRUE(record.finished) << c.body << piece;
        }
    }
}

TEST(TextArgument, RefusesWhatIsNotOneTextArgumentAndStoresNothing) {
    const std::string prefix = "Command \"history_replace\": ";
    struct Case {
        std::string body;
        std::string err;
        TextForm form = TextForm::json;
    };
    // Where a body is wrong in two ways, the table fixes which reason is given: the text cut after
    // \xc3 is also unclosed JSON, but is reported as invalid UTF-8. The last body is one byte over
    // the limit of 1 << 20.
    for (const Case& c : {
             Case{"", "argument \"text\" is missing"},
             Case{"{}", "argument \"text\" is missing"},
             Case{"[\"text\"]", "the arguments must be a JSON object"},
             Case{R"({"text":1})", "argument \"text\" has the wrong type (expected a text)"},
             Case{R"({"text":"a","other":1})", "argument \"text\" must be the only argument"},
             Case{R"({"text":"a","text":"b"})", "argument \"text\" must be the only argument"},
             Case{R"({"text":"a")", "the arguments are not valid JSON"},
             Case{R"({"text":"a"} x)", "the arguments are not valid JSON"},
             Case{R"({"text":"a",})", "the arguments are not valid JSON"},
             Case{R"({"text":"\x"})", "the arguments are not valid JSON"},
             Case{R"({"text":"\ud800"})", "the arguments are not valid JSON"},
             Case{R"({"text":"\ude00"})", "the arguments are not valid JSON"},
             Case{R"({"text":"\ud800\n"})", "the arguments are not valid JSON"},
             Case{R"({"text":"\u12g4"})", "the arguments are not valid JSON"},
             Case{"{\"text\":\"a\nb\"}", "the arguments are not valid JSON"},
             Case{"{\"text\":\"\xff\"}", "the arguments are not valid UTF-8"},
             Case{"{\"text\":\"\xc3", "the arguments are not valid UTF-8"},
             // A plain body is the text itself, held to the same checks.
             Case{"ok \xff", "the arguments are not valid UTF-8", TextForm::plain},
             Case{"cut \xe2\x82", "the arguments are not valid UTF-8", TextForm::plain},
             Case{std::string((1 << 20) + 1, 'a'), "the arguments are too large", TextForm::plain},
         }) {
        SinkRecord record;
        TextArgumentWriter writer("history_replace", std::make_unique<StringSink>(record), 1 << 20,
                                  c.form);
        EXPECT_EQ(write_in_pieces(writer, c.body, 3), prefix + c.err) << c.body.substr(0, 64);
        // Only `finished` is checked, not `written`: in {"text":"a","other":1} the fault comes
        // after a text that was good so far.
        EXPECT_FALSE(record.finished) << c.body.substr(0, 64);
    }
}

TEST(TextArgument, ATextOverTheLimitIsTooLargeAndAFailingStoreIsReported) {
    SinkRecord record;
    TextArgumentWriter over("history_replace", std::make_unique<StringSink>(record), 16,
                            TextForm::json);
    // The limit of 16 counts the decoded text, not the JSON around it: this piece has 25 bytes, 9
    // of them before the text, and is still taken. The "g" that follows is the 17th.
    EXPECT_TRUE(over.take(R"({"text":"0123456789abcdef)"));
    EXPECT_FALSE(over.take("g"));
    EXPECT_TRUE(over.too_large());
    EXPECT_EQ(over.finish(), "Command \"history_replace\": the arguments are too large");
    EXPECT_FALSE(record.finished);

    TextArgumentWriter failing("history_replace",
                               std::make_unique<StringSink>(record, "No space left (os error 28)"),
                               1 << 20, TextForm::json);
    // The store's own message comes back as it is, without the command's name in front.
    EXPECT_EQ(write_in_pieces(failing, R"({"text":"abc"})", 4), "No space left (os error 28)");
}

TEST(TextAnswer, AnswersTheTextAsTheJsonWriterWould) {
    // A character split where the answer reads its pieces, quotes, control characters.
    const std::string text = std::string((256 << 10) - 1, 'a') + "\xc3\xa9\n\"q\"\\\x01\x7f" +
                             "\xf0\x9f\x98\x80" + std::string(1000, 'z');
    // The ordinary JSON writer gives the measure, so both ways of answering must agree byte for
    // byte. The size has to match before anything is read, although escapes make the answer longer
    // than the text.
    const std::string expected = json_text(json{{"ok", text}});
    for (std::size_t room : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20}) {
        auto answer = TextAnswer::open(std::make_unique<StringSource>(text), TextForm::json);
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(answer->size(), expected.size());
        // The entry 1 stands for reads of 4096 bytes, so the sizes tried are 4096, 7 and 1 MiB.
        const std::string all = room == 1 ? read_all(*answer, 1 << 12) : read_all(*answer, room);
        EXPECT_EQ(all, expected) << room;
    }
    auto empty = TextAnswer::open(std::make_unique<StringSource>(""), TextForm::json);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(read_all(*empty, 64), R"({"ok":""})");
}

TEST(TextAnswer, AnswersThePlainTextAsItStands) {
    const std::string text =
        std::string((256 << 10) - 1, 'a') + "\xc3\xa9\n\"q\"\\\x01" + std::string(1000, 'z');
    for (std::size_t room : {std::size_t{7}, std::size_t{1} << 20}) {
        auto answer = TextAnswer::open(std::make_unique<StringSource>(text), TextForm::plain);
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(answer->size(), text.size());
        EXPECT_EQ(read_all(*answer, room), text) << room;
    }
    auto empty = TextAnswer::open(std::make_unique<StringSource>(""), TextForm::plain);
    ASSERT_NE(empty, nullptr);
    // An empty text is an answer of size 0, not the null that stands for a refusal.
    EXPECT_EQ(empty->size(), 0u);
}

TEST(TextAnswer, AnswersTheTextPackedWithGzip) {
    std::string history;
    // 60000 * i is computed as int: the last round gives 1199940000, which fits in 32 bits, but
    // rounds beyond i = 35791 would overflow.
    for (int i = 0; i < 20000; ++i)
        history += R"({"at":)" + std::to_string(1797000000000 + 60000 * i) + R"(,"id":"x:limit)" +
                   std::to_string(i % 20) + R"(:300","left":)" + std::to_string(i % 101) + "}\n";
    for (const std::string& text : {history, std::string("\xc3\xa9\n"), std::string()}) {
        for (std::size_t room : {std::size_t{5}, std::size_t{256} << 10}) {
            auto answer = TextAnswer::open(std::make_unique<StringSource>(text), TextForm::gzip);
            ASSERT_NE(answer, nullptr);
            EXPECT_EQ(answer->size(), TextAnswer::kUnknownSize);
            const std::string packed = read_all(*answer, room);
            EXPECT_TRUE(answer->complete());
            EXPECT_EQ(gunzip(packed), text) << room;
            // Only the long, repetitive history is held to a fifth of its size; gzip's header and
            // trailer make the two tiny texts grow.
            if (text.size() == history.size()) {
                EXPECT_LT(packed.size(), text.size() / 5);
            }
        }
    }
}

TEST(TextAnswer, AGzipAnswerWhoseTextWentMissingIsNotComplete) {
    // The text checked whole at the start, then cut short while the answer is read.
    class Shrinking final : public TextSource {
      public:
        std::uint64_t size() const override { return 1 << 20; }
        std::size_t read_at(std::uint64_t offset, char* into, std::size_t room) override {
            // The first pass over the text, made by open to check it, gets full reads until 1 MiB
            // has been handed out. Later reads find 1000 bytes only, so the loss shows up after
            // the answer has begun.
            if (checked_ < size()) {
                checked_ += room;
                std::fill_n(into, room, 'a');
                return room;
            }
            if (offset >= 1000) return 0;
            const std::size_t length = std::min<std::size_t>(room, 1000 - offset);
            std::fill_n(into, length, 'a');
            return length;
        }

      private:
        std::uint64_t checked_ = 0;
    };
    auto answer = TextAnswer::open(std::make_unique<Shrinking>(), TextForm::gzip);
    ASSERT_NE(answer, nullptr);
    const std::string packed = read_all(*answer, 64 << 10);
    EXPECT_FALSE(answer->complete());
    // The packed bytes must not unpack as if whole, so a reader can't take the first 1000 bytes
    // for the full text.
    EXPECT_EQ(gunzip(packed), std::nullopt);
}

TEST(TextAnswer, TextThatIsNotUtf8OrThatShrankGivesNoAnswer) {
    for (const TextForm form : {TextForm::json, TextForm::plain, TextForm::gzip}) {
        for (const std::string& text : {std::string("ok\xff"), std::string("cut \xe2\x82")}) {
            // \xff never occurs in UTF-8, and \xe2\x82 is two bytes of a three-byte character, so
            // the second fault is known only at the end of the text.
            EXPECT_EQ(TextAnswer::open(std::make_unique<StringSource>(text), form), nullptr);
        }
        EXPECT_EQ(TextAnswer::open(nullptr, form), nullptr);
        // Told 10 bytes, holding 4: it went missing while being read.
        EXPECT_EQ(TextAnswer::open(std::make_unique<StringSource>("abcd", 10), form), nullptr);
    }
}

}  // namespace
}  // namespace gw
