#pragma once

// Pillow's reading of pictures (tests/pillow_judge.py), which the tests
// hold ours against: a decoder we did not write.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <dotart/picture.h>

#include "test_support.h"

namespace dotart::testing {

// Pillow's reading of one file: its RGBA pixels (every frame's in turn, read
// as "frames") and their delays, or its refusal in its words.
struct PillowReading {
    bool read = false;
    int width = 0, height = 0;
    QByteArray rgba;
    std::string words;
    std::vector<double> delays_ms; // read as "frames" only

    int frames() const { return int(delays_ms.size()); }
    QByteArray frame(int f) const
    {
        const qsizetype bytes = qsizetype(width) * height * 4;
        return rgba.mid(f * bytes, bytes);
    }
};

// `how`: "read" for a picture, "frames" for every frame of an animation.
inline std::vector<PillowReading> pillow_reads(const QStringList& paths, const char* how = "read")
{
    QTemporaryDir out;
    QProcess judge;
    judge.start(QStringLiteral(DOTART_DEBIAN_PYTHON),
        QStringList { QStringLiteral(DOTART_PILLOW_JUDGE), how, out.path() } + paths);
    EXPECT_TRUE(judge.waitForFinished(300000) && judge.exitCode() == 0)
        << "python3-pil: " << judge.readAllStandardError().toStdString();
    std::vector<PillowReading> readings(std::size_t(paths.size()));
    for (int n = 0; n < paths.size(); ++n) {
        PillowReading& reading = readings[std::size_t(n)];
        const QByteArray bytes = read_bytes(out.filePath(QStringLiteral("%1.rgba").arg(n)));
        if (bytes.isEmpty()) {
            reading.words
                = read_bytes(out.filePath(QStringLiteral("%1.fail").arg(n))).toStdString();
            continue;
        }
        const qsizetype line = bytes.indexOf('\n');
        const QList<QByteArray> header = bytes.left(line).split(' ');
        reading.read = true;
        reading.width = header[0].toInt();
        reading.height = header[1].toInt();
        reading.rgba = bytes.mid(line + 1);
        if (header.size() > 2) {
            for (const QByteArray& delay : header[2].split(','))
                reading.delays_ms.push_back(delay.toDouble());
        }
    }
    return readings;
}

// Our picture as Pillow's RGBA rows.
inline QByteArray rgba_of(const Picture& picture)
{
    QByteArray rgba;
    rgba.reserve(qsizetype(picture.width()) * picture.height() * 4);
    const int n = picture.channels();
    for (int y = 0; y < picture.height(); ++y) {
        const std::uint8_t* p = picture.row(y);
        for (int x = 0; x < picture.width(); ++x, p += n) {
            rgba += char(p[0]);
            rgba += char(n >= 3 ? p[1] : p[0]);
            rgba += char(n >= 3 ? p[2] : p[0]);
            rgba += char(n == 4 ? p[3] : n == 2 ? p[1] : 255);
        }
    }
    return rgba;
}

// Where our picture and Pillow's (its frame `frame`) differ by more than
// one level (16-bit samples and narrow bit fields become 8 bits by rounding
// in one, by cutting in the other), as "pixel x,y channel c: ours against
// theirs"; a pixel clear in both has no colour to compare. Empty when they
// agree.
inline std::string first_difference(const Picture& ours, const PillowReading& theirs, int frame = 0)
{
    if (ours.width() != theirs.width || ours.height() != theirs.height)
        return "size " + std::to_string(ours.width()) + " x " + std::to_string(ours.height())
            + " against " + std::to_string(theirs.width) + " x " + std::to_string(theirs.height);
    const QByteArray mine = rgba_of(ours), other = theirs.frame(frame);
    const auto level
        = [](const QByteArray& rgba, qsizetype i) { return int(std::uint8_t(rgba[i])); };
    for (qsizetype i = 0; i < mine.size(); ++i) {
        const qsizetype alpha = i / 4 * 4 + 3;
        if (level(mine, alpha) == 0 && level(other, alpha) == 0)
            continue;
        if (std::abs(level(mine, i) - level(other, i)) > 1)
            return "pixel " + std::to_string(i / 4 % ours.width()) + ","
                + std::to_string(i / 4 / ours.width()) + " channel " + std::to_string(i % 4) + ": "
                + std::to_string(level(mine, i)) + " against " + std::to_string(level(other, i));
    }
    return {};
}

} // namespace dotart::testing
