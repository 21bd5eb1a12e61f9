#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <dotart/picture.h>

#include "io/bytes.h"

struct GifFileType;
struct ColorMapObject;

namespace dotart {

// A GIF's frames, read one by one with giflib, as strictly as decode_gif
// reads the first: every fault throws a Failure naming it.
class GifFrames {
public:
    // Opens the file and checks its screen against `max_pixels` before any
    // pixel memory; each frame is checked against the file's bytes too as it
    // comes (the screen is a canvas, not pixels the file must hold).
    GifFrames(std::span<const std::uint8_t> bytes, long long max_pixels);
    ~GifFrames();
    GifFrames(const GifFrames&) = delete;
    GifFrames& operator=(const GifFrames&) = delete;

    int width() const;
    int height() const;

    struct Frame {
        int left = 0, top = 0, width = 0, height = 0;
        // Colour numbers, row by row, interlaced rows in their places;
        // every one inside `map`.
        std::vector<std::uint8_t> indices;
        const ColorMapObject* map = nullptr; // the frame's or the global one
        int transparent = -1; // a colour number drawn as nothing, or -1
        int disposal = 0; // 0, 1: keep; 2: clear to nothing; 3: back to before
        int delay_ms = 0;
    };
    // The next frame; nothing at the trailer.
    std::optional<Frame> next();

    // The loop count of a NETSCAPE2.0 (or ANIMEXTS1.0) block read so far.
    std::optional<int> loops() const { return loops_; }

    // The bytes giflib reads from, and how far it has read.
    struct Source {
        const std::uint8_t* data;
        std::size_t size;
        std::size_t next;
    };

private:
    [[noreturn]] void fail_reading(const char* reason, int error) const;
    void read_extension(int& transparent, int& disposal, int& delay_ms);
    // Reads records up to the next frame's descriptor, the extensions before
    // it into `frame`; false at the trailer.
    bool read_to_image(Frame& frame);
    // Reads the colour numbers of the frame just described into `frame`,
    // whose colour map is set.
    void read_indices(Frame& frame);

    // Closes the file; as a member it also does when the constructor throws.
    struct Closer {
        void operator()(GifFileType* gif) const;
    };

    Source source_;
    long long max_pixels_;
    std::unique_ptr<GifFileType, Closer> gif_;
    std::optional<int> loops_;
};

// True when `bytes` start like a GIF file.
bool looks_like_gif(Bytes bytes);

// The first picture of a GIF, decoded strictly with giflib: an LZW stream
// that ends early, a colour index outside the colour map, a frame that
// reaches outside the logical screen, a frame without a colour map, and a
// screen or frame of more pixels than the file's bytes could describe, each
// fail with a Failure naming the fault (a lenient reader paints
// such pictures anyway). Sizes are checked before any pixel memory is
// taken, `max_pixels` too. The picture is the logical screen: one channel
// for a colour map of greys, RGBA when the picture has a transparent colour
// or leaves part of the screen undrawn (that part transparent), else RGB.
Picture decode_gif(Bytes bytes, long long max_pixels);

} // namespace dotart
