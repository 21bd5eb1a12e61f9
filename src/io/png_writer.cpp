#include "io/png_writer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include <zlib.h>

#include <dotart/picture_io.h>

#include "core/failure.h"
#include "core/palette_order.h"
#include "io/deflate_runs.h"
#include "io/file_access.h"
#include "io/png_chunks.h"

namespace dotart {

namespace {

std::uint32_t pack(const std::uint8_t* rgb)
{
    return (std::uint32_t(rgb[0]) << 16) | (std::uint32_t(rgb[1]) << 8) | rgb[2];
}

std::uint32_t argb(const std::uint8_t* p, int channels)
{
    const std::uint32_t alpha = channels == 4 ? p[3] : 255;
    return (alpha << 24) | pack(p);
}

void put32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = std::uint8_t(v >> 24), p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8), p[3] = std::uint8_t(v);
}

Bytes text_bytes(const std::string& text)
{
    return { reinterpret_cast<const std::uint8_t*>(text.data()), text.size() };
}

// IHDR.
void write_header_chunk(const WriteBytes& write, const PngLayout& layout)
{
    std::array<std::uint8_t, 13> header {};
    put32(header.data(), std::uint32_t(layout.width));
    put32(header.data() + 4, std::uint32_t(layout.height));
    header[8] = std::uint8_t(layout.bit_depth);
    header[9] = std::uint8_t(layout.colour_type);
    write_chunk(write, "IHDR", { header });
}

// The chunks between IHDR and the pixels.
void write_before_pixels_of(
    const WriteBytes& write, const PngLayout& layout, const std::string& settings_text)
{
    if (!settings_text.empty()) {
        const std::string text = std::string(kSettingsKeyword) + '\0' + settings_text;
        write_chunk(write, "tEXt", { text_bytes(text) });
    }
    if (!layout.palette.empty())
        write_chunk(write, "PLTE", { layout.palette });
    if (!layout.alphas.empty())
        write_chunk(write, "tRNS", { layout.alphas });
}

// Filters and deflates a PNG's rows into one zlib stream, handed on a
// piece at a time. Pixel art is flat blocks, so each row is written with
// the PNG filter that turns it into zeros: "Up" for a row equal to the one
// above, "Sub" otherwise (zero inside each block). Rows that differ from
// the one above go through zlib; runs of repeated rows are encoded
// directly (encode_up_rows), after a full flush that keeps zlib from
// referring back across them.
class RowDeflater {
public:
    RowDeflater(const PngLayout& layout, const ImageData& data)
        : data_(data)
        , small_files_(layout.small_files)
        , channels_(layout.filter_unit)
        , stride_(layout.row_bytes)
        , out_(kPieceBytes)
    {
        // Raw DEFLATE, with the zlib header and Adler-32 written here, since
        // part of the data never passes through zlib.
        if (deflateInit2(&zlib_, small_files_ ? 9 : 1, Z_DEFLATED, -15, 8,
                small_files_ ? Z_DEFAULT_STRATEGY : Z_RLE)
            != Z_OK)
            fail(ErrorKind::internal, "zlib: deflateInit2 failed");
        zlib_.next_out = out_.data();
        zlib_.avail_out = uInt(out_.size());
        static constexpr std::uint8_t zlib_header[] = { 0x78, 0x01 };
        append(zlib_header, sizeof zlib_header);

        std::vector<std::uint8_t> up_row(stride_ + 1, 0);
        up_row[0] = 2;
        up_row_adler_ = adler32(1, up_row.data(), uInt(up_row.size()));
    }
    ~RowDeflater() { deflateEnd(&zlib_); }
    RowDeflater(const RowDeflater&) = delete;
    RowDeflater& operator=(const RowDeflater&) = delete;

    // `same_as_previous` must be true only when `row` equals the row before.
    void add_row(const std::uint8_t* row, bool same_as_previous)
    {
        if (same_as_previous) {
            add_repeated_row();
            return;
        }
        filtered_.resize(stride_ + 1);
        std::uint8_t* out = filtered_.data() + 1;
        if (small_files_) {
            filtered_[0] = 0; // None
            std::memcpy(out, row, stride_);
            add_filtered_row(filtered_.data());
            return;
        }
        filtered_[0] = 1; // Sub
        std::memcpy(out, row, std::min(channels_, stride_));
        for (std::size_t i = channels_; i < stride_; ++i)
            out[i] = std::uint8_t(row[i] - row[i - channels_]);
        add_filtered_row(filtered_.data());
    }

    // A row that equals the row before.
    void add_repeated_row()
    {
        if (!small_files_) {
            ++pending_up_rows_;
            return;
        }
        filtered_.assign(stride_ + 1, 0);
        filtered_[0] = 2; // Up
        add_filtered_row(filtered_.data());
    }

    // A row already filtered: the filter byte, then the row's bytes.
    void add_filtered_row(const std::uint8_t* filtered)
    {
        write_up_rows();
        adler_ = adler32(adler_, filtered, uInt(stride_ + 1));
        compress(filtered, stride_ + 1, Z_NO_FLUSH);
    }

    // Ends the stream and hands on what is left of it.
    void finish()
    {
        write_up_rows();
        compress(nullptr, 0, Z_FINISH);
        std::array<std::uint8_t, 4> trailer {};
        put32(trailer.data(), std::uint32_t(adler_));
        append(trailer.data(), trailer.size());
        hand_on();
    }

private:
    static constexpr std::size_t kPieceBytes = 1 << 18;

    void hand_on()
    {
        const std::size_t used = out_.size() - zlib_.avail_out;
        if (used > 0)
            data_(Bytes(out_.data(), used));
        zlib_.next_out = out_.data();
        zlib_.avail_out = uInt(out_.size());
    }

    // Adds bytes of the compressed stream that zlib did not produce.
    void append(const std::uint8_t* data, std::size_t size)
    {
        while (size > 0) {
            if (zlib_.avail_out == 0)
                hand_on();
            const std::size_t n = std::min<std::size_t>(size, zlib_.avail_out);
            std::memcpy(zlib_.next_out, data, n);
            zlib_.next_out += n;
            zlib_.avail_out -= uInt(n);
            data += n;
            size -= n;
        }
    }

    void write_up_rows()
    {
        if (pending_up_rows_ == 0)
            return;
        compress(nullptr, 0, Z_FULL_FLUSH);
        // Bands of blocks repeat their rows the same number of times, give
        // or take one, so each encoding is made once.
        std::vector<std::uint8_t>& encoded = up_rows_encoded_[pending_up_rows_];
        if (encoded.empty())
            encode_up_rows(encoded, stride_, pending_up_rows_);
        append(encoded.data(), encoded.size());
        for (std::size_t r = 0; r < pending_up_rows_; ++r)
            adler_ = adler32_combine(adler_, up_row_adler_, z_off_t(stride_ + 1));
        pending_up_rows_ = 0;
    }

    void compress(const std::uint8_t* data, std::size_t size, int flush)
    {
        zlib_.next_in = const_cast<Bytef*>(data);
        zlib_.avail_in = uInt(size);
        for (;;) {
            if (zlib_.avail_out == 0)
                hand_on();
            const int status = deflate(&zlib_, flush);
            if (status == Z_STREAM_ERROR)
                fail(ErrorKind::internal, "zlib: deflate failed");
            if (zlib_.avail_out == 0)
                continue;
            if (flush == Z_FINISH ? status == Z_STREAM_END : zlib_.avail_in == 0)
                return;
        }
    }

    const ImageData& data_;
    bool small_files_ = false;
    std::size_t channels_;
    std::size_t stride_;
    std::vector<std::uint8_t> filtered_;
    std::vector<std::uint8_t> out_;
    std::map<std::size_t, std::vector<std::uint8_t>> up_rows_encoded_; // by row count
    std::size_t pending_up_rows_ = 0;
    uLong adler_ = 1;
    uLong up_row_adler_ = 1;
    z_stream zlib_ {};
};

// A still PNG: the signature, the header and the chunks before the pixels,
// the image data that `pixels` hands on as IDAT chunks, and IEND.
void write_still(const WriteBytes& write, const PngLayout& layout, const std::string& settings_text,
    const std::function<void(const ImageData&)>& pixels)
{
    write(kPngSignature.data(), kPngSignature.size());
    write_header_chunk(write, layout);
    write_before_pixels_of(write, layout, settings_text);
    pixels([&write](Bytes piece) { write_chunk(write, "IDAT", { piece }); });
    write_chunk(write, "IEND", {});
}

// With the Sub filter a row of blocks is zero except where a block starts,
// and blocks start at the same columns in every row: only those bytes are
// ever written.
void write_block_rows(const BlockArea& area, RowDeflater& png)
{
    const int n = area.small->channels();
    std::vector<std::size_t> starts;
    for (int x = 0; x < area.width(); ++x) {
        if (x == 0 || area.column_of[x] != area.column_of[x - 1])
            starts.push_back(std::size_t(x));
    }
    std::vector<std::uint8_t> filtered(std::size_t(area.width()) * std::size_t(n) + 1, 0);
    filtered[0] = 1; // Sub
    for (int y = 0; y < area.height(); ++y) {
        if (y > 0 && area.row_of[y] == area.row_of[y - 1]) {
            png.add_repeated_row();
            continue;
        }
        const std::uint8_t* in = area.small->row(area.row_of[y]);
        const std::uint8_t* left = nullptr;
        for (const std::size_t start : starts) {
            const std::uint8_t* block = in + std::size_t(n) * std::size_t(area.column_of[start]);
            for (int c = 0; c < n; ++c)
                filtered[1 + n * start + std::size_t(c)]
                    = std::uint8_t(block[c] - (left ? left[c] : 0));
            left = block;
        }
        png.add_filtered_row(filtered.data());
    }
}

// Rows of palette entries packed at the layout's bit depth, high bits
// first; a row that repeats the one above is told as such. Each block's
// entry is looked up where the block starts.
void write_indexed_rows(const BlockArea& area, const PngLayout& layout,
    const std::map<std::uint32_t, std::uint8_t>& entry_of, RowDeflater& png)
{
    const int depth = layout.bit_depth;
    const int n = area.small->channels();
    std::vector<std::uint8_t> row(layout.row_bytes);
    // Neighbouring blocks often share a colour; look it up once then.
    std::optional<std::uint32_t> last;
    std::uint8_t entry = 0;
    for (int y = 0; y < area.height(); ++y) {
        if (y > 0 && area.row_of[y] == area.row_of[y - 1]) {
            png.add_repeated_row();
            continue;
        }
        const std::uint8_t* in = area.small->row(area.row_of[y]);
        std::fill(row.begin(), row.end(), 0);
        for (int x = 0; x < area.width(); ++x) {
            if (x == 0 || area.column_of[x] != area.column_of[x - 1]) {
                const std::uint32_t colour
                    = argb(in + std::size_t(n) * std::size_t(area.column_of[x]), n);
                if (colour != last)
                    last = colour, entry = entry_of.at(colour);
            }
            const std::size_t bit = std::size_t(x) * std::size_t(depth);
            const int shift = 8 - depth - int(bit % 8);
            row[bit / 8] = std::uint8_t(row[bit / 8] | (entry << shift));
        }
        png.add_row(row.data(), false);
    }
}

void check_blocks(const BlockPicture& blocks)
{
    const int n = blocks.small.channels();
    if (n != 3 && n != 4)
        fail(ErrorKind::needs_three_channels, "write_png needs RGB or RGBA blocks");
}

// Writes the blocks through `write` as `options` ask.
void stream_blocks(const WriteBytes& write, const BlockPicture& blocks, const PngOptions& options)
{
    const std::optional<std::vector<std::uint32_t>> palette
        = options.indexed ? png_palette({ &blocks, 1 }, options.palette) : std::nullopt;
    const BlockImage image(BlockArea(blocks), palette ? &*palette : nullptr);
    write_still(write, image.layout(), options.settings_text,
        [&image](const ImageData& data) { image.write_pixels(data); });
}

// The bytes `stream` writes through the writer it is given.
std::vector<std::uint8_t> bytes_of(const std::function<void(const WriteBytes&)>& stream)
{
    std::vector<std::uint8_t> bytes;
    const WriteBytes write = [&bytes](const void* data, std::size_t size) {
        const auto* from = static_cast<const std::uint8_t*>(data);
        bytes.insert(bytes.end(), from, from + size);
    };
    stream(write);
    return bytes;
}

} // namespace

PngLayout PngLayout::rgb(int width, int height, int channels)
{
    PngLayout layout;
    layout.width = width;
    layout.height = height;
    layout.colour_type = channels == 4 ? 6 : 2;
    layout.row_bytes = std::size_t(width) * std::size_t(channels);
    layout.filter_unit = std::size_t(channels);
    return layout;
}

BlockArea::BlockArea(const BlockPicture& blocks)
    : small(&blocks.small)
    , column_of(blocks.column_of)
    , row_of(blocks.row_of)
{
}

BlockArea::BlockArea(const BlockPicture& blocks, std::size_t left, std::size_t top,
    std::size_t width, std::size_t height)
    : small(&blocks.small)
    , column_of(std::span(blocks.column_of).subspan(left, width))
    , row_of(std::span(blocks.row_of).subspan(top, height))
{
}

BlockImage::BlockImage(const BlockArea& area, const std::vector<std::uint32_t>* palette)
    : area_(area)
{
    if (!palette) {
        layout_ = PngLayout::rgb(area.width(), area.height(), area.small->channels());
        return;
    }
    for (std::size_t e = 0; e < palette->size(); ++e) {
        const std::uint32_t colour = (*palette)[e];
        entry_of_.emplace(colour, std::uint8_t(e));
        layout_.palette.push_back(std::uint8_t(colour >> 16));
        layout_.palette.push_back(std::uint8_t(colour >> 8));
        layout_.palette.push_back(std::uint8_t(colour));
        if (colour >> 24 != 255)
            layout_.alphas.push_back(std::uint8_t(colour >> 24));
    }
    layout_.width = area.width();
    layout_.height = area.height();
    layout_.colour_type = 3;
    const std::size_t count = palette->size();
    layout_.bit_depth = count <= 2 ? 1 : count <= 4 ? 2 : count <= 16 ? 4 : 8;
    layout_.row_bytes = (std::size_t(layout_.width) * std::size_t(layout_.bit_depth) + 7) / 8;
    layout_.filter_unit = 1;
    layout_.small_files = true;
}

void BlockImage::write_header(const WriteBytes& write) const
{
    write_header_chunk(write, layout_);
}

void BlockImage::write_before_pixels(
    const WriteBytes& write, const std::string& settings_text) const
{
    write_before_pixels_of(write, layout_, settings_text);
}

void BlockImage::write_pixels(const ImageData& data) const
{
    RowDeflater png(layout_, data);
    if (layout_.colour_type == 3)
        write_indexed_rows(area_, layout_, entry_of_, png);
    else
        write_block_rows(area_, png);
    png.finish();
}

std::optional<std::vector<std::uint32_t>> png_palette(
    std::span<const BlockPicture> pictures, const PaletteLayout& layout)
{
    // Each distinct 0xAARRGGBB, in order of first appearance; with an order
    // that counts them, with the blocks that show each.
    const bool counted = layout.order == PaletteOrder::frequency;
    std::set<std::uint32_t> seen;
    std::vector<std::uint32_t> colours;
    std::map<std::uint32_t, std::uint64_t> uses;
    for (const BlockPicture& blocks : pictures) {
        const Picture& small = blocks.small;
        const int n = small.channels();
        for (int y = 0; y < small.height(); ++y) {
            const std::uint8_t* p = small.row(y);
            for (int x = 0; x < small.width(); ++x, p += n) {
                const std::uint32_t colour = argb(p, n);
                if (counted)
                    ++uses[colour];
                if ((colours.empty() || colour != colours.back()) && seen.insert(colour).second) {
                    if (colours.size() == 256)
                        return std::nullopt;
                    colours.push_back(colour);
                }
            }
        }
    }
    for (const std::uint32_t colour : layout.also) {
        if (seen.insert(0xFF000000u | colour).second) {
            if (colours.size() == 256)
                return std::nullopt;
            colours.push_back(0xFF000000u | colour);
        }
    }
    if (layout.order != PaletteOrder::own && layout.order != PaletteOrder::none) {
        std::vector<ListedColour> listed;
        for (std::size_t i = 0; i < colours.size(); ++i)
            listed.push_back({ colours[i], counted ? uses[colours[i]] : 0, i });
        order_palette(listed, layout.order, PaletteOrder::none);
        for (std::size_t i = 0; i < colours.size(); ++i)
            colours[i] = listed[i].colour;
    }
    // Entries that are not opaque come first, so that tRNS holds only their
    // alphas; within each group, colours keep the order they were given.
    std::stable_partition(
        colours.begin(), colours.end(), [](std::uint32_t c) { return c >> 24 != 255; });
    return colours;
}

Result<void> write_png(const std::filesystem::path& path, const Picture& rgb)
{
    return catching(path, [&] {
        if (rgb.channels() != 3 && rgb.channels() != 4)
            fail(ErrorKind::needs_three_channels, "write_png needs an RGB or RGBA picture");
        const PngLayout layout = PngLayout::rgb(rgb.width(), rgb.height(), rgb.channels());
        write_atomically(path, [&](const WriteBytes& write) {
            write_still(write, layout, {}, [&](const ImageData& data) {
                RowDeflater png(layout, data);
                for (int y = 0; y < rgb.height(); ++y) {
                    const bool same
                        = y > 0 && std::memcmp(rgb.row(y), rgb.row(y - 1), rgb.stride()) == 0;
                    png.add_row(rgb.row(y), same);
                }
                png.finish();
            });
        });
    });
}

Result<void> write_png(
    const std::filesystem::path& path, const BlockPicture& blocks, const PngOptions& options)
{
    return catching(path, [&] {
        check_blocks(blocks);
        write_atomically(
            path, [&](const WriteBytes& write) { stream_blocks(write, blocks, options); });
    });
}

void encode_png_to(const BlockPicture& blocks, const PngOptions& options, const WriteBytes& write)
{
    check_blocks(blocks);
    stream_blocks(write, blocks, options);
}

Result<std::vector<std::uint8_t>> encode_png(const BlockPicture& blocks, const PngOptions& options)
{
    return catching({}, [&] {
        return bytes_of([&](const WriteBytes& write) { encode_png_to(blocks, options, write); });
    });
}

} // namespace dotart
