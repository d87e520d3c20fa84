/*
 * Validates, repairs and splits UTF-8. The work rests on sequence_length, which measures the
 * sequence at the front of a view: a positive result is a valid character, a negative one the size
 * of the invalid part. The callers drop that many bytes and go on, stop, or, in Utf8Checker, keep
 * an unfinished tail for the next piece.
 */
#include "base/utf8.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace gw {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Length of the valid sequence at the start of `s`, or the length of its maximal invalid
// subpart negated (at least -1).
int sequence_length(std::string_view s) {
    // Reads s[0] at once, so `s` must not be empty.
    const auto byte = [&](size_t i) { return static_cast<std::uint8_t>(s[i]); };
    const std::uint8_t lead = byte(0);
    if (lead < 0x80) return 1;
    int need;
    // Only the second byte has a range that depends on the lead. E0 and F0 raise its lower end to
    // shut out overlong forms, ED lowers the upper end to shut out surrogates, and F4 does so to
    // stop at U+10FFFF.
    std::uint8_t low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return -1;
    }
    for (int i = 1; i <= need; ++i) {
        if (static_cast<size_t>(i) >= s.size()) return -i;
        const std::uint8_t b = byte(i);
        const std::uint8_t lo = i == 1 ? low : 0x80;
        const std::uint8_t hi = i == 1 ? high : 0xBF;
        // The i bytes before this one were good and form the invalid part. E2 82 41 fails at i = 2
        // and gives -2, so 41 is read afterwards as a character of its own.
        if (b < lo || b > hi) return -i;
    }
    return need + 1;
}

// Skips the plain ASCII at the start of `bytes`, eight bytes at a time.
void skip_ascii(std::string_view& bytes) {
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + i, sizeof(word));
        // The mask picks the top bit of each byte. Up to seven ASCII bytes may be left in front,
        // which the callers take one by one.
        if (word & 0x8080808080808080ull) break;
    }
    bytes.remove_prefix(i);
}

// A sequence that was still valid where the bytes ran out: it may go on in the next piece.
bool is_cut_short(std::string_view bytes, int length) {
    // The lead must be checked as well: a lone 80 also gives -1 for one byte, but no later byte
    // can complete it.
    const auto lead = static_cast<std::uint8_t>(bytes[0]);
    return lead >= 0xC2 && lead <= 0xF4 && static_cast<std::size_t>(-length) == bytes.size();
}

}  // namespace

bool Utf8Checker::add(std::string_view piece) {
    if (!valid_) return false;
    if (!carried_.empty()) {
        // Finish the character left from the last piece, with at most three more bytes.
        std::string joined = carried_ + std::string(piece.substr(0, 3));
        const int length = sequence_length(joined);
        if (length < 0) {
            if (!is_cut_short(joined, length)) return valid_ = false;
            // Nothing of the piece is lost here: a cut-short sequence has at most three bytes, one
            // or more of them carried, so `joined` holds the whole piece.
            carried_ = std::move(joined);
            return true;
        }
        // Drops only the bytes that this piece gave to the character. With E2 carried and 82 AC 41
        // arriving, the length is 3, two bytes go and 41 remains.
        piece.remove_prefix(static_cast<std::size_t>(length) - carried_.size());
        carried_.clear();
    }
    while (!piece.empty()) {
        skip_ascii(piece);
        if (piece.empty()) break;
        const int length = sequence_length(piece);
        if (length > 0) {
            piece.remove_prefix(static_cast<std::size_t>(length));
            continue;
        }
        if (!is_cut_short(piece, length)) return valid_ = false;
        carried_ = std::string(piece);
        break;
    }
    return true;
}

bool is_valid_utf8(std::string_view bytes) {
    while (!bytes.empty()) {
        skip_ascii(bytes);
        if (bytes.empty()) break;
        const int length = sequence_length(bytes);
        if (length < 0) return false;
        bytes.remove_prefix(static_cast<size_t>(length));
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string text;
    // A first guess only: one invalid byte grows to the three of U+FFFD.
    text.reserve(bytes.size());
    while (!bytes.empty()) {
        const int length = sequence_length(bytes);
        if (length > 0) {
            text.append(bytes.substr(0, static_cast<size_t>(length)));
            bytes.remove_prefix(static_cast<size_t>(length));
        } else {
            text.append(kReplacement);
            bytes.remove_prefix(static_cast<size_t>(-length));
        }
    }
    return text;
}

std::string_view take_utf8_character(std::string_view& text) {
    const int length = sequence_length(text);
    const std::string_view character = text.substr(0, static_cast<size_t>(std::abs(length)));
    text.remove_prefix(character.size());
    return character;
}

bool is_control_character(std::string_view character) {
    if (character.empty()) return false;
    const auto lead = static_cast<std::uint8_t>(character[0]);
    // A lone byte from 80 to 9F is an invalid sequence, not a control character, and answers
    // false.
    if (character.size() == 1) return lead < 0x20 || lead == 0x7F;
    // U+0080 to U+009F are C2 80 to C2 9F.
    return character.size() == 2 && lead == 0xC2 && static_cast<std::uint8_t>(character[1]) <= 0x9F;
}

std::string_view strip_leading_boms(std::string_view text) {
    while (text.starts_with(kBom))
        text.remove_prefix(kBom.size());
    return text;
}

}  // namespace gw
