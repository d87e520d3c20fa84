#pragma once

#include <cstddef>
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

// Looks assets up by request path and decompresses them on each request; nothing is cached.
class AssetTable {
  public:
    explicit AssetTable(std::span<const EmbeddedAsset> assets) : assets_(assets) {}

    const EmbeddedAsset* find(std::string_view path) const;
    // The asset's bytes; nothing when the table does not hold `path` or its stream is damaged.
    std::optional<std::string> read(std::string_view path) const;
    std::span<const EmbeddedAsset> entries() const { return assets_; }

  private:
    std::span<const EmbeddedAsset> assets_;
};

// The bytes of a Brotli stream that must decompress to exactly `size` bytes; nothing otherwise.
std::optional<std::string> brotli_decompress(std::span<const unsigned char> stream,
                                             std::size_t size);

// The media type a page file is served with, by its extension.
std::string_view content_type_of(std::string_view path);
bool is_html_page(std::string_view path);

}  // namespace gw
