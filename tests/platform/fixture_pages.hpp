#pragma once

#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <string>

#include "platform/asset_table.hpp"

namespace gw {

// The stand-in pages of tests/fixtures/pages (GW_FIXTURE_PAGES_DIR), embedded as the program
// embeds its own.
std::span<const EmbeddedAsset> fixture_page_assets();

// The bytes of one stand-in page as it lies on disk.
inline std::string read_fixture_page(const std::string& name) {
    std::ifstream in(std::filesystem::path(GW_FIXTURE_PAGES_DIR) / name, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

}  // namespace gw
