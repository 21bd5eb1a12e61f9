#pragma once

#include <span>
#include <string_view>

#include "io/picture_format.h"

// The table of formats read, which the probe, the decoder, the animation
// reader, the command line's folder listing and the list of the formats
// read (picture_format_names) ask.
//
// Every format read, one line each: the row its reader's file defines
// (picture_format.h). A format is that file and its line here; nothing else
// names it. The order is the refusal's, and the one signatures are tried in:
// those before HEIF's begin with bytes no other format's do, so their order
// decides nothing, and HEIF's, which follows a box's size, is tried last.
#define DOTART_PICTURE_FORMATS(X)                                                                  \
    X(kPngFormat)                                                                                  \
    X(kJpegFormat)                                                                                 \
    X(kBmpFormat)                                                                                  \
    X(kGifFormat)                                                                                  \
    X(kWebpFormat)                                                                                 \
    X(kTiffFormat)                                                                                 \
    X(kHeifFormat)

namespace dotart {

#define DOTART_DECLARE_FORMAT(row) extern const PictureFormat row;
DOTART_PICTURE_FORMATS(DOTART_DECLARE_FORMAT)
#undef DOTART_DECLARE_FORMAT

// Every format read, in the table's order.
std::span<const PictureFormat* const> picture_formats();

// Whether `extension` (lower case, with its dot) is one a format's files bear.
bool is_picture_extension(std::string_view extension);

// The format whose signature `bytes` start with, or nullptr.
const PictureFormat* format_of(Bytes bytes);

// The name of a format not read whose signature `bytes` start with ("PPM",
// "ICO", ...), for the refusal's words; empty when none is known.
std::string_view unread_format_name(Bytes bytes);

// The EXIF orientation (1 to 8) that `bytes` record in their format's way;
// 1 when there is none, it cannot be read, or the format is unknown.
int exif_orientation(Bytes bytes);

// Whether the still picture `bytes` hold is no frame of their animation
// (an APNG's default picture, which only viewers that know no APNG show):
// the animation then differs from the still even with one frame.
bool still_is_no_frame(Bytes bytes);

// Draws every frame of the animation `bytes` hold with its format's reader,
// handing each to `sink` in turn; any other picture is one frame, played
// once. Throws Failure.
AnimationPlay draw_animation(Bytes bytes, const FrameSink& sink);

} // namespace dotart
