// Damaged pictures judged by a decoder we did not write. A photograph that
// Debian ships is mutated at random after its header; a mutant may convert
// only if djpeg reads it without a word, since anything djpeg warns about
// comes out of any decoder with made-up pixels. The seed is fixed, so a
// failure replays; DOTART_MUTATION_SEED runs another set (the fuzz stage
// does, with a new seed each time).
#include <gtest/gtest.h>

#include <random>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "test_support.h"
#include <dotart/picture_io.h>

using namespace dotart;
using namespace dotart::testing;

namespace {

// A 640 x 428 camera photograph, baseline, from gdk-pixbuf's tests.
const QString kPhoto
    = QStringLiteral("/usr/libexec/installed-tests/gdk-pixbuf/bug143608-comment.jpg");

// Where the entropy-coded data of the first scan starts: past the SOS
// segment, so that mutations damage pixels rather than the tables.
qsizetype first_scan_data(const QByteArray& jpeg)
{
    qsizetype i = 2;
    while (i + 4 <= jpeg.size() && std::uint8_t(jpeg[i]) == 0xFF) {
        const int marker = std::uint8_t(jpeg[i + 1]);
        const qsizetype length = (std::uint8_t(jpeg[i + 2]) << 8) | std::uint8_t(jpeg[i + 3]);
        if (marker == 0xDA)
            return i + 2 + length;
        i += 2 + length;
    }
    return -1;
}

struct Verdict {
    bool converted;
    std::string detail;
};

// Whether djpeg reads the file with nothing on standard error and success.
Verdict djpeg_reads(const QString& path)
{
    QProcess djpeg;
    djpeg.start(QStringLiteral(DOTART_DJPEG), { "-outfile", "/dev/null", path });
    djpeg.waitForFinished(60000);
    const QByteArray said = djpeg.readAllStandardError();
    return { djpeg.exitStatus() == QProcess::NormalExit && djpeg.exitCode() == 0 && said.isEmpty(),
        said.trimmed().toStdString() };
}

Verdict we_read(const QByteArray& bytes)
{
    try {
        decode_picture(bytes);
        return { true, {} };
    } catch (const std::exception& e) {
        return { false, e.what() };
    }
}

unsigned seed()
{
    const QByteArray chosen = qgetenv("DOTART_MUTATION_SEED");
    return chosen.isEmpty() ? 20261215u : chosen.toUInt();
}

TEST(OutsideJudge, JpegMutantsConvertOnlyWhereDjpegIsSilent)
{
    QFile file(kPhoto);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "gdk-pixbuf-tests is not installed";
    const QByteArray photo = file.readAll();
    const qsizetype start = first_scan_data(photo);
    ASSERT_GT(start, 0);
    ASSERT_TRUE(we_read(photo).converted);
    ASSERT_TRUE(djpeg_reads(kPhoto).converted);

    QTemporaryDir dir;
    const QString path = dir.filePath("mutant.jpg");
    std::mt19937 random(seed());
    // Flips stay clear of the last two bytes, the end marker: a file that
    // lost only that still has all its pixels and converts on purpose,
    // while djpeg mentions it.
    std::uniform_int_distribution<qsizetype> where(start, photo.size() - 3);
    std::uniform_int_distribution<int> bit(0, 7), flips(1, 4);
    int converted = 0, refused = 0;
    for (int m = 0; m < 300; ++m) {
        QByteArray mutant = photo;
        const int count = flips(random);
        for (int f = 0; f < count; ++f)
            mutant[where(random)] ^= char(1 << bit(random));
        write_bytes(path, mutant);
        const Verdict ours = we_read(mutant);
        const Verdict theirs = djpeg_reads(path);
        if (ours.converted) {
            ++converted;
            EXPECT_TRUE(theirs.converted) << "mutant " << m << " (seed " << seed()
                                          << ") converted, but djpeg said: " << theirs.detail;
        } else {
            ++refused;
            // The reason names the damage, in Japanese, with libjpeg's words;
            // every mutant has all its bytes, so none is called cut short.
            const QString reason = QString::fromStdString(ours.detail);
            EXPECT_TRUE(told_in_japanese(reason)) << ours.detail;
            EXPECT_FALSE(reason.contains(QStringLiteral("途中で切れて"))) << ours.detail;
        }
    }
    // Both kinds occur, or the test judges nothing.
    EXPECT_GT(converted, 0);
    EXPECT_GT(refused, 0);
}

} // namespace
