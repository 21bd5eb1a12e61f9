// Built with AVX2 enabled. A row's levels meet their weight in 16-bit
// multiply-adds (vpmaddwd): two rows interleaved level by level give
// weight_a * a[i] + weight_b * b[i] in one instruction, eight samples at a
// time, where the compiler's own loops take two 32-bit multiplies. Weights
// have 14 bits and levels 8, so both fit 16-bit lanes and every sum is exact.
#include <immintrin.h>

#include "kernels/tent_rows.h"

namespace dotart {

#include "kernels/tent_row_loops.inc"

namespace {

__m128i load8(const std::uint8_t* p)
{
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

// Each 32-bit lane holds the 16-bit pair (low, high).
__m256i weight_pair(std::int32_t low, std::int32_t high)
{
    return _mm256_set1_epi32(
        std::int32_t((std::uint32_t(std::uint16_t(high)) << 16) | std::uint16_t(low)));
}

// weight * p[i] for eight samples: each level beside a zero.
__m256i weighted(const std::uint8_t* p, __m256i weight)
{
    return _mm256_madd_epi16(_mm256_cvtepu8_epi32(load8(p)), weight);
}

// weight_a * a[i] + weight_b * b[i] for eight samples.
__m256i weighted_two(const std::uint8_t* a, const std::uint8_t* b, __m256i weights)
{
    return _mm256_madd_epi16(_mm256_cvtepu8_epi16(_mm_unpacklo_epi8(load8(a), load8(b))), weights);
}

__m256i load_sums(const std::int32_t* acc)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(acc));
}

void store_sums(std::int32_t* acc, __m256i sums)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(acc), sums);
}

// The plain loops take the last few samples.
void start_row_avx2(const std::uint8_t* in, std::int32_t weight, std::int32_t* acc, std::size_t n)
{
    const __m256i w = weight_pair(weight, 0);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8)
        store_sums(acc + i, weighted(in + i, w));
    start_row(in + i, weight, acc + i, n - i);
}

void add_row_avx2(const std::uint8_t* in, std::int32_t weight, std::int32_t* acc, std::size_t n)
{
    const __m256i w = weight_pair(weight, 0);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8)
        store_sums(acc + i, _mm256_add_epi32(load_sums(acc + i), weighted(in + i, w)));
    add_row(in + i, weight, acc + i, n - i);
}

void start_two_rows_avx2(const std::uint8_t* a, std::int32_t weight_a, const std::uint8_t* b,
    std::int32_t weight_b, std::int32_t* acc, std::size_t n)
{
    const __m256i w = weight_pair(weight_a, weight_b);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8)
        store_sums(acc + i, weighted_two(a + i, b + i, w));
    start_two_rows(a + i, weight_a, b + i, weight_b, acc + i, n - i);
}

void add_two_rows_avx2(const std::uint8_t* a, std::int32_t weight_a, const std::uint8_t* b,
    std::int32_t weight_b, std::int32_t* acc, std::size_t n)
{
    const __m256i w = weight_pair(weight_a, weight_b);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8)
        store_sums(acc + i, _mm256_add_epi32(load_sums(acc + i), weighted_two(a + i, b + i, w)));
    add_two_rows(a + i, weight_a, b + i, weight_b, acc + i, n - i);
}

constexpr TentRowLoops kAvx2Loops
    = { start_row_avx2, add_row_avx2, start_two_rows_avx2, add_two_rows_avx2, finish_row };

} // namespace

const TentRowLoops& tent_row_loops_avx2()
{
    return kAvx2Loops;
}

} // namespace dotart
