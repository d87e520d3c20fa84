/*
 * Checks that embedded Brotli assets unpack to the exact bytes they were made from and that
 * damaged ones are refused. Tables are built over the fixture pages, whose originals on disk give
 * the expected bytes, and once over the program's own pages. Lookups go through find for the raw
 * entry or read for the unpacked bytes, while brotli_decompress is also called directly with
 * streams spoiled on purpose.
 */
#include "platform/asset_table.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "fixture_pages.hpp"

namespace gw {
namespace {

TEST(AssetTable, EveryFileComesBackByteForByte) {
    const AssetTable table(fixture_page_assets());
    ASSERT_EQ(table.entries().size(), 6u);
    // main.js holds multi-byte UTF-8 and app.css is empty.
    for (const char* name :
         {"index.html", "strip.html", "desk.html", "main.js", "strip.js", "app.css"}) {
        SCOPED_TRACE(name);
        const auto bytes = table.read(std::string("/") + name);
        ASSERT_TRUE(bytes.has_value());
        EXPECT_EQ(*bytes, read_fixture_page(name));
        // Asked for again, the same bytes: the one buffer every answer is sent from.
        EXPECT_EQ(table.read(std::string("/") + name)->data(), bytes->data());
    }
}

TEST(AssetTable, PathsOutsideTheTableAreNotServed) {
    const AssetTable table(fixture_page_assets());
    // A path must match an entry exactly: the leading slash is required, case counts, and dot
    // segments are not resolved, so "/./index.html" misses although "/index.html" is there.
    for (const char* path : {"/missing.js", "index.html", "/INDEX.html", "/index.html/", "/",
                             "/../index.html", "/./index.html", ""}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(table.find(path), nullptr);
        EXPECT_FALSE(table.read(path).has_value());
    }
}

TEST(AssetTable, DamagedStreamsAreRefused) {
    const AssetTable table(fixture_page_assets());
    const EmbeddedAsset& asset = *table.find("/main.js");
    const std::span<const unsigned char> stream(asset.brotli, asset.brotli_size);
    ASSERT_TRUE(brotli_decompress(stream, asset.size).has_value());

    EXPECT_FALSE(brotli_decompress(stream.first(stream.size() / 2), asset.size).has_value());
    // The expected size must be exact: one byte too few fails just as one too many does.
    EXPECT_FALSE(brotli_decompress(stream, asset.size - 1).has_value());
    EXPECT_FALSE(brotli_decompress(stream, asset.size + 1).has_value());
    std::vector<unsigned char> flipped(stream.begin(), stream.end());
    // Flipping four bits of the middle byte keeps the stream's length, so only its content can
    // give the damage away.
    flipped[flipped.size() / 2] ^= 0x55;
    EXPECT_FALSE(brotli_decompress(flipped, asset.size).has_value());
}

// The last two rows have no dot: "/html" is a bare name, not an extension, and falls back to the
// binary type.
TEST(AssetTable, ContentTypesFollowTheExtension) {
    struct Case {
        const char* path;
        const char* type;
        bool html;
    };
    for (const Case& c : {
             Case{"/index.html", "text/html; charset=utf-8", true},
             Case{"/strip.html", "text/html; charset=utf-8", true},
             Case{"/main.js", "text/javascript; charset=utf-8", false},
             Case{"/app.css", "text/css; charset=utf-8", false},
             Case{"/blob", "application/octet-stream", false},
             Case{"/html", "application/octet-stream", false},
         }) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(content_type_of(c.path), c.type);
        EXPECT_EQ(is_html_page(c.path), c.html);
    }
}

// The nibble 0x0b is 1011 in binary: the lowest bit is set and the three above it give 5, so the
// window is 17 + 5 = 22 bits.
TEST(PageAssets, TheProgramCarriesItsPagesAndWindowIconWithA22BitWindow) {
    const AssetTable table(page_assets());
    EXPECT_EQ(table.entries().size(), 9u);
    for (const char* path : {"/index.html", "/strip.js", "/strip.html", "/main.js", "/app.css",
                             "/desk.html", "/desk.js", "/windowDrag.js", "/icons/32x32.png"}) {
        SCOPED_TRACE(path);
        const EmbeddedAsset* asset = table.find(path);
        ASSERT_NE(asset, nullptr);
        ASSERT_GT(asset->brotli_size, 0u);
        // The stream header's window field: 1 bit set, then 3 bits n with window = 17 + n.
        EXPECT_EQ(asset->brotli[0] & 0x0f, 0x0b);
        EXPECT_TRUE(table.read(path).has_value());
    }
    const auto index = table.read("/index.html");
    ASSERT_TRUE(index.has_value());
    EXPECT_NE(index->find("main.js"), std::string::npos);
}

}  // namespace
}  // namespace gw
