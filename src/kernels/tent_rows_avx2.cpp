// Built with AVX2 enabled: eight-lane 32-bit multiplies halve the time of
// the baseline build's loops.
#include "kernels/tent_rows.h"

namespace dotart {

#include "kernels/tent_row_loops.inc"

const TentRowLoops& tent_row_loops_avx2()
{
    return kLoops;
}

} // namespace dotart
