// Animated GIF (giflib) and APNG (each frame's image data deflated as
// write_png deflates them, straight into IDAT or fdAT chunks) from block
// pictures.
#include "io/animation_writer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <optional>

#include <gif_lib.h>

#include "core/failure.h"
#include "io/file_access.h"
#include "io/png_chunks.h"
#include "io/png_writer.h"

namespace dotart {

namespace {

void check_frames(const BlockAnimation& animation)
{
    if (animation.frames.empty() || animation.frames.size() != animation.delays_ms.size())
        fail(ErrorKind::bad_settings, "an animation needs frames and a delay for each");
    const BlockPicture& first = animation.frames.front();
    for (const BlockPicture& frame : animation.frames) {
        if (frame.width() != first.width() || frame.height() != first.height()
            || frame.small.channels() != first.small.channels())
            fail(ErrorKind::bad_settings, "an animation's frames must be alike");
        if (frame.small.channels() != 3 && frame.small.channels() != 4)
            fail(ErrorKind::needs_three_channels, "an animation's frames must be RGB or RGBA");
    }
}

// ---- GIF ----

// Gathers what giflib writes, a few bytes at a time, into pieces for the
// sink. What the sink throws is kept, not thrown through giflib's C, and
// thrown again where giflib reports the failed write (check_gif).
struct GifSink {
    const WriteBytes& sink;
    std::vector<std::uint8_t> bytes;
    std::exception_ptr failed;

    static int write(GifFileType* gif, const GifByteType* data, int size)
    {
        auto* self = static_cast<GifSink*>(gif->UserData);
        self->bytes.insert(self->bytes.end(), data, data + size);
        return self->bytes.size() < (std::size_t(1) << 16) || self->flush() ? size : 0;
    }

    bool flush()
    {
        if (failed)
            return false;
        if (bytes.empty())
            return true;
        try {
            sink(bytes.data(), bytes.size());
            bytes.clear();
            return true;
        } catch (...) {
            failed = std::current_exception();
            return false;
        }
    }
};

struct GifCloser {
    void operator()(GifFileType* gif) const
    {
        int error = 0;
        EGifCloseFile(gif, &error);
    }
};

void check_gif(int status, GifFileType* gif)
{
    if (status == GIF_ERROR) {
        if (const auto* sink = static_cast<const GifSink*>(gif->UserData); sink && sink->failed)
            std::rethrow_exception(sink->failed);
        const char* words = GifErrorString(gif->Error);
        fail(ErrorKind::internal, std::string("GIF: ") + (words ? words : "giflib error"));
    }
}

// A pixel with no colour: clear in a frame, or not drawn on the canvas.
constexpr int kNothing = -1;

// The colours of all frames' blocks that are not clear, numbered in order
// of first appearance, and whether any block is clear. A colour is
// 0xRRGGBB, or 0xAARRGGBB where an alpha between clear and opaque counts
// (a GIF has none).
struct FrameColours {
    std::map<std::uint32_t, int> number_of;
    std::vector<std::uint32_t> colours; // by number
    bool clear = false;
    bool with_alpha;

    FrameColours(const BlockAnimation& animation, bool with_alpha)
        : with_alpha(with_alpha)
    {
        for (const BlockPicture& frame : animation.frames) {
            const Picture& small = frame.small;
            const int n = small.channels();
            for (std::size_t i = 0; i < std::size_t(small.width()) * small.height(); ++i) {
                const std::uint8_t* p = small.data() + i * std::size_t(n);
                if (n == 4 && p[3] == 0) {
                    clear = true;
                    continue;
                }
                const std::uint32_t key = key_of(p, n);
                if (number_of.emplace(key, int(colours.size())).second)
                    colours.push_back(key);
            }
        }
    }

    // Every block of `frame` as its colour's number, kNothing where the
    // block is clear.
    std::vector<int> block_numbers(const BlockPicture& frame) const
    {
        const Picture& small = frame.small;
        const int n = small.channels();
        std::vector<int> blocks(std::size_t(small.width()) * std::size_t(small.height()));
        // Neighbouring blocks often share a colour; look it up once then.
        std::optional<std::uint32_t> last_key;
        int last_number = kNothing;
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            const std::uint8_t* p = small.data() + i * std::size_t(n);
            if (n == 4 && p[3] == 0) {
                blocks[i] = kNothing;
                continue;
            }
            const std::uint32_t key = key_of(p, n);
            if (key != last_key)
                last_key = key, last_number = number_of.at(key);
            blocks[i] = last_number;
        }
        return blocks;
    }

    std::uint32_t key_of(const std::uint8_t* p, int channels) const
    {
        const std::uint32_t alpha = with_alpha && channels == 4 ? p[3] : 0;
        return (alpha << 24) | (std::uint32_t(p[0]) << 16) | (p[1] << 8) | p[2];
    }
};

// A frame's pixels as colour numbers (kNothing: clear), kept a number a
// block and read a row of pixels at a time: comparing frames costs their
// blocks and a row, not a number for every pixel of every frame.
class NumberedFrame {
public:
    NumberedFrame(const FrameColours& colours, const BlockPicture& frame)
        : frame_(&frame)
        , blocks_(colours.block_numbers(frame))
    {
    }

    // The numbers of row `y`'s pixels, into `out` (the frame's width).
    void row(std::size_t y, std::vector<int>& out) const
    {
        const BlockPicture& frame = *frame_;
        out.resize(std::size_t(frame.width()));
        const int* blocks
            = blocks_.data() + std::size_t(frame.row_of[y]) * std::size_t(frame.small.width());
        for (std::size_t x = 0; x < out.size(); ++x)
            out[x] = blocks[frame.column_of[x]];
    }

private:
    const BlockPicture* frame_;
    std::vector<int> blocks_;
};

// The smallest rectangle around the points added, corners included.
struct Rectangle {
    std::size_t left = SIZE_MAX, top = SIZE_MAX, right = 0, bottom = 0;

    bool empty() const { return left > right; }
    void add(std::size_t x, std::size_t y)
    {
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
    }
    std::size_t width() const { return right - left + 1; }
    std::size_t height() const { return bottom - top + 1; }
    bool holds_row(std::size_t y) const { return !empty() && top <= y && y <= bottom; }
};

// One colour table for all frames: the blocks' colours in order of first
// appearance, and one entry for transparency.
struct GifTable {
    std::unique_ptr<ColorMapObject, void (*)(ColorMapObject*)> map { nullptr, GifFreeMapObject };
    int transparent = NO_TRANSPARENT_COLOR;
};

GifTable gif_table(const FrameColours& numbered)
{
    std::vector<GifColorType> colours;
    for (const std::uint32_t c : numbered.colours)
        colours.push_back({ GifByteType(c >> 16), GifByteType(c >> 8), GifByteType(c) });
    // A transparent entry clears blocks, and in the frames after the first
    // it also marks the pixels that stay as they were, which compress
    // better than their colours; an animation without clear blocks gets
    // one only where the colour table has room for it anyway.
    int size = 2;
    while (size < int(colours.size()))
        size *= 2;
    const bool spare = !numbered.clear && int(colours.size()) < size;
    GifTable table;
    if (numbered.clear || spare) {
        table.transparent = int(colours.size());
        colours.push_back({ 0, 0, 0 });
    }
    if (colours.size() > 256)
        fail(ErrorKind::too_many_colours,
            "GIF: " + std::to_string(colours.size()) + " colours; a GIF holds 256");
    while (size < int(colours.size()))
        size *= 2;
    colours.resize(std::size_t(size), GifColorType { 0, 0, 0 });
    table.map.reset(GifMakeMapObject(size, colours.data()));
    return table;
}

// NETSCAPE2.0: repeat (plays - 1) more times, 0 for ever; nothing for one play.
void put_loops(GifFileType* gif, int plays)
{
    if (plays == 1)
        return;
    const int loops = plays == 0 ? 0 : std::min(plays - 1, 65535);
    const GifByteType name[] = { 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0' };
    const GifByteType count[] = { 1, GifByteType(loops & 0xFF), GifByteType(loops >> 8) };
    check_gif(EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE), gif);
    check_gif(EGifPutExtensionBlock(gif, sizeof name, name), gif);
    check_gif(EGifPutExtensionBlock(gif, sizeof count, count), gif);
    check_gif(EGifPutExtensionTrailer(gif), gif);
}

// The canvas the frames are drawn on, as colour numbers (kNothing: clear):
// after a frame, that frame, but for the rectangle it was disposed of to
// nothing; before the first, nothing.
struct GifCanvas {
    std::size_t width, height;
    int transparent;
    std::optional<NumberedFrame> shown;
    Rectangle cleared;

    void row(std::size_t y, std::vector<int>& out) const
    {
        if (!shown) {
            out.assign(width, kNothing);
            return;
        }
        shown->row(y, out);
        if (cleared.holds_row(y))
            std::fill(out.begin() + std::ptrdiff_t(cleared.left),
                out.begin() + std::ptrdiff_t(cleared.right + 1), kNothing);
    }
};

// The rows of a frame, of the frame after it and of the canvas, read
// together.
struct GifRows {
    std::vector<int> frame, next, canvas;

    void read(std::size_t y, const NumberedFrame& drawn, const NumberedFrame* following,
        const GifCanvas& on)
    {
        drawn.row(y, frame);
        if (following)
            following->row(y, next);
        on.row(y, canvas);
    }
};

// Writes one frame (`next`: the one after it, nullptr for the last) as the
// rectangle around what differs from the canvas it is drawn on, the rest
// showing through from before. A pixel that turns clear can only be
// cleared by disposing of the frame before it to nothing, so a frame whose
// next one clears pixels covers those pixels too and is disposed of that
// way.
void put_frame(GifFileType* gif, const NumberedFrame& frame, const NumberedFrame* next,
    int delay_ms, GifCanvas& canvas)
{
    const bool first = !canvas.shown;
    GifRows rows;
    Rectangle changed;
    bool clears_next = false;
    for (std::size_t y = 0; y < canvas.height; ++y) {
        rows.read(y, frame, next, canvas);
        for (std::size_t x = 0; x < canvas.width; ++x) {
            const bool turns_clear = next && rows.frame[x] != kNothing && rows.next[x] == kNothing;
            if (first || rows.frame[x] != rows.canvas[x] || turns_clear)
                changed.add(x, y);
            clears_next = clears_next || turns_clear;
        }
    }
    if (changed.empty())
        changed.add(0, 0); // the frame still shows for its delay
    GraphicsControlBlock control {};
    control.DisposalMode = clears_next ? DISPOSE_BACKGROUND : DISPOSE_DO_NOT;
    control.DelayTime = std::min(65535, (delay_ms + 5) / 10);
    control.TransparentColor = canvas.transparent;
    GifByteType extension[4];
    const std::size_t length = EGifGCBToExtension(&control, extension);
    check_gif(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(length), extension), gif);
    check_gif(EGifPutImageDesc(gif, int(changed.left), int(changed.top), int(changed.width()),
                  int(changed.height()), false, nullptr),
        gif);
    std::vector<GifPixelType> row(changed.width());
    for (std::size_t y = changed.top; y <= changed.bottom; ++y) {
        rows.read(y, frame, nullptr, canvas);
        for (std::size_t x = changed.left; x <= changed.right; ++x) {
            const bool stays = rows.frame[x] == rows.canvas[x];
            row[x - changed.left] = GifPixelType(
                rows.frame[x] == kNothing || (stays && canvas.transparent != NO_TRANSPARENT_COLOR)
                    ? canvas.transparent
                    : rows.frame[x]);
        }
        check_gif(EGifPutLine(gif, row.data(), int(changed.width())), gif);
    }
    canvas.shown = frame;
    canvas.cleared = clears_next ? changed : Rectangle {};
}

void encode_gif(const BlockAnimation& animation, const WriteBytes& to)
{
    const FrameColours numbered(animation, false);
    const GifTable table = gif_table(numbered);
    GifSink sink { to, {}, {} };
    int error = 0;
    std::unique_ptr<GifFileType, GifCloser> gif(EGifOpen(&sink, GifSink::write, &error));
    if (!gif)
        fail(ErrorKind::internal, "GIF: cannot start the file");
    EGifSetGifVersion(gif.get(), true);
    const BlockPicture& first = animation.frames.front();
    check_gif(EGifPutScreenDesc(gif.get(), first.width(), first.height(), 8, 0, table.map.get()),
        gif.get());
    put_loops(gif.get(), animation.plays);
    GifCanvas canvas { std::size_t(first.width()), std::size_t(first.height()), table.transparent,
        std::nullopt, {} };
    std::optional<NumberedFrame> next(std::in_place, numbered, first);
    for (std::size_t f = 0; f < animation.frames.size(); ++f) {
        const NumberedFrame frame = std::move(*next);
        next.reset();
        if (f + 1 < animation.frames.size())
            next.emplace(numbered, animation.frames[f + 1]);
        put_frame(gif.get(), frame, next ? &*next : nullptr, animation.delays_ms[f], canvas);
    }
    // Closing writes the trailer.
    if (EGifCloseFile(gif.release(), &error) == GIF_ERROR)
        fail(ErrorKind::internal, "GIF: cannot finish the file");
    if (!sink.flush())
        std::rethrow_exception(sink.failed);
}

// ---- APNG ----

std::vector<std::uint8_t> frame_control(std::uint32_t sequence, const Rectangle& area, int delay_ms)
{
    std::vector<std::uint8_t> data;
    append_be32(data, sequence);
    append_be32(data, std::uint32_t(area.width()));
    append_be32(data, std::uint32_t(area.height()));
    append_be32(data, std::uint32_t(area.left));
    append_be32(data, std::uint32_t(area.top));
    // The delay in milliseconds, as a fraction of a second.
    const int delay = std::min(65535, std::max(0, delay_ms));
    data.push_back(std::uint8_t(delay >> 8));
    data.push_back(std::uint8_t(delay));
    data.push_back(std::uint8_t(1000 >> 8));
    data.push_back(std::uint8_t(1000 & 0xFF));
    data.push_back(0); // dispose: none, the next frame is drawn over this one
    data.push_back(0); // blend: source, so its clear blocks clear what was there
    return data;
}

// The rectangle around the pixels of `frame` that differ from `previous`;
// all of them without one.
Rectangle changed_area(const NumberedFrame& frame, const NumberedFrame* previous, int height)
{
    std::vector<int> row, previous_row;
    Rectangle changed;
    for (std::size_t y = 0; y < std::size_t(height); ++y) {
        frame.row(y, row);
        if (previous)
            previous->row(y, previous_row);
        for (std::size_t x = 0; x < row.size(); ++x) {
            if (!previous || row[x] != previous_row[x])
                changed.add(x, y);
        }
    }
    if (changed.empty())
        changed.add(0, 0); // the frame still shows for its delay
    return changed;
}

// The frames' image data go straight into their chunks as they are
// deflated: the first frame's as IDAT, with acTL after IHDR and the chunks
// before the pixels as write_png writes them; the others' as fdAT.
// `sequence` counts fcTL and fdAT chunks together.
void encode_apng(
    const BlockAnimation& animation, const PngOptions& options, const WriteBytes& write)
{
    // Indexed, every frame is a palette image of one palette from all
    // frames (PLTE and tRNS come once, with the first); with more than 256
    // colours in all, every frame is RGB.
    const std::optional<std::vector<std::uint32_t>> palette
        = options.indexed ? png_palette(animation.frames, options.palette) : std::nullopt;
    write(kPngSignature.data(), kPngSignature.size());
    std::uint32_t sequence = 0;
    // Each frame after the first is written as the rectangle around what
    // differs from the frame before; the rest shows through.
    const FrameColours numbered(animation, true);
    std::optional<NumberedFrame> previous;
    for (std::size_t f = 0; f < animation.frames.size(); ++f) {
        const BlockPicture& frame = animation.frames[f];
        NumberedFrame pixels(numbered, frame);
        const Rectangle changed
            = changed_area(pixels, previous ? &*previous : nullptr, frame.height());
        previous = std::move(pixels);
        const BlockImage image(
            BlockArea(frame, changed.left, changed.top, changed.width(), changed.height()),
            palette ? &*palette : nullptr);
        if (f == 0) {
            image.write_header(write);
            std::vector<std::uint8_t> control;
            append_be32(control, std::uint32_t(animation.frames.size()));
            append_be32(control, std::uint32_t(std::max(0, animation.plays)));
            write_chunk(write, "acTL", { control });
            image.write_before_pixels(write, options.settings_text);
        }
        write_chunk(write, "fcTL", { frame_control(sequence++, changed, animation.delays_ms[f]) });
        image.write_pixels([&](Bytes piece) {
            if (f == 0) {
                write_chunk(write, "IDAT", { piece });
            } else {
                std::vector<std::uint8_t> number;
                append_be32(number, sequence++);
                write_chunk(write, "fdAT", { number, piece });
            }
        });
    }
    write_chunk(write, "IEND", {});
}

} // namespace

void encode_animation_to(const BlockAnimation& animation, AnimationFormat format,
    const PngOptions& options, const WriteBytes& sink)
{
    check_frames(animation);
    if (format == AnimationFormat::gif)
        encode_gif(animation, sink);
    else
        encode_apng(animation, options, sink);
}

Result<std::vector<std::uint8_t>> encode_animation(
    const BlockAnimation& animation, AnimationFormat format, const PngOptions& options)
{
    return catching({}, [&] {
        std::vector<std::uint8_t> bytes;
        encode_animation_to(animation, format, options, [&](const void* data, std::size_t size) {
            const auto* from = static_cast<const std::uint8_t*>(data);
            bytes.insert(bytes.end(), from, from + size);
        });
        return bytes;
    });
}

Result<void> write_animation(const std::filesystem::path& path, const BlockAnimation& animation,
    AnimationFormat format, const PngOptions& options)
{
    return catching(path, [&] {
        write_atomically(path, [&](const WriteBytes& write) {
            encode_animation_to(animation, format, options, write);
        });
    });
}

} // namespace dotart
