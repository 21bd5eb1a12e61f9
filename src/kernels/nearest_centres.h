#pragma once

#include <cstddef>
#include <cstdint>

// The palette search's inner loop: every point against every centre, in
// columns of floats so the loop runs on whole vectors without a branch.
// Built twice like the tent shrink's row loops: plainly
// (nearest_centres.cpp) and for AVX2 (nearest_centres_avx2.cpp), which the
// platform picks when the processor has it. Neither build fuses multiplies
// and adds, so both give the same sums to the last bit.
namespace dotart {

struct NearestCentreLoops {
    // For each point i < n (levels r[i], g[i], b[i]): owner[i] the index of
    // the nearest of the k_count centres (cr[k], cg[k], cb[k]), the earlier
    // one of equally near ones, and distance[i] its squared distance.
    void (*nearest)(const float* r, const float* g, const float* b, std::size_t n, const float* cr,
        const float* cg, const float* cb, std::size_t k_count, std::uint32_t* owner,
        float* distance);
};

// The best build of the loops for this processor.
const NearestCentreLoops& nearest_centre_loops();

// The AVX2 build; only in builds that have one, only for processors with AVX2.
const NearestCentreLoops& nearest_centre_loops_avx2();

} // namespace dotart
