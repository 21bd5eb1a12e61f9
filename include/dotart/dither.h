#pragma once

namespace dotart {

// How the palette step treats colours between palette entries. `none` is
// the design's: all blocks of one colour take one entry, the nearest (for
// the few colours an adaptive palette serves worst, the nearest in OKLab,
// where dark colours count as the eye sees them). The others work on the
// small picture, one pixel per block, so every block stays one flat colour,
// and they measure in OKLab, so a block moves to a lighter or darker entry
// of about its hue rather than to a far-away hue: `ordered` (a 4 x 4 Bayer
// pattern; `bayer2` and `bayer8` the 2 x 2 and 8 x 8 ones) shifts each
// block's lightness by its place in the pattern before choosing;
// `floyd_steinberg` and `atkinson` carry each block's error to the blocks
// after it (Atkinson: 6/8 of it, over two rows, which keeps more contrast).
enum class Dither {
    none,
    ordered,
    floyd_steinberg,
    atkinson,
    bayer2,
    bayer8,
};

} // namespace dotart
