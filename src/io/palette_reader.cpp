#include <dotart/picture_io.h>

#include <optional>
#include <set>
#include <stdexcept>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include "core/escape.h"

namespace dotart {

namespace {

constexpr std::size_t kMaxPaletteColours = 256;
// A palette of 256 named colours is a few kilobytes; a larger file is
// refused whole, never cut.
constexpr qint64 kMaxPaletteFileBytes = 1 << 20;

// What the user is told shows the file's name and lines with control bytes
// and bytes that are not UTF-8 escaped, so a file cannot write to the
// terminal through our messages.
QString shown(const QByteArray& bytes)
{
    return QString::fromStdString(escaped_for_display(bytes.toStdString()));
}

[[noreturn]] void refuse(const QString& path, const QString& reason)
{
    throw std::runtime_error(QStringLiteral("パレットファイルを使えません: %1 (%2)")
                                 .arg(shown(QFile::encodeName(path)), reason)
                                 .toStdString());
}

[[noreturn]] void refuse_line(const QString& path, qsizetype index, const QByteArray& line)
{
    refuse(
        path, QStringLiteral("%1 行目が読めません: %2").arg(index + 1).arg(shown(line.trimmed())));
}

// A text palette's lines, as bytes for messages and as text for reading.
struct Lines {
    QList<QByteArray> raw;
    QStringList text;
    qsizetype size() const { return text.size(); }
};

// Collects colours in the order they first appear.
class Colours {
public:
    explicit Colours(const QString& path)
        : path_(path)
    {
    }

    void add(std::uint32_t colour)
    {
        if (!seen_.insert(colour).second)
            return;
        if (list_.size() == kMaxPaletteColours)
            refuse(path_, QStringLiteral("%1 色を超えています").arg(kMaxPaletteColours));
        list_.push_back(colour);
    }

    std::vector<std::uint32_t> take()
    {
        if (list_.empty())
            refuse(path_, QStringLiteral("色がありません"));
        return std::move(list_);
    }

private:
    QString path_;
    std::set<std::uint32_t> seen_;
    std::vector<std::uint32_t> list_;
};

// "R G B" as three levels 0 to 255 at the start of `line`, separated by
// white space; anything after them is a name.
std::optional<std::uint32_t> three_levels(const QString& line, bool name_allowed)
{
    const QStringList fields = line.simplified().split(' ', Qt::SkipEmptyParts);
    if (fields.size() < 3 || (!name_allowed && fields.size() > 3))
        return std::nullopt;
    std::uint32_t colour = 0;
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        const int level = fields[i].toInt(&ok);
        if (!ok || level < 0 || level > 255)
            return std::nullopt;
        colour = (colour << 8) | std::uint32_t(level);
    }
    return colour;
}

std::vector<std::uint32_t> read_gimp(const QString& path, const Lines& lines)
{
    Colours colours(path);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString line = lines.text[i].trimmed();
        if (line.isEmpty() || line.startsWith('#') || line.startsWith(QLatin1String("Name:"))
            || line.startsWith(QLatin1String("Columns:")))
            continue;
        const auto colour = three_levels(line, true);
        if (!colour)
            refuse_line(path, i, lines.raw[i]);
        colours.add(*colour);
    }
    return colours.take();
}

std::vector<std::uint32_t> read_jasc(const QString& path, const Lines& lines)
{
    if (lines.size() < 3 || lines.text[1].trimmed() != QLatin1String("0100"))
        refuse_line(path, std::min<qsizetype>(1, lines.size() - 1), lines.raw.value(1));
    bool ok = false;
    const int count = lines.text[2].trimmed().toInt(&ok);
    if (!ok || count < 1)
        refuse_line(path, 2, lines.raw[2]);
    Colours colours(path);
    for (int k = 0; k < count; ++k) {
        const qsizetype i = 3 + k;
        if (i >= lines.size() || lines.text[i].trimmed().isEmpty())
            refuse(path, QStringLiteral("%1 色とありますが %2 色しかありません").arg(count).arg(k));
        const auto colour = three_levels(lines.text[i], false);
        if (!colour)
            refuse_line(path, i, lines.raw[i]);
        colours.add(*colour);
    }
    for (qsizetype i = 3 + count; i < lines.size(); ++i) {
        if (!lines.text[i].trimmed().isEmpty())
            refuse_line(path, i, lines.raw[i]);
    }
    return colours.take();
}

std::vector<std::uint32_t> read_hex(const QString& path, const Lines& lines)
{
    static const QRegularExpression hex(QStringLiteral("^#?([0-9A-Fa-f]{6})$"));
    Colours colours(path);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = lines.text[i].trimmed();
        if (line.isEmpty())
            continue;
        const QRegularExpressionMatch match = hex.match(line);
        if (!match.hasMatch())
            refuse_line(path, i, lines.raw[i]);
        colours.add(match.captured(1).toUInt(nullptr, 16));
    }
    return colours.take();
}

std::vector<std::uint32_t> read_picture_colours(const QString& path)
{
    Picture picture;
    try {
        picture = read_picture(path);
    } catch (const std::exception& error) {
        refuse(path, QString::fromStdString(error.what()));
    }
    const int n = picture.channels();
    const bool grey = n <= 2, alpha = picture.has_alpha();
    Colours colours(path);
    for (int y = 0; y < picture.height(); ++y) {
        const std::uint8_t* p = picture.row(y);
        for (int x = 0; x < picture.width(); ++x, p += n) {
            if (alpha && p[n - 1] == 0)
                continue;
            const std::uint32_t r = p[0], g = grey ? p[0] : p[1], b = grey ? p[0] : p[2];
            colours.add((r << 16) | (g << 8) | b);
        }
    }
    return colours.take();
}

} // namespace

std::vector<std::uint32_t> read_palette(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        refuse(path, QStringLiteral("ファイルがありません"));
    if (!info.isFile())
        refuse(path, QStringLiteral("通常のファイルではありません"));
    const QString suffix = info.suffix().toLower();
    if (suffix != QLatin1String("gpl") && suffix != QLatin1String("pal")
        && suffix != QLatin1String("hex"))
        return read_picture_colours(path);

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        refuse(path, file.errorString());
    const auto too_large = [&path](qint64 size) {
        refuse(path,
            QStringLiteral("ファイルが大きすぎます（%1 バイト、パレットファイルは 1 MiB まで）")
                .arg(size));
    };
    if (file.size() > kMaxPaletteFileBytes)
        too_large(file.size());
    // One byte more than allowed tells a file that grew since.
    const QByteArray bytes = file.read(kMaxPaletteFileBytes + 1);
    if (bytes.size() > kMaxPaletteFileBytes)
        too_large(bytes.size());
    if (const qsizetype nul = bytes.indexOf('\0'); nul >= 0)
        refuse(path,
            QStringLiteral("%1 行目に NUL 文字があります").arg(bytes.left(nul).count('\n') + 1));
    Lines lines;
    lines.raw = bytes.split('\n');
    for (const QByteArray& line : lines.raw)
        lines.text << QString::fromUtf8(line);
    if (bytes.trimmed().isEmpty())
        refuse(path, QStringLiteral("色がありません"));
    const QString first = lines.text.front().trimmed();
    if (suffix == QLatin1String("gpl")) {
        if (first != QLatin1String("GIMP Palette"))
            refuse_line(path, 0, lines.raw.front());
        return read_gimp(path, lines);
    }
    if (suffix == QLatin1String("pal")) {
        if (first != QLatin1String("JASC-PAL"))
            refuse_line(path, 0, lines.raw.front());
        return read_jasc(path, lines);
    }
    return read_hex(path, lines);
}

} // namespace dotart
