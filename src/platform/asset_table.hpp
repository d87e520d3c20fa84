#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace gw {

// One page file stored inside the program: its request path (with the leading "/") and its
// bytes as a Brotli stream, with the size they decompress to.
struct EmbeddedAsset {
    std::string_view path;
    const unsigned char* brotli;
    std::size_t brotli_size;
    std::size_t size;
};

// The pages built into this program (generated at build time from the bundled pages).
std::span<const EmbeddedAsset> page_assets();

// Looks assets up by request path. Each is decompressed the first time it is asked for and kept
// for the table's life: however many clients ask for it at once, they are all answered from
// that one buffer.
class AssetTable {
  public:
    explicit AssetTable(std::span<const EmbeddedAsset> assets)
        : assets_(assets), decoded_(std::make_unique<Decoded[]>(assets.size())) {}

    const EmbeddedAsset* find(std::string_view path) const;
    // The asset's bytes, held by the table; nothing when the table does not hold `path` or its
    // stream is damaged.
    std::optional<std::string_view> read(std::string_view path) const;
    std::span<const EmbeddedAsset> entries() const { return assets_; }

  private:
    struct Decoded {
        std::once_flag once;
        std::optional<std::string> bytes;
    };

    std::span<const EmbeddedAsset> assets_;
    std::unique_ptr<Decoded[]> decoded_;
};

// The bytes of a Brotli stream that must decompress to exactly `size` bytes; nothing otherwise.
std::optional<std::string> brotli_decompress(std::span<const unsigned char> stream,
                                             std::size_t size);

// The media type a page file is served with, by its extension.
std::string_view content_type_of(std::string_view path);
bool is_html_page(std::string_view path);

}  // namespace gw
