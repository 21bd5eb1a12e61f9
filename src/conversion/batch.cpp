/*
 * Converts picture files to pixelated PNGs, one or many at a time. The output name is built from
 * the input's stem, the pixel size and the colour setting; each file is then read, reduced to
 * blocks and written. A batch works through its inputs in order, counting successes and failures.
 */
#include "conversion/batch.h"

#include <ostream>

#include <QDir>
#include <QFileInfo>

#include "conversion/picture_io.h"
#include "conversion/pixelate.h"

namespace dotart {

// Cuts at the last dot only if something other than a dot stands before it: "a.tar.gz" gives
// "a.tar", while ".png" and "..png" stay whole.
QString stem_of(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return name;
    for (qsizetype i = 0; i < dot; ++i) {
        if (name[i] != QLatin1Char('.'))
            return name.left(dot);
    }
    return name;
}

QString output_file_name(const QString& input_path, int pixel_size, int color_reduce)
{
    return QStringLiteral("%1_pixelated_%2_%3.png")
        .arg(stem_of(input_path))
        .arg(pixel_size)
        .arg(color_reduce);
}

QString output_path(
    const QString& output_dir, const QString& input_path, int pixel_size, int color_reduce)
{
    return QDir(output_dir).filePath(output_file_name(input_path, pixel_size, color_reduce));
}

void convert_file(
    const QString& input_path, const QString& output_file, const ConversionSettings& settings)
{
    const Picture picture = read_picture(input_path);
    const BlockPicture blocks = pixelate_blocks(picture, settings.pixel_size, settings.color_reduce,
        settings.brightness, settings.contrast, settings.saturation, settings.effects);
    write_png(output_file, blocks);
}

BatchCounts convert_batch(const QStringList& input_paths, const QString& output_dir,
    const ConversionSettings& settings, std::ostream& failures)
{
    BatchCounts counts;
    for (const QString& input : input_paths) {
        // The try sits inside the loop, so a file that throws costs only itself and the rest still
        // run.
        try {
            convert_file(input,
                output_path(output_dir, input, settings.pixel_size, settings.color_reduce),
                settings);
            ++counts.count_success;
        } catch (const std::exception& error) {
            failures << "変換失敗: " << input.toStdString() << " -> " << error.what() << std::endl;
            ++counts.count_fail;
        }
    }
    return counts;
}

} // namespace dotart
