// Animated GIF (giflib) and APNG (each frame encoded as write_png encodes
// it, its image data moved into fdAT chunks) from block pictures.
#include <dotart/picture_io.h>

#include <cstring>
#include <map>
#include <memory>

#include <gif_lib.h>
#include <zlib.h>

#include "core/failure.h"
#include "io/file_access.h"
#include "io/png_chunks.h"

namespace dotart {

namespace {

void check_frames(const BlockAnimation& animation)
{
    if (animation.frames.empty() || animation.frames.size() != animation.delays_ms.size())
        throw std::invalid_argument("an animation needs frames and a delay for each");
    const BlockPicture& first = animation.frames.front();
    for (const BlockPicture& frame : animation.frames) {
        if (frame.width() != first.width() || frame.height() != first.height()
            || frame.small.channels() != first.small.channels()
            || (frame.small.channels() != 3 && frame.small.channels() != 4))
            throw std::invalid_argument("an animation's frames must be alike RGB or RGBA blocks");
    }
}

// ---- GIF ----

struct GifSink {
    std::vector<std::uint8_t> bytes;

    static int write(GifFileType* gif, const GifByteType* data, int size)
    {
        auto* sink = static_cast<GifSink*>(gif->UserData);
        sink->bytes.insert(sink->bytes.end(), data, data + size);
        return size;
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
        const char* words = GifErrorString(gif->Error);
        fail(ErrorKind::internal, std::string("GIF: ") + (words ? words : "giflib error"));
    }
}

std::vector<std::uint8_t> encode_gif(const BlockAnimation& animation)
{
    // One colour table for all frames: the blocks' colours in order of first
    // appearance, and one entry for transparency when a block is clear.
    std::map<std::uint32_t, int> index_of;
    std::vector<GifColorType> colours;
    bool clear = false;
    for (const BlockPicture& frame : animation.frames) {
        const Picture& small = frame.small;
        const int n = small.channels();
        for (std::size_t i = 0; i < std::size_t(small.width()) * small.height(); ++i) {
            const std::uint8_t* p = small.data() + i * std::size_t(n);
            if (n == 4 && p[3] == 0) {
                clear = true;
                continue;
            }
            const std::uint32_t key = (std::uint32_t(p[0]) << 16) | (p[1] << 8) | p[2];
            if (index_of.emplace(key, int(colours.size())).second)
                colours.push_back({ p[0], p[1], p[2] });
        }
    }
    const int transparent = clear ? int(colours.size()) : NO_TRANSPARENT_COLOR;
    if (clear)
        colours.push_back({ 0, 0, 0 });
    if (colours.size() > 256)
        fail(ErrorKind::too_many_colours,
            "GIF: " + std::to_string(colours.size()) + " colours; a GIF holds 256");
    int table = 2;
    while (table < int(colours.size()))
        table *= 2;
    colours.resize(std::size_t(table), GifColorType { 0, 0, 0 });
    const std::unique_ptr<ColorMapObject, void (*)(ColorMapObject*)> map(
        GifMakeMapObject(table, colours.data()), GifFreeMapObject);

    GifSink sink;
    int error = 0;
    std::unique_ptr<GifFileType, GifCloser> gif(EGifOpen(&sink, GifSink::write, &error));
    if (!gif)
        fail(ErrorKind::internal, "GIF: cannot start the file");
    EGifSetGifVersion(gif.get(), true);
    const BlockPicture& first = animation.frames.front();
    check_gif(
        EGifPutScreenDesc(gif.get(), first.width(), first.height(), 8, 0, map.get()), gif.get());
    if (animation.plays != 1) {
        // NETSCAPE2.0: repeat (plays - 1) more times, 0 for ever.
        const int loops = animation.plays == 0 ? 0 : std::min(animation.plays - 1, 65535);
        const GifByteType name[] = { 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0' };
        const GifByteType count[] = { 1, GifByteType(loops & 0xFF), GifByteType(loops >> 8) };
        check_gif(EGifPutExtensionLeader(gif.get(), APPLICATION_EXT_FUNC_CODE), gif.get());
        check_gif(EGifPutExtensionBlock(gif.get(), sizeof name, name), gif.get());
        check_gif(EGifPutExtensionBlock(gif.get(), sizeof count, count), gif.get());
        check_gif(EGifPutExtensionTrailer(gif.get()), gif.get());
    }
    std::vector<GifPixelType> row(std::size_t(first.width()));
    for (std::size_t f = 0; f < animation.frames.size(); ++f) {
        const BlockPicture& frame = animation.frames[f];
        // Each frame is whole: with transparency the canvas is cleared
        // after it, so the frame before does not show through.
        GraphicsControlBlock control {};
        control.DisposalMode = clear ? DISPOSE_BACKGROUND : DISPOSE_DO_NOT;
        control.DelayTime = std::min(65535, (animation.delays_ms[f] + 5) / 10);
        control.TransparentColor = transparent;
        GifByteType extension[4];
        const std::size_t length = EGifGCBToExtension(&control, extension);
        check_gif(
            EGifPutExtension(gif.get(), GRAPHICS_EXT_FUNC_CODE, int(length), extension), gif.get());
        check_gif(EGifPutImageDesc(gif.get(), 0, 0, frame.width(), frame.height(), false, nullptr),
            gif.get());
        // Each block's colour number once, then the rows from the blocks.
        const Picture& small = frame.small;
        const int n = small.channels();
        std::vector<GifPixelType> numbers(std::size_t(small.width()) * std::size_t(small.height()));
        for (std::size_t i = 0; i < numbers.size(); ++i) {
            const std::uint8_t* p = small.data() + i * std::size_t(n);
            numbers[i] = (n == 4 && p[3] == 0)
                ? GifPixelType(transparent)
                : GifPixelType(index_of.at((std::uint32_t(p[0]) << 16) | (p[1] << 8) | p[2]));
        }
        for (int y = 0; y < frame.height(); ++y) {
            const GifPixelType* small_row = numbers.data()
                + std::size_t(frame.row_of[std::size_t(y)]) * std::size_t(small.width());
            for (int x = 0; x < frame.width(); ++x)
                row[std::size_t(x)] = small_row[frame.column_of[std::size_t(x)]];
            check_gif(EGifPutLine(gif.get(), row.data(), frame.width()), gif.get());
        }
    }
    // Closing writes the trailer.
    if (EGifCloseFile(gif.release(), &error) == GIF_ERROR)
        fail(ErrorKind::internal, "GIF: cannot finish the file");
    return std::move(sink.bytes);
}

// ---- APNG ----

std::vector<std::uint8_t> frame_control(
    std::uint32_t sequence, const BlockPicture& frame, int delay_ms)
{
    std::vector<std::uint8_t> data;
    append_be32(data, sequence);
    append_be32(data, std::uint32_t(frame.width()));
    append_be32(data, std::uint32_t(frame.height()));
    append_be32(data, 0);
    append_be32(data, 0);
    // The delay in milliseconds, as a fraction of a second.
    const int delay = std::min(65535, std::max(0, delay_ms));
    data.push_back(std::uint8_t(delay >> 8));
    data.push_back(std::uint8_t(delay));
    data.push_back(std::uint8_t(1000 >> 8));
    data.push_back(std::uint8_t(1000 & 0xFF));
    data.push_back(0); // dispose: none, for the next frame covers the canvas whole
    data.push_back(0); // blend: source, so transparent blocks stay transparent
    return data;
}

std::vector<std::uint8_t> encode_apng(const BlockAnimation& animation, const std::string& settings)
{
    std::vector<std::uint8_t> out;
    // fcTL and fdAT chunks share one count.
    std::uint32_t sequence = 0;
    for (std::size_t f = 0; f < animation.frames.size(); ++f) {
        const BlockPicture& frame = animation.frames[f];
        const std::vector<std::uint8_t> png
            = encode_png(frame, PngOptions { f == 0 ? settings : std::string(), false }).value();
        if (f == 0)
            out.assign(png.begin(), png.begin() + 8);
        bool controlled = false;
        for (std::size_t at = 8; at + 12 <= png.size();) {
            const std::size_t length = read_be32(png.data() + at);
            const std::string type(reinterpret_cast<const char*>(png.data() + at + 4), 4);
            const std::vector<std::uint8_t> data(png.begin() + std::ptrdiff_t(at + 8),
                png.begin() + std::ptrdiff_t(at + 8 + length));
            at += length + 12;
            if (type == "IDAT") {
                if (!controlled) {
                    append_chunk(
                        out, "fcTL", frame_control(sequence++, frame, animation.delays_ms[f]));
                    controlled = true;
                }
                if (f == 0) {
                    append_chunk(out, "IDAT", data);
                } else {
                    std::vector<std::uint8_t> frame_data;
                    append_be32(frame_data, sequence++);
                    frame_data.insert(frame_data.end(), data.begin(), data.end());
                    append_chunk(out, "fdAT", frame_data);
                }
            } else if (f == 0 && type == "IHDR") {
                append_chunk(out, "IHDR", data);
                std::vector<std::uint8_t> control;
                append_be32(control, std::uint32_t(animation.frames.size()));
                append_be32(control, std::uint32_t(std::max(0, animation.plays)));
                append_chunk(out, "acTL", control);
            } else if (f == 0 && type != "IEND") {
                append_chunk(out, type.c_str(), data);
            }
        }
    }
    append_chunk(out, "IEND", {});
    return out;
}

} // namespace

Result<std::vector<std::uint8_t>> encode_animation(
    const BlockAnimation& animation, AnimationFormat format, const std::string& settings_text)
{
    check_frames(animation);
    return catching({}, [&] {
        return format == AnimationFormat::gif ? encode_gif(animation)
                                              : encode_apng(animation, settings_text);
    });
}

Result<void> write_animation(const std::filesystem::path& path, const BlockAnimation& animation,
    AnimationFormat format, const std::string& settings_text)
{
    Result<std::vector<std::uint8_t>> bytes = encode_animation(animation, format, settings_text);
    if (!bytes) {
        Error error = bytes.error();
        error.path = path;
        return error;
    }
    return catching(path, [&] {
        write_atomically(
            path, [&](const WriteBytes& write) { write(bytes->data(), bytes->size()); });
    });
}

} // namespace dotart
