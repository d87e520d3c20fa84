/*
 * Finds embedded page files by path, unpacks them on demand and names their media types. A read
 * locates the entry, then fills the slot at the same index in a parallel array, once per entry.
 * The views it returns point into that slot, so they are valid only while the table lives.
 */
#include "platform/asset_table.hpp"

#include <brotli/decode.h>

namespace gw {

namespace {

bool ends_with(std::string_view text, std::string_view tail) {
    // The size check comes first, as the unsigned subtraction would wrap for a text shorter than
    // the tail.
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

const EmbeddedAsset* AssetTable::find(std::string_view path) const {
    for (const EmbeddedAsset& asset : assets_) {
        if (asset.path == path) return &asset;
    }
    return nullptr;
}

std::optional<std::string_view> AssetTable::read(std::string_view path) const {
    const EmbeddedAsset* asset = find(path);
    if (!asset) return std::nullopt;
    // `find` returns a pointer into `assets_`, so the difference is the entry's index, and
    // `decoded_` has one slot for each entry.
    Decoded& decoded = decoded_[static_cast<std::size_t>(asset - assets_.data())];
    // Callers asking for the same asset wait here until the first has unpacked it. A damaged
    // stream is remembered too: the slot stays empty and is not tried again.
    std::call_once(decoded.once, [&] {
        decoded.bytes = brotli_decompress({asset->brotli, asset->brotli_size}, asset->size);
    });
    if (!decoded.bytes) return std::nullopt;
    return *decoded.bytes;
}

std::optional<std::string> brotli_decompress(std::span<const unsigned char> stream,
                                             std::size_t size) {
    // One byte of spare room tells a stream that holds more than announced from an exact one.
    std::string bytes(size + 1, '\0');
    // Holds the buffer's capacity going in and the number of bytes written coming out.
    std::size_t decoded = bytes.size();
    const BrotliDecoderResult result = BrotliDecoderDecompress(
        stream.size(), stream.data(), &decoded, reinterpret_cast<std::uint8_t*>(bytes.data()));
    // For a size of 10 the buffer has 11 bytes: a stream of 11 succeeds but fails the comparison,
    // and one of 12 does not fit and fails in the decoder.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != size) return std::nullopt;
    bytes.resize(size);
    return bytes;
}

std::string_view content_type_of(std::string_view path) {
    if (is_html_page(path)) return "text/html; charset=utf-8";
    if (ends_with(path, ".js")) return "text/javascript; charset=utf-8";
    if (ends_with(path, ".css")) return "text/css; charset=utf-8";
    if (ends_with(path, ".png")) return "image/png";
    return "application/octet-stream";
}

bool is_html_page(std::string_view path) {
    return ends_with(path, ".html");
}

}  // namespace gw
