#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <dotart/picture.h>
#include <dotart/picture_io.h>

#include "io/file_access.h"

// Palette PNGs whose palette is given, so that several pictures share one:
// the frames of an indexed APNG, drawn one over another.
namespace dotart {

// The palette a palette PNG of all `pictures` gets (0xAARRGGBB in entry
// order: those that are not opaque first, each group in order of first
// appearance), as write_png makes it for a single picture; nothing when
// they hold more than 256 colours.
std::optional<std::vector<std::uint32_t>> png_palette(std::span<const BlockPicture> pictures);

// `blocks` as a palette PNG with exactly `palette`, which holds every one
// of its blocks' colours (a png_palette of pictures among which they are).
std::vector<std::uint8_t> encode_indexed_png(const BlockPicture& blocks,
    const std::vector<std::uint32_t>& palette, const std::string& settings_text);

// `blocks` as encode_png encodes them, handed to `write` as they are
// encoded, so that the file is never held whole. Throws Failure.
void encode_png_to(const BlockPicture& blocks, const PngOptions& options, const WriteBytes& write);

} // namespace dotart
