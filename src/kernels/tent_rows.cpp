/*
 * Holds the plain build of the row loops and picks between it and the AVX2 build, asking the
 * processor only once.
 */
#include "kernels/tent_rows.h"

#include "platform/platform.h"

namespace dotart {

#include "kernels/tent_row_loops.inc"

const TentRowLoops& tent_row_loops()
{
#ifdef DOTART_AVX2_KERNELS
    static const TentRowLoops& loops = platform::cpu_has_avx2() ? tent_row_loops_avx2() : kLoops;
    return loops;
#else
    return kLoops;
#endif
}

} // namespace dotart
