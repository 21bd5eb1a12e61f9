#include "io/deflate_runs.h"

#include <algorithm>
#include <initializer_list>

namespace dotart {

namespace {

// Writes DEFLATE bits. Data elements go least significant bit first and
// Huffman codes most significant bit first (RFC 1951, 3.1.1).
class BitWriter {
public:
    explicit BitWriter(std::vector<std::uint8_t>& out)
        : out_(out)
    {
    }
    void bits(std::uint32_t value, int count)
    {
        buffer_ |= std::uint64_t(value) << filled_;
        filled_ += count;
        while (filled_ >= 8) {
            out_.push_back(std::uint8_t(buffer_));
            buffer_ >>= 8;
            filled_ -= 8;
        }
    }
    void code(std::uint32_t code, int length)
    {
        std::uint32_t reversed = 0;
        for (int i = 0; i < length; ++i)
            reversed |= ((code >> i) & 1u) << (length - 1 - i);
        bits(reversed, length);
    }
    void align()
    {
        if (filled_ > 0)
            bits(0, 8 - filled_);
    }

private:
    std::vector<std::uint8_t>& out_;
    std::uint64_t buffer_ = 0;
    int filled_ = 0;
};

// A literal byte in the fixed Huffman code (RFC 1951, 3.2.6): 0..143 are the
// 8-bit codes 00110000 on, 144..255 the 9-bit codes 110010000 on.
void literal(BitWriter& w, int value)
{
    if (value < 144)
        w.code(std::uint32_t(0x30 + value), 8);
    else
        w.code(std::uint32_t(0x190 + value - 144), 9);
}

// A copy of `length` (3..258) bytes from distance 1. The length codes 257..285
// with their base lengths and extra bits are the table of RFC 1951, 3.2.5;
// in the fixed code (3.2.6) symbols 256..279 are the 7-bit codes from 0 and
// 280..287 the 8-bit codes from 11000000. Distance code 0 means distance 1,
// with no extra bits, and fixed distance codes are 5 bits (3.2.6).
void copy_from_distance_1(BitWriter& w, int length)
{
    static constexpr int kBase[] = { 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35,
        43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258 };
    static constexpr int kExtra[]
        = { 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0 };
    int index = 28;
    while (kBase[index] > length)
        --index;
    const int symbol = 257 + index;
    if (symbol < 280)
        w.code(std::uint32_t(symbol - 256), 7);
    else
        w.code(std::uint32_t(0xC0 + symbol - 280), 8);
    w.bits(std::uint32_t(length - kBase[index]), kExtra[index]);
    w.code(0, 5);
}

} // namespace

void encode_up_rows(std::vector<std::uint8_t>& out, std::size_t row_bytes, std::size_t rows)
{
    BitWriter w(out);
    // Block header (RFC 1951, 3.2.3): BFINAL 0, then BTYPE 01, fixed codes.
    w.bits(0, 1);
    w.bits(1, 2);
    for (std::size_t r = 0; r < rows; ++r) {
        literal(w, 2);
        if (row_bytes == 0)
            continue;
        // The first zero is a literal; the rest copy it from distance 1,
        // which reaches back into this row only, so the block needs nothing
        // from what came before it.
        literal(w, 0);
        std::size_t left = row_bytes - 1;
        while (left >= 3) {
            // Never leave one or two bytes, which a copy cannot cover.
            std::size_t length = std::min<std::size_t>(left, 258);
            if (left - length > 0 && left - length < 3)
                length = left - 3;
            copy_from_distance_1(w, int(length));
            left -= length;
        }
        for (; left > 0; --left)
            literal(w, 0);
    }
    // End of block: symbol 256, the 7-bit fixed code 0000000 (3.2.6).
    w.code(0, 7);
    // An empty stored block (3.2.4): BFINAL 0, BTYPE 00, padding to the
    // byte boundary, then LEN 0 and NLEN 0xFFFF.
    w.bits(0, 1);
    w.bits(0, 2);
    w.align();
    for (std::uint8_t b : { 0x00, 0x00, 0xFF, 0xFF })
        out.push_back(b);
}

} // namespace dotart
