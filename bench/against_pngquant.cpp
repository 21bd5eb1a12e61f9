// Palette quality against pngquant: each photograph at block size 1 (the
// picture itself), reduced to 8, 16, 32 and 64 colours by our palette step
// and by `pngquant --nofs --speed 1` (no dithering, its slowest and best
// search); PSNR of each against the picture before the palette step.
//   against_pngquant PHOTO...
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

#include <QDir>
#include <QString>
#include <QTemporaryDir>

#include <dotart/picture_io.h>

#include "core/colour.h"
#include "kernels/palette.h"

using namespace dotart;

namespace {

double psnr(const Picture& reference, const Picture& reduced)
{
    if (reference.width() != reduced.width() || reference.height() != reduced.height()
        || reference.channels() != 3 || reduced.channels() != 3)
        throw std::runtime_error("pictures differ in shape");
    double error = 0;
    for (std::size_t i = 0; i < reference.size_bytes(); ++i) {
        const double d = double(reference.data()[i]) - double(reduced.data()[i]);
        error += d * d;
    }
    const double mse = error / double(reference.size_bytes());
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir work;
    std::map<int, std::pair<double, int>> gain_by_colours;
    std::printf("%-24s %7s %9s %9s %7s\n", "photo", "colours", "ours dB", "pngquant", "gain");
    for (int a = 1; a < argc; ++a) {
        const QString name = QString::fromLocal8Bit(argv[a]).section('/', -1);
        const Picture photo = to_rgb(read_picture(QString::fromLocal8Bit(argv[a])));
        const QString input = work.filePath("in.png"), output = work.filePath("out.png");
        write_png(input, photo);
        const std::vector<std::uint32_t> ones(
            std::size_t(std::max(photo.width(), photo.height())), 1);
        for (int n : { 8, 16, 32, 64 }) {
            Picture ours = photo;
            quantize(ours, ones, ones, n);
            const QString command
                = QStringLiteral("pngquant --nofs --speed 1 --force --output '%1' %2 '%3'")
                      .arg(output)
                      .arg(n)
                      .arg(input);
            if (std::system(command.toLocal8Bit().constData()) != 0) {
                std::fprintf(stderr, "pngquant failed on %s\n", argv[a]);
                return 1;
            }
            const double mine = psnr(photo, ours);
            const double theirs = psnr(photo, to_rgb(read_picture(output)));
            std::printf("%-24s %7d %9.2f %9.2f %+7.2f\n", name.toLocal8Bit().constData(), n, mine,
                theirs, mine - theirs);
            gain_by_colours[n].first += mine - theirs;
            ++gain_by_colours[n].second;
        }
    }
    for (const auto& [n, gain] : gain_by_colours)
        std::printf("mean gain over pngquant at %d colours: %+.2f dB over %d photos\n", n,
            gain.first / gain.second, gain.second);
    return 0;
}
