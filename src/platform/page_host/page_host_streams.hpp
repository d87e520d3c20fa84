#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/utf8.hpp"
#include "platform/streamed_text.hpp"

namespace gw {

// How a streamed command's long text travels: inside the usual JSON ({"ok":"TEXT"} answered,
// {"text":"TEXT"} sent), as the plain text itself, which needs no escapes made or undone, or (an
// answer only) as that text compressed with gzip, which the page unpacks itself: a browser's
// network process hands an answer's bytes to the page a few KiB at a time, and a long history
// costs it far more than its packing and unpacking.
enum class TextForm { json, plain, gzip };

class TextDeflater;

// The answer of a streamed read, written piece by piece from the stored text.
class TextAnswer {
  public:
    // Reads the text once to check that it is UTF-8 and to size the answer: none when it is
    // not (the command then answers "").
    static std::unique_ptr<TextAnswer> open(std::unique_ptr<TextSource> source, TextForm form);

    // The length of a gzip answer is known only once it is made.
    static constexpr std::uint64_t kUnknownSize = UINT64_MAX;

    ~TextAnswer();

    TextForm form() const { return form_; }
    // The answer's length in bytes, or kUnknownSize.
    std::uint64_t size() const { return size_; }
    // Fills `into` with the next bytes of the answer; 0 at its end, or once the stored text went
    // missing before its end.
    std::size_t read(char* into, std::size_t room);
    // The whole answer has been read.
    bool complete() const;

  private:
    TextAnswer(std::unique_ptr<TextSource> source, TextForm form, std::uint64_t size);
    std::size_t read_plain(char* into, std::size_t room);
    std::size_t read_gzip(char* into, std::size_t room);
    bool refill();

    std::unique_ptr<TextSource> source_;
    TextForm form_;
    std::uint64_t size_;
    std::uint64_t source_offset_ = 0;
    std::string piece_;  // stored text read, before escaping
    std::string pending_;
    std::size_t pending_sent_ = 0;
    bool closed_ = false;
    std::unique_ptr<TextDeflater> deflater_;
};

// The arguments of a streamed write, {"text":"..."} decoded as they arrive or the plain text,
// written to the sink, so that the text is never held whole. Only the "text" argument is taken.
class TextArgumentWriter {
  public:
    TextArgumentWriter(std::string command, std::unique_ptr<TextSink> sink,
                       std::uint64_t text_limit, TextForm form);
    ~TextArgumentWriter();

    // Takes the next bytes of the body; false once the body is refused (then the rest is
    // dropped).
    bool take(std::string_view bytes);
    // The body or its text grew past the limit.
    bool too_large() const { return too_large_; }
    // Once the body is whole: stores the text and answers none, or answers the error text.
    std::optional<std::string> finish();

  private:
    enum class State;
    std::optional<std::string> outcome();
    void decode(std::string_view bytes);
    bool text_bytes(std::string_view& bytes);
    bool escape_byte(char c);
    bool unicode_digit(char c);
    void emit(std::string_view bytes);
    void emit_code_point(std::uint32_t code_point);
    void flush();
    void fail(std::string problem);

    std::string command_;
    std::unique_ptr<TextSink> sink_;
    std::uint64_t text_limit_;
    TextForm form_;
    std::uint64_t body_bytes_ = 0;
    std::uint64_t text_bytes_ = 0;
    Utf8Checker utf8_;
    State state_;
    std::string key_;
    std::uint32_t unicode_ = 0;
    int unicode_digits_ = 0;
    std::uint32_t high_surrogate_ = 0;
    bool has_text_ = false;
    std::string out_;
    std::optional<std::string> problem_;
    bool too_large_ = false;
    bool sink_failed_ = false;
};

// The writer of a streamed write command's arguments; none for any other command.
std::unique_ptr<TextArgumentWriter> open_text_argument(const StreamedCommands& commands,
                                                       const std::string& name, TextForm form);

}  // namespace gw
