#pragma once

#include <cstddef>
#include <cstdint>

// The vertical pass of the tent shrink: whole rows multiplied by one weight
// and summed. These loops take most of the shrink's time and gain most from
// wide vectors, so they are built twice: plainly (tent_rows.cpp) and for
// AVX2 (tent_rows_avx2.cpp), which the platform picks when the processor
// has it. Nothing else is built for AVX2, so no shared inline code can be
// taken from that build by a processor without it.
namespace dotart {

// Bits dropped from a weighted sum of levels (weights of 14 bits), keeping 8
// fractional bits for the horizontal pass.
inline constexpr int kTentRowDrop = 6;

struct TentRowLoops {
    // acc[i] = weight * in[i]
    void (*start)(const std::uint8_t* in, std::int32_t weight, std::int32_t* acc, std::size_t n);
    // acc[i] += weight * in[i]
    void (*add)(const std::uint8_t* in, std::int32_t weight, std::int32_t* acc, std::size_t n);
    // acc[i] = weight_a * a[i] + weight_b * b[i]
    void (*start_two)(const std::uint8_t* a, std::int32_t weight_a, const std::uint8_t* b,
        std::int32_t weight_b, std::int32_t* acc, std::size_t n);
    // acc[i] += weight_a * a[i] + weight_b * b[i]
    void (*add_two)(const std::uint8_t* a, std::int32_t weight_a, const std::uint8_t* b,
        std::int32_t weight_b, std::int32_t* acc, std::size_t n);
    // acc[i] = acc[i] / 2^kTentRowDrop, rounded half up
    void (*finish)(std::int32_t* acc, std::size_t n);
};

// The best build of the loops for this processor.
const TentRowLoops& tent_row_loops();

// The AVX2 build; only in builds that have one, only for processors with AVX2.
const TentRowLoops& tent_row_loops_avx2();

} // namespace dotart
