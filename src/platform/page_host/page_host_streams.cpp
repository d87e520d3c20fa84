/*
 * Moves long texts between a store and HTTP bodies a piece at a time, so that neither side needs a
 * whole text in memory. Outward, TextAnswer::open reads the source through once to check it, and
 * read then reads it again, handing it out plain, packed or as a JSON answer. Inward,
 * open_text_argument pairs a command's sink with a TextArgumentWriter, whose take gets the body in
 * parts of whatever length and passes decoded text to the sink. What goes wrong there is kept
 * until finish, called once after the last part, which gives the answer.
 */
#include "platform/page_host/page_host_streams.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "base/json_text.hpp"
#include "platform/bridge.hpp"

namespace gw {

namespace {

constexpr std::string_view kAnswerOpen = R"({"ok":")";
constexpr std::string_view kAnswerClose = R"("})";
// Pieces of stored text read at a time.
constexpr std::size_t kPieceBytes = 256 << 10;
// Decoded text handed to the sink at a time.
constexpr std::size_t kFlushBytes = 256 << 10;
// Escaping makes the body of a text longer than the text: a quote or a line break takes two
// bytes. A body beyond twice the text limit cannot hold a text within it that a page sends.
constexpr std::uint64_t kBodyPerTextByte = 2;

bool is_json_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Answers -1 for a character that is no hex digit, which unicode_digit turns into a refusal.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The fastest packing: a history's lines repeat so much that it still takes a tenth of their size.
constexpr int kGzipLevel = 1;
// zlib's window bits for a gzip wrapper around the deflate stream.
constexpr int kGzipWindowBits = 15 + 16;
// zlib's own default, spelled out because deflateInit2 asks for it.
constexpr int kGzipMemoryLevel = 8;

}  // namespace

// The stored text packed with gzip as the answer is read.
class TextDeflater {
  public:
    TextDeflater() {
        // If this fails, ready() stays false and read_gzip writes nothing.
        ready_ = deflateInit2(&stream_, kGzipLevel, Z_DEFLATED, kGzipWindowBits, kGzipMemoryLevel,
                              Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~TextDeflater() {
        if (ready_) deflateEnd(&stream_);
    }
    // A copy would share zlib's inner state, and both destructors would end it.
    TextDeflater(const TextDeflater&) = delete;
    TextDeflater& operator=(const TextDeflater&) = delete;

    bool ready() const { return ready_ && !failed_; }
    bool ended() const { return ended_; }
    bool needs_input() const { return stream_.avail_in == 0; }
    // Keeps a pointer, not the bytes: `input` must stay unchanged until needs_input() is true
    // again.
    void take(std::string_view input) {
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
        // The cast loses nothing, as read_gzip gives at most kPieceBytes (262144) at a time.
        stream_.avail_in = static_cast<uInt>(input.size());
    }
    // Packs what it was given into `into`, finishing the stream once `last` input is in;
    // answers the bytes written.
    std::size_t pack(char* into, std::size_t room, bool last) {
        stream_.next_out = reinterpret_cast<Bytef*>(into);
        stream_.avail_out = static_cast<uInt>(room);
        const int result = deflate(&stream_, last ? Z_FINISH : Z_NO_FLUSH);
        // Z_BUF_ERROR means that no progress was possible with the input and room at hand, which
        // more of either mends, so it is no failure.
        if (result == Z_STREAM_END)
            ended_ = true;
        else if (result != Z_OK && result != Z_BUF_ERROR)
            failed_ = true;
        return room - stream_.avail_out;
    }
    void fail() { failed_ = true; }

  private:
    z_stream stream_{};
    bool ready_ = false;
    bool failed_ = false;
    bool ended_ = false;
};

TextAnswer::TextAnswer(std::unique_ptr<TextSource> source, TextForm form, std::uint64_t size)
    : source_(std::move(source)), form_(form), size_(size) {
    if (form_ == TextForm::gzip) deflater_ = std::make_unique<TextDeflater>();
}

// Defined where TextDeflater is a complete type, which the unique_ptr needs to delete it.
TextAnswer::~TextAnswer() = default;

// Answers null for a missing source, a failed read or text that is not UTF-8. The check runs over
// the whole text before an answer exists, so bad text is found while the caller can still answer
// with an error instead.
std::unique_ptr<TextAnswer> TextAnswer::open(std::unique_ptr<TextSource> source, TextForm form) {
    if (!source) return nullptr;
    Utf8Checker utf8;
    std::uint64_t escaped = 0;
    std::string piece(kPieceBytes, '\0');
    for (std::uint64_t offset = 0; offset < source->size();) {
        const auto room =
            static_cast<std::size_t>(std::min<std::uint64_t>(kPieceBytes, source->size() - offset));
        const std::size_t got = source->read_at(offset, piece.data(), room);
        // Nothing read before the end is a failure; going on would loop for ever at the same
        // offset.
        if (got == 0) return nullptr;
        const std::string_view bytes(piece.data(), got);
        if (!utf8.add(bytes)) return nullptr;
        // Must add up to what refill later appends for the same text, since the sum becomes part
        // of the answer's stated size.
        if (form == TextForm::json) escaped += json_escaped_size(bytes);
        offset += got;
    }
    // A character may be split between two pieces, so one cut off at the very end shows only after
    // the last piece.
    if (!utf8.complete()) return nullptr;
    if (form == TextForm::plain) {
        // Taken first, because the order in which arguments are built is unspecified: `source`
        // could already be moved from when size() is called.
        const std::uint64_t size = source->size();
        return std::unique_ptr<TextAnswer>(new TextAnswer(std::move(source), form, size));
    }
    if (form == TextForm::gzip) {
        // The packed length is known only once everything is packed.
        return std::unique_ptr<TextAnswer>(new TextAnswer(std::move(source), form, kUnknownSize));
    }
    // For the three-character text a"b the quote escapes to two bytes, so the size is 7 + 4 + 2 =
    // 13.
    auto answer = std::unique_ptr<TextAnswer>(new TextAnswer(
        std::move(source), form, kAnswerOpen.size() + escaped + kAnswerClose.size()));
    // The first read sends this opening before it touches the source.
    answer->pending_ = kAnswerOpen;
    return answer;
}

// Plain and gzip have loops of their own. The JSON form copies from pending_ and has refill
// replace it once it is used up; a small `room` just leaves the rest of pending_ for the next
// call, with pending_sent_ marking the place.
std::size_t TextAnswer::read(char* into, std::size_t room) {
    if (form_ == TextForm::plain) return read_plain(into, room);
    if (form_ == TextForm::gzip) return read_gzip(into, room);
    std::size_t written = 0;
    while (written < room) {
        if (pending_sent_ == pending_.size() && !refill()) break;
        const std::size_t length = std::min(room - written, pending_.size() - pending_sent_);
        std::memcpy(into + written, pending_.data() + pending_sent_, length);
        pending_sent_ += length;
        written += length;
    }
    return written;
}

// The stored text as it stands, read straight into the answer's room.
std::size_t TextAnswer::read_plain(char* into, std::size_t room) {
    std::size_t written = 0;
    while (written < room && source_offset_ < size_) {
        const auto want = static_cast<std::size_t>(
            std::min<std::uint64_t>(room - written, size_ - source_offset_));
        const std::size_t got = source_->read_at(source_offset_, into + written, want);
        // source_offset_ stays short of size_, so complete answers false.
        if (got == 0) break;
        source_offset_ += got;
        written += got;
    }
    return written;
}

// The stored text packed piece by piece, as far as `into` has room.
std::size_t TextAnswer::read_gzip(char* into, std::size_t room) {
    TextDeflater& deflater = *deflater_;
    std::size_t written = 0;
    while (written < room && deflater.ready() && !deflater.ended()) {
        // zlib still points into piece_ until it has used all of it, so the next piece may be read
        // only then.
        if (deflater.needs_input() && source_offset_ < source_->size()) {
            piece_.resize(static_cast<std::size_t>(
                std::min<std::uint64_t>(kPieceBytes, source_->size() - source_offset_)));
            const std::size_t got = source_->read_at(source_offset_, piece_.data(), piece_.size());
            if (got == 0) {
                // Makes ready() false, so a later read cannot carry on past the gap.
                deflater.fail();
                break;
            }
            source_offset_ += got;
            deflater.take(std::string_view(piece_.data(), got));
        }
        // `last` turns true one turn after the final piece was taken, when zlib has used it up,
        // and stays true until the stream ends, as Z_FINISH requires. An empty source finishes on
        // the first turn and still gives a well-formed gzip stream.
        written += deflater.pack(into + written, room - written,
                                 deflater.needs_input() && source_offset_ == source_->size());
    }
    return written;
}

bool TextAnswer::complete() const {
    switch (form_) {
        case TextForm::plain:
            return source_offset_ == size_;
        case TextForm::gzip:
            // Set at Z_STREAM_END, so the gzip trailer is written out by then.
            return deflater_->ended();
        case TextForm::json:
            break;
    }
    return closed_ && pending_sent_ == pending_.size();
}

// Called when pending_ has been sent in full, since it throws the old content away. After the last
// piece one call supplies the closing characters and sets closed_; the next call answers false.
bool TextAnswer::refill() {
    if (closed_) return false;
    pending_.clear();
    pending_sent_ = 0;
    // An empty text comes here on the first refill and gives {"ok":""}.
    if (source_offset_ == source_->size()) {
        pending_ = kAnswerClose;
        closed_ = true;
        return true;
    }
    piece_.resize(static_cast<std::size_t>(
        std::min<std::uint64_t>(kPieceBytes, source_->size() - source_offset_)));
    const std::size_t got = source_->read_at(source_offset_, piece_.data(), piece_.size());
    if (got == 0) {
        closed_ = true;
        return false;
    }
    source_offset_ += got;
    // Escaping can make pending_ longer than the piece it came from.
    append_json_escaped(pending_, std::string_view(piece_.data(), got));
    return true;
}

// Answers null when `name` has no entry among the writes. Otherwise the sink is made here, before
// the first byte of the body comes.
std::unique_ptr<TextArgumentWriter> open_text_argument(const StreamedCommands& commands,
                                                       const std::string& name, TextForm form) {
    const auto found = commands.writes.find(name);
    if (found == commands.writes.end()) return nullptr;
    return std::make_unique<TextArgumentWriter>(name, found->second(), commands.text_limit, form);
}

// Where the JSON reader stands between two bytes; kept in a field so that a body may be cut
// anywhere, even inside an escape. The body {"text":"a"} runs through object, first_key, in_key,
// colon, value, in_text, after_value and done.
enum class TextArgumentWriter::State {
    object,       // before the opening brace
    first_key,    // after the opening brace: a key or the closing brace
    key,          // after a comma: a key
    in_key,       // inside a key's quotes
    colon,        // after a key
    value,        // after the colon
    in_text,      // inside the text's quotes
    escape,       // after a backslash inside the text
    unicode,      // inside the four digits of \u
    after_value,  // after the text: a comma or the closing brace
    done,         // after the closing brace: only white space
    failed,
};

TextArgumentWriter::TextArgumentWriter(std::string command, std::unique_ptr<TextSink> sink,
                                       std::uint64_t text_limit, TextForm form)
    : command_(std::move(command)),
      sink_(std::move(sink)),
      text_limit_(text_limit),
      form_(form),
      state_(State::object) {}

TextArgumentWriter::~TextArgumentWriter() = default;

// False tells the caller that the body is too large. Other problems answer true, and the rest of
// the body is taken in and dropped.
bool TextArgumentWriter::take(std::string_view bytes) {
    if (too_large_) return false;
    body_bytes_ += bytes.size();
    // With a text limit of 1000, a plain body may have 1000 bytes and a JSON body 2000; emit
    // counts the decoded text against the limit itself.
    if (body_bytes_ > text_limit_ * (form_ == TextForm::plain ? 1 : kBodyPerTextByte)) {
        too_large_ = true;
        return false;
    }
    if (problem_ || sink_failed_) return true;  // read to its end, then answered
    // Checks the raw bytes before any decoding, so text copied unescaped needs no second check.
    if (!utf8_.add(bytes)) {
        fail("the arguments are not valid UTF-8");
        return true;
    }
    if (form_ == TextForm::plain) {
        emit(bytes);
    } else {
        decode(bytes);
    }
    // emit may have found the text too large during this very call.
    return !too_large_;
}

std::optional<std::string> TextArgumentWriter::finish() {
    // Must come before the reset, as it may still write to the sink and call its finish.
    std::optional<std::string> answer = outcome();
    // A store left unfinished is dropped now, before the answer goes out.
    sink_.reset();
    return answer;
}

std::optional<std::string> TextArgumentWriter::outcome() {
    // Asked first because take can set too_large_ without noting a problem.
    if (too_large_) return command_text(command_) + ": the arguments are too large";
    if (sink_failed_) return sink_->finish();
    // Catches a body that stops in the middle of a character.
    if (!problem_ && !utf8_.complete()) fail("the arguments are not valid UTF-8");
    // A plain body is the text, whatever it holds: an empty one is the empty text.
    if (form_ == TextForm::json) {
        // Without this an empty body would be called invalid JSON, its state still being object.
        if (!problem_ && body_bytes_ == 0) fail("argument \"text\" is missing");
        if (!problem_ && state_ != State::done) fail("the arguments are not valid JSON");
        // Reached by {}, which is valid JSON but brings no text.
        if (!problem_ && !has_text_) fail("argument \"text\" is missing");
    }
    if (problem_) return command_text(command_) + ": " + *problem_;
    // The end of the text, up to kFlushBytes, may still wait in out_. If this write fails, the
    // sink's finish below still gives the answer.
    flush();
    return sink_->finish();
}

// The first problem is the one reported. Assigning a new string gives the buffer's memory back,
// which clear() would not.
void TextArgumentWriter::fail(std::string problem) {
    if (!problem_) problem_ = std::move(problem);
    state_ = State::failed;
    out_ = std::string();
}

void TextArgumentWriter::decode(std::string_view bytes) {
    while (!bytes.empty() && state_ != State::failed) {
        // Text is taken in runs by text_bytes; everything else goes through the switch a byte at a
        // time. A false answer means the state has changed and must be looked at again.
        if (state_ == State::in_text) {
            if (!text_bytes(bytes)) continue;
        }
        if (bytes.empty()) break;
        const char c = bytes.front();
        bytes.remove_prefix(1);
        switch (state_) {
            case State::object:
                if (is_json_space(c)) break;
                if (c != '{') return fail("the arguments must be a JSON object");
                state_ = State::first_key;
                break;
            case State::first_key:
            case State::key:
                if (is_json_space(c)) break;
                // Allowed only right after the opening brace, so {"text":"a",} is refused.
                if (c == '}' && state_ == State::first_key) {
                    state_ = State::done;
                } else if (c == '"') {
                    key_.clear();
                    state_ = State::in_key;
                } else {
                    return fail("the arguments are not valid JSON");
                }
                break;
            case State::in_key:
                if (c == '"') {
                    // Bounds what a long key can make us store: it fails once 65 bytes are kept.
                    // Keys with escapes are refused too, even one that would spell the right name.
                    state_ = State::colon;
                } else if (key_.size() > 64 || c == '\\' || static_cast<unsigned char>(c) < 0x20) {
                    return fail("argument \"text\" must be the only argument");
                } else {
                    key_ += c;
                }
                break;
            case State::colon:
                if (is_json_space(c)) break;
                if (c != ':') return fail("the arguments are not valid JSON");
                // The second condition refuses a repeated key, as in {"text":"a","text":"b"}.
                if (key_ != "text" || has_text_) {
                    return fail("argument \"text\" must be the only argument");
                }
                state_ = State::value;
                break;
            case State::value:
                if (is_json_space(c)) break;
                if (c != '"') return fail("argument \"text\" has the wrong type (expected a text)");
                // Set at the opening quote, so an empty text counts as given.
                has_text_ = true;
                state_ = State::in_text;
                break;
            case State::escape:
                if (!escape_byte(c)) return fail("the arguments are not valid JSON");
                break;
            case State::unicode:
                if (!unicode_digit(c)) return fail("the arguments are not valid JSON");
                break;
            case State::after_value:
                if (is_json_space(c)) break;
                if (c == ',') {
                    state_ = State::key;
                } else if (c == '}') {
                    state_ = State::done;
                } else {
                    return fail("the arguments are not valid JSON");
                }
                break;
            case State::done:
                if (!is_json_space(c)) return fail("the arguments are not valid JSON");
                break;
            // in_text is dealt with above and failed ends the loop; they are listed to cover the
            // whole enum.
            case State::in_text:
            case State::failed:
                break;
        }
    }
}

// Copies plain text and two-character escapes up to the next quote, \\u escape, escape cut by
// the end of the bytes, or control byte; false when it stopped at a byte that the caller's state
// machine must see (after switching state itself).
bool TextArgumentWriter::text_bytes(std::string_view& bytes) {
    for (;;) {
        std::size_t plain = 0;
        while (plain < bytes.size()) {
            // Unsigned, so that bytes of 0x80 and up, parts of longer characters, are not taken
            // for control bytes.
            const auto c = static_cast<unsigned char>(bytes[plain]);
            if (c == '"' || c == '\\' || c < 0x20) break;
            ++plain;
        }
        // A high surrogate must be followed at once by the escape of its low half, so plain text
        // in between is an error.
        if (plain != 0 && high_surrogate_ != 0) {
            fail("the arguments are not valid JSON");
            return false;
        }
        emit(bytes.substr(0, plain));
        bytes.remove_prefix(plain);
        // Escaped quotes fill a text of JSON lines: each is decoded here, without a turn of
        // the state machine.
        const bool simple_escape = bytes.size() >= 2 && bytes[0] == '\\' && bytes[1] != 'u' &&
                                   high_surrogate_ == 0 && state_ == State::in_text;
        if (!simple_escape) break;
        bytes.remove_prefix(1);
        const char c = bytes.front();
        bytes.remove_prefix(1);
        if (!escape_byte(c)) {
            fail("the arguments are not valid JSON");
            return false;
        }
    }
    // All bytes are used up; the text goes on in the next part.
    if (bytes.empty()) return true;
    const char c = bytes.front();
    bytes.remove_prefix(1);
    if (c == '"') {
        if (high_surrogate_ != 0) {
            fail("the arguments are not valid JSON");
        } else {
            state_ = State::after_value;
        }
    } else if (c == '\\') {
        // The backslash is consumed here; the byte after it may come only with the next take.
        state_ = State::escape;
    } else {
        // What is left is a control byte, which JSON allows in a text only when escaped.
        fail("the arguments are not valid JSON");
    }
    return false;
}

bool TextArgumentWriter::escape_byte(char c) {
    if (c == 'u') {
        unicode_ = 0;
        unicode_digits_ = 0;
        state_ = State::unicode;
        return true;
    }
    if (high_surrogate_ != 0) return false;
    char decoded;
    switch (c) {
        case '"':
        case '\\':
        case '/':
            decoded = c;
            break;
        case 'b':
            decoded = '\b';
            break;
        case 'f':
            decoded = '\f';
            break;
        case 'n':
            decoded = '\n';
            break;
        case 'r':
            decoded = '\r';
            break;
        case 't':
            decoded = '\t';
            break;
        default:
            return false;
    }
    // Set before emit, which may switch to failed; the other way round would overwrite that.
    state_ = State::in_text;
    emit(std::string_view(&decoded, 1));
    return true;
}

// Gathers four digits, the highest first: 0, 0, e, 9 give 0xE9. False means a bad digit or a
// surrogate without its other half.
bool TextArgumentWriter::unicode_digit(char c) {
    const int digit = hex_value(c);
    if (digit < 0) return false;
    unicode_ = unicode_ * 16 + static_cast<std::uint32_t>(digit);
    if (++unicode_digits_ < 4) return true;
    state_ = State::in_text;
    const bool high = unicode_ >= 0xD800 && unicode_ <= 0xDBFF;
    const bool low = unicode_ >= 0xDC00 && unicode_ <= 0xDFFF;
    if (high_surrogate_ != 0) {
        if (!low) return false;
        emit_code_point(0x10000 + ((high_surrogate_ - 0xD800) << 10) + (unicode_ - 0xDC00));
        high_surrogate_ = 0;
        return true;
    }
    // A low half on its own is no character and has no valid UTF-8 form.
    if (low) return false;
    if (high) {
        // Nothing is emitted yet; the value waits for the next escape, and a non-zero value marks
        // that wait.
        high_surrogate_ = unicode_;
        return true;
    }
    emit_code_point(unicode_);
    return true;
}

// Writes the code point as UTF-8 in one to four bytes: 0xE9 becomes C3 A9, and 0x1F600 becomes F0
// 9F 98 80. unicode_digit has already kept lone surrogates out.
void TextArgumentWriter::emit_code_point(std::uint32_t code_point) {
    char bytes[4];
    std::size_t length;
    if (code_point < 0x80) {
        bytes[0] = static_cast<char>(code_point);
        length = 1;
    } else if (code_point < 0x800) {
        bytes[0] = static_cast<char>(0xC0 | (code_point >> 6));
        bytes[1] = static_cast<char>(0x80 | (code_point & 0x3F));
        length = 2;
    } else if (code_point < 0x10000) {
        bytes[0] = static_cast<char>(0xE0 | (code_point >> 12));
        bytes[1] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        bytes[2] = static_cast<char>(0x80 | (code_point & 0x3F));
        length = 3;
    } else {
        bytes[0] = static_cast<char>(0xF0 | (code_point >> 18));
        bytes[1] = static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        bytes[2] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        bytes[3] = static_cast<char>(0x80 | (code_point & 0x3F));
        length = 4;
    }
    emit(std::string_view(bytes, length));
}

void TextArgumentWriter::emit(std::string_view bytes) {
    // Counts decoded bytes, including those already flushed, so the limit holds for the whole text
    // and not just for the buffer.
    text_bytes_ += bytes.size();
    if (text_bytes_ > text_limit_) {
        too_large_ = true;
        fail("the arguments are too large");
        return;
    }
    out_.append(bytes);
    // Checked after appending, so one write can be longer than kFlushBytes by the run just added.
    if (out_.size() >= kFlushBytes) flush();
}

void TextArgumentWriter::flush() {
    // An empty text therefore causes no write; the sink hears of it through finish.
    if (out_.empty()) return;
    if (!sink_->write(out_)) {
        // The sink keeps its error for finish; the rest of the body is dropped.
        sink_failed_ = true;
        state_ = State::failed;
    }
    // Keeps the capacity, so the next run need not allocate again.
    out_.clear();
}

}  // namespace gw
