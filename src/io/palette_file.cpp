#include <dotart/picture_io.h>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <vector>

#include <QSaveFile>

namespace dotart {

void write_palette(
    const QString& path, const QString& name, const std::vector<const BlockPicture*>& pictures)
{
    // How many blocks show each colour; all pixels of `small` are blocks.
    std::map<std::uint32_t, std::uint64_t> uses;
    for (const BlockPicture* blocks : pictures) {
        const Picture& small = blocks->small;
        const int n = small.channels();
        for (int y = 0; y < small.height(); ++y) {
            const std::uint8_t* p = small.row(y);
            for (int x = 0; x < small.width(); ++x, p += n) {
                if (n != 4 || p[3] != 0)
                    ++uses[(std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2]];
            }
        }
    }
    std::vector<std::pair<std::uint32_t, std::uint64_t>> colours(uses.begin(), uses.end());
    // Most used first; equal counts in colour order, so the file never varies.
    std::stable_sort(colours.begin(), colours.end(),
        [](const auto& a, const auto& b) { return a.second > b.second; });

    QString text = QStringLiteral("GIMP Palette\nName: %1\nColumns: 0\n#\n").arg(name);
    for (const auto& [colour, count] : colours) {
        const int r = int(colour >> 16), g = int((colour >> 8) & 0xFF), b = int(colour & 0xFF);
        text += QStringLiteral("%1 %2 %3\t#%4 (%5)\n")
                    .arg(r, 3)
                    .arg(g, 3)
                    .arg(b, 3)
                    .arg(colour, 6, 16, QLatin1Char('0'))
                    .arg(count);
    }
    const QByteArray bytes = text.toUtf8();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw std::runtime_error(QStringLiteral("パレットファイルを書けません: %1 (%2)")
                                     .arg(path, file.errorString())
                                     .toStdString());
}

} // namespace dotart
