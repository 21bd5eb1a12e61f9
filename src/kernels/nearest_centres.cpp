/*
 * Builds the plain version of the shared loops and picks, on the first call, between it and any
 * AVX2 build.
 */
#include "kernels/nearest_centres.h"

#include "platform/platform.h"

namespace dotart {

#include "kernels/nearest_centre_loops.inc"

const NearestCentreLoops& nearest_centre_loops()
{
#ifdef DOTART_AVX2_KERNELS
    static const NearestCentreLoops& loops
        = platform::cpu_has_avx2() ? nearest_centre_loops_avx2() : kLoops;
    return loops;
#else
    return kLoops;
#endif
}

} // namespace dotart
