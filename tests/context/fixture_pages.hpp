#pragma once

#include <span>

#include "context/asset_table.hpp"

namespace gw {

// The stand-in pages of tests/fixtures/pages (GW_FIXTURE_PAGES_DIR), embedded as the program
// embeds its own.
std::span<const EmbeddedAsset> fixture_page_assets();

}  // namespace gw
