#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace gw {

// A stored text read in pieces from any place, its size fixed when it was opened.
class TextSource {
  public:
    virtual ~TextSource() = default;
    virtual std::uint64_t size() const = 0;
    // Fills `into` from `offset` on; answers how many bytes it gave (0: the text is gone).
    virtual std::size_t read_at(std::uint64_t offset, char* into, std::size_t room) = 0;
};

// A text to store, written in pieces. Dropped before `finish`, it leaves the stored one as it was.
// A store that cannot be opened says so at `finish`.
class TextSink {
  public:
    virtual ~TextSink() = default;
    // False once writing has failed; `finish` then tells why.
    virtual bool write(std::string_view bytes) = 0;
    // Makes what was written the stored text: none, or the error text.
    virtual std::optional<std::string> finish() = 0;
};

// Commands whose text is too large for a page call's usual limit: their text streams from and
// to storage, off the main thread, never held whole. A read command answers its text (or "" when
// there is none or it is not UTF-8); a write command stores its "text" argument.
struct StreamedCommands {
    using OpenSource = std::function<std::unique_ptr<TextSource>()>;
    using OpenSink = std::function<std::unique_ptr<TextSink>()>;

    std::map<std::string, OpenSource, std::less<>> reads;
    std::map<std::string, OpenSink, std::less<>> writes;
    // The largest text either way, in bytes (as stored, before any JSON escaping).
    std::uint64_t text_limit = 0;
};

}  // namespace gw
