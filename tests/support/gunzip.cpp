/*
 * Inflates a gzip stream held in memory through a small fixed buffer and gives the text only when
 * the stream ends exactly where the input does.
 */
#include "gunzip.hpp"

#include <zlib.h>

namespace gw::test {

std::optional<std::string> gunzip(std::string_view packed) {
    z_stream stream{};
    // zlib's window bits with 16 added: a gzip wrapper around the deflate stream.
    if (inflateInit2(&stream, 15 + 16) != Z_OK) return std::nullopt;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    stream.avail_in = static_cast<uInt>(packed.size());
    std::string text;
    char buffer[4096];
    int result = Z_OK;
    while (result == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof(buffer);
        result = inflate(&stream, Z_NO_FLUSH);
        text.append(buffer, sizeof(buffer) - stream.avail_out);
    }
    // Cut-off input ends the loop with an error code, and bytes after the stream's end leave
    // avail_in above zero.
    const bool whole = result == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    return whole ? std::optional(text) : std::nullopt;
}

}  // namespace gw::test
