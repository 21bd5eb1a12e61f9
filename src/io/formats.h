#pragma once

#include <span>
#include <string_view>

#include "io/picture_format.h"

// The table of formats read, which the probe, the decoder, the animation
// reader and the command line's folder listing ask.
namespace dotart {

extern const PictureFormat kJpegFormat;
extern const PictureFormat kPngFormat;
extern const PictureFormat kGifFormat;
extern const PictureFormat kBmpFormat;
extern const PictureFormat kWebpFormat;
extern const PictureFormat kTiffFormat;
extern const PictureFormat kHeifFormat;

// Every format read, in the order their signatures are tried.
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

// Draws every frame of the animation `bytes` hold with its format's reader,
// handing each to `sink` in turn; any other picture is one frame, played
// once. Throws Failure.
AnimationPlay draw_animation(Bytes bytes, const FrameSink& sink);

} // namespace dotart
