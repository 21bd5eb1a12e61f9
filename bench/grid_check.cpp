// How well a recovered sprite matches the original: its size, the share of
// pixels within OKLab distance 0.05 (and the same share counting a
// difference of at most four levels in every channel as a match: OKLab's
// cube root puts black and (0, 1, 0) 0.06 apart), and the share equal.
//   grid_check ORIGINAL.png RECOVERED.png
// prints "W H within within_or_4_levels equal", or "W H - - -" when the
// sizes differ.
#include <cmath>
#include <cstdio>

#include <dotart/picture_io.h>

#include "core/colour.h"

int main(int argc, char* argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: grid_check ORIGINAL.png RECOVERED.png\n");
        return 2;
    }
    const auto original = dotart::read_picture(argv[1]);
    const auto recovered = dotart::read_picture(argv[2]);
    if (!recovered) {
        std::printf("0 0 - - -\n");
        return 0;
    }
    if (!original) {
        std::fprintf(stderr, "grid_check: cannot read %s\n", argv[1]);
        return 1;
    }
    const dotart::Picture a = dotart::to_rgb(*original), b = dotart::to_rgb(*recovered);
    if (a.width() != b.width() || a.height() != b.height()) {
        std::printf("%d %d - - -\n", b.width(), b.height());
        return 0;
    }
    long within = 0, levels = 0, equal = 0;
    const long total = long(a.width()) * a.height();
    for (long i = 0; i < total; ++i) {
        const std::uint8_t* p = a.data() + 3 * i;
        const std::uint8_t* q = b.data() + 3 * i;
        const auto u = dotart::oklab(p[0], p[1], p[2]), v = dotart::oklab(q[0], q[1], q[2]);
        const bool close = std::hypot(u[0] - v[0], u[1] - v[1], u[2] - v[2]) <= 0.05f;
        const bool near = std::abs(p[0] - q[0]) <= 4 && std::abs(p[1] - q[1]) <= 4
            && std::abs(p[2] - q[2]) <= 4;
        within += close;
        levels += close || near;
        equal += p[0] == q[0] && p[1] == q[1] && p[2] == q[2];
    }
    std::printf("%d %d %.4f %.4f %.4f\n", b.width(), b.height(), double(within) / total,
        double(levels) / total, double(equal) / total);
}
