#pragma once

#include <string_view>

#include "platform/status_item.hpp"

namespace gw {

// Draws `letter` in white, in the bold sans-serif face at `pixel_size` pixels, centred on
// `picture`, as the menu bar shows a ring's letter. A letter no font has is drawn as the text
// renderer draws a missing glyph; an empty letter draws nothing; whatever reaches past the
// ring's disc is cut off there, so the ring itself always shows.
void draw_ring_letter(RgbaImage& picture, std::string_view letter, double pixel_size);

}  // namespace gw
