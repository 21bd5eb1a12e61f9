#pragma once

namespace dotart {

// How the palette step treats colours between palette entries. `none` is
// the design's: every block takes the nearest entry. The others work on the
// small picture, one pixel per block, so every block stays one flat colour:
// `ordered` adds a 4 x 4 Bayer pattern before choosing, `floyd_steinberg`
// carries each block's error to the blocks right of and below it.
enum class Dither {
    none,
    ordered,
    floyd_steinberg,
};

} // namespace dotart
