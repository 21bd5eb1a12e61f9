// Built with AVX2 enabled: eight points a step instead of four.
#include "kernels/nearest_centres.h"

namespace dotart {

#include "kernels/nearest_centre_loops.inc"

const NearestCentreLoops& nearest_centre_loops_avx2()
{
    return kLoops;
}

} // namespace dotart
