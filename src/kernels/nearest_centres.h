#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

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

// Colours as three columns of float levels, as the loops read them.
struct LevelColumns {
    std::vector<float> r, g, b;

    std::size_t size() const { return r.size(); }
    void reserve(std::size_t count)
    {
        r.reserve(count);
        g.reserve(count);
        b.reserve(count);
    }
    void add(double red, double green, double blue)
    {
        r.push_back(float(red));
        g.push_back(float(green));
        b.push_back(float(blue));
    }
};

// For each of `points`: owner[i] the index of the nearest of `centres`, the
// earlier of equally near ones, and distance[i] its squared distance; with
// the best build of the loops.
inline void nearest_centres(
    const LevelColumns& points, const LevelColumns& centres, std::uint32_t* owner, float* distance)
{
    nearest_centre_loops().nearest(points.r.data(), points.g.data(), points.b.data(), points.size(),
        centres.r.data(), centres.g.data(), centres.b.data(), centres.size(), owner, distance);
}

// The AVX2 build; only in builds that have one, only for processors with AVX2.
const NearestCentreLoops& nearest_centre_loops_avx2();

} // namespace dotart
