// Damaged pictures judged by a decoder we did not write. A photograph that
// Debian ships is mutated at random after its header; a mutant may convert
// only if djpeg reads it without a word, since anything djpeg warns about
// comes out of any decoder with made-up pixels. The seed is fixed, so a
// failure replays; DOTART_MUTATION_SEED runs another set (the fuzz stage
// does, with a new seed each time).
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <random>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include "library_support.h"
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

// Whether an outside decoder reads a file with success and without a word.
Verdict judge_reads(const QString& program, const QStringList& arguments)
{
    QProcess judge;
    judge.start(program, arguments);
    judge.waitForFinished(60000);
    const QByteArray said
        = (judge.readAllStandardError() + judge.readAllStandardOutput()).trimmed();
    return { judge.exitStatus() == QProcess::NormalExit && judge.exitCode() == 0 && said.isEmpty(),
        said.toStdString() };
}

Verdict djpeg_reads(const QString& path)
{
    return judge_reads(QStringLiteral(DOTART_DJPEG), { "-outfile", "/dev/null", path });
}

Verdict gif2rgb_reads(const QString& path)
{
    return judge_reads(QStringLiteral(DOTART_GIF2RGB), { "-o", "/dev/null", path });
}

// Our verdict, with the reason as a user reads it.
Verdict we_read(const QByteArray& bytes)
{
    const Result<Picture> read = decode_picture(
        { reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()) });
    if (read)
        return { true, {} };
    return { false, messages::reason(read.error()) };
}

// libtiff's tiff2rgba: its warnings (an unknown tag) are no verdict, as
// they are none for our reader; only its exit status counts.
Verdict tiff2rgba_reads(const QString& path)
{
    // tiff2rgba seeks in what it writes, so it gets a file of its own.
    static const QTemporaryDir scratch;
    QProcess judge;
    judge.start(QStringLiteral(DOTART_TIFF2RGBA), { path, scratch.filePath("judged.tif") });
    judge.waitForFinished(60000);
    return { judge.exitStatus() == QProcess::NormalExit && judge.exitCode() == 0,
        QString::fromUtf8(judge.readAllStandardError()).toStdString() };
}

Verdict dwebp_reads(const QString& path)
{
    return judge_reads(QStringLiteral(DOTART_DWEBP), { "-quiet", path, "-o", "/dev/null" });
}

unsigned seed()
{
    const QByteArray chosen = qgetenv("DOTART_MUTATION_SEED");
    return chosen.isEmpty() ? 20261215u : chosen.toUInt();
}

// 300 mutants of `original`, one to four bit flips each in bytes `start`
// to `end` - 1: a mutant we convert must be read by `judge` (given the
// mutant's file) without a word, and one we refuse must say why in Japanese
// and, having all its bytes, must not be called cut short.
void judge_mutants(const QByteArray& original, qsizetype start, qsizetype end,
    const QString& file_name, const std::function<Verdict(const QString&)>& judge)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(file_name);
    write_bytes(path, original);
    ASSERT_TRUE(we_read(original).converted);
    ASSERT_TRUE(judge(path).converted) << judge(path).detail;
    std::mt19937 random(seed());
    std::uniform_int_distribution<qsizetype> where(start, end - 1);
    std::uniform_int_distribution<int> bit(0, 7), flips(1, 4);
    int converted = 0, refused = 0;
    for (int m = 0; m < 300; ++m) {
        QByteArray mutant = original;
        const int count = flips(random);
        for (int f = 0; f < count; ++f)
            mutant[where(random)] ^= char(1 << bit(random));
        write_bytes(path, mutant);
        const Verdict ours = we_read(mutant);
        if (ours.converted) {
            ++converted;
            const Verdict theirs = judge(path);
            EXPECT_TRUE(theirs.converted)
                << file_name.toStdString() << " mutant " << m << " (seed " << seed()
                << ") converted, but the judge said: " << theirs.detail;
        } else {
            ++refused;
            const QString reason = QString::fromStdString(ours.detail);
            EXPECT_TRUE(told_in_japanese(reason)) << ours.detail;
            EXPECT_FALSE(reason.contains(QStringLiteral("途中で切れて"))) << ours.detail;
        }
    }
    // Both kinds occur, or the test judges nothing.
    EXPECT_GT(converted, 0);
    EXPECT_GT(refused, 0);
}

TEST(OutsideJudge, JpegMutantsConvertOnlyWhereDjpegIsSilent)
{
    QFile file(kPhoto);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "gdk-pixbuf-tests is not installed";
    const QByteArray photo = file.readAll();
    const qsizetype start = first_scan_data(photo);
    ASSERT_GT(start, 0);
    // Flips stay clear of the last two bytes, the end marker: a file that
    // lost only that still has all its pixels and converts on purpose,
    // while djpeg mentions it.
    judge_mutants(photo, start, photo.size() - 2, "mutant.jpg", djpeg_reads);
}

// Where the first image's LZW data of a GIF starts and ends: past the
// screen, the colour tables, the extensions and the image descriptor.
std::pair<qsizetype, qsizetype> first_image_data(const QByteArray& gif)
{
    const auto byte = [&gif](qsizetype at) { return qsizetype(std::uint8_t(gif[at])); };
    const auto table = [](qsizetype flags) { return (flags & 0x80) ? 3 * (2 << (flags & 7)) : 0; };
    const auto skip_blocks = [&](qsizetype at) {
        while (at < gif.size() && byte(at) != 0)
            at += 1 + byte(at);
        return at + 1;
    };
    qsizetype at = 13 + table(byte(10));
    while (at < gif.size() && byte(at) == 0x21)
        at = skip_blocks(at + 2);
    if (at + 10 > gif.size() || byte(at) != 0x2C)
        return { -1, -1 };
    at += 10 + table(byte(at + 9));
    const qsizetype start = at + 1; // past the LZW code size
    return { start, skip_blocks(start) };
}

// The same judgement for GIF, by giflib's gif2rgb: mutations inside the
// first image's data of an animation that gdk-pixbuf ships.
TEST(OutsideJudge, GifMutantsConvertOnlyWhereGif2rgbIsSilent)
{
    QFile file(QStringLiteral("/usr/libexec/installed-tests/gdk-pixbuf/circular-table.gif"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "gdk-pixbuf-tests is not installed";
    const QByteArray gif = file.readAll();
    const auto [start, end] = first_image_data(gif);
    ASSERT_GT(start, 0);
    ASSERT_GT(end, start + 100);
    judge_mutants(gif, start, end - 1, "mutant.gif", gif2rgb_reads);
}

// gdk-pixbuf's copy of the GIF test suite gives, for each file, the
// pixels of every frame as RGBA, or no frames for a file that must not be
// shown at all. Our first frame must be its first, pixel for pixel, and a
// file without frames must fail; but for the files below, where we differ
// on purpose (docs/robustness.md says why).
// A camera photograph from gdk-pixbuf's tests, as cwebp encodes it
// losslessly (lossy VP8 data has no redundancy to break: every mutant
// decodes, in both readers), then mutated: dwebp judges each mutant we
// convert.
TEST(OutsideJudge, WebpMutantsConvertOnlyWhereDwebpIsSilent)
{
    QTemporaryDir dir;
    const QString webp = dir.filePath("photo.webp");
    QProcess cwebp;
    cwebp.start(QStringLiteral(DOTART_CWEBP),
        { "-quiet", "-lossless",
            QStringLiteral("/usr/libexec/installed-tests/gdk-pixbuf/test-images/reftests/cat.jpg"),
            "-o", webp });
    ASSERT_TRUE(cwebp.waitForFinished(60000) && cwebp.exitCode() == 0);
    const QByteArray original = read_bytes(webp);
    // Past the RIFF, VP8 and frame headers, so that most mutants reach the data.
    judge_mutants(original, 64, original.size(), QStringLiteral("mutant.webp"), dwebp_reads);
}

TEST(OutsideJudge, GifTestSuiteFirstFrames)
{
    const std::map<QString, const char*> differ_on_purpose = {
        // A frame that reaches outside the screen is refused: what would
        // be shown is not the whole picture the file holds.
        { "image-outside-bg.conf", "refused" },
        { "image-overlap-bg.conf", "refused" },
        // giflib 5.2 (and its gif2rgb) refuses an LZW stream that goes on
        // with a full table and no clear code.
        { "max-codes.conf", "refused" },
        // A frame of no pixels, or no image at all, leaves nothing to
        // convert (the suite shows a transparent screen).
        { "no-data.conf", "refused" },
        { "image-zero-height.conf", "refused" },
        { "image-zero-width.conf", "refused" },
        { "image-zero-size.conf", "refused" },
        // The suite's first frame is several images without delay drawn
        // over each other; we read the first image alone.
        { "high-color.conf", "first image" },
        { "images-combine.conf", "first image" },
        { "images-overlap.conf", "first image" },
        { "dispose-restore-previous.conf", "first image" },
    };
    const QDir suite(
        QStringLiteral("/usr/libexec/installed-tests/gdk-pixbuf/test-images/gif-test-suite"));
    const QStringList configs = suite.entryList({ "*.conf" }, QDir::Files, QDir::Name);
    ASSERT_GT(configs.size(), 50) << "gdk-pixbuf-tests is not installed";
    int shown = 0, refused = 0;
    for (const QString& name : configs) {
        QMap<QString, QString> config;
        QString section;
        for (const QByteArray& raw : read_bytes(suite.filePath(name)).split('\n')) {
            const QString line = QString::fromUtf8(raw).trimmed();
            if (line.startsWith('['))
                section = line;
            else if (line.contains('='))
                config[section + line.section('=', 0, 0).trimmed()]
                    = line.section('=', 1).trimmed();
        }
        const QByteArray gif = read_bytes(suite.filePath(config["[config]input"]));
        const QStringList frames = config["[config]frames"].split(',', Qt::SkipEmptyParts);
        std::optional<Picture> ours;
        std::string reason;
        try {
            ours = decode_bytes(gif);
        } catch (const std::exception& e) {
            reason = e.what();
        }
        if (const auto known = differ_on_purpose.find(name); known != differ_on_purpose.end()) {
            // Still neither a crash nor a success where we said we refuse.
            EXPECT_EQ(!ours, std::string(known->second) == "refused") << name.toStdString();
            continue;
        }
        if (frames.isEmpty()) {
            ++refused;
            EXPECT_FALSE(ours) << name.toStdString() << " has no frame to show, but converted";
            continue;
        }
        ++shown;
        if (!ours) {
            ADD_FAILURE() << name.toStdString() << " has a frame to show, but: " << reason;
            continue;
        }
        const QByteArray expected
            = read_bytes(suite.filePath(config["[" + frames.front().trimmed() + "]pixels"]));
        QByteArray got;
        const int n = ours->channels();
        for (int y = 0; y < ours->height(); ++y) {
            const std::uint8_t* p = ours->row(y);
            for (int x = 0; x < ours->width(); ++x, p += n) {
                got += char(p[0]);
                got += char(n >= 3 ? p[1] : p[0]);
                got += char(n >= 3 ? p[2] : p[0]);
                got += char(n == 4 ? p[3] : n == 2 ? p[1] : 255);
            }
        }
        EXPECT_EQ(ours->width(), config["[config]width"].toInt()) << name.toStdString();
        EXPECT_TRUE(got == expected) << name.toStdString() << ": the first frame differs";
    }
    EXPECT_GT(shown, 0);
    EXPECT_GT(refused, 0);
}

// Every picture in gdk-pixbuf's installed tests, judged by another decoder
// of its format: djpeg for JPEG, giflib's gif2rgb for GIF, pngcheck for
// PNG. What converts must be read by the judge without a word, but for the
// files listed, where the judge is stricter than the picture needs
// (docs/robustness.md says why for each, and for those we refuse while the
// judge does not).
TEST(OutsideJudge, GdkPixbufPicturesConvertOnlyWhereTheJudgeIsSilent)
{
    const std::map<QString, const char*> judge_stricter = {
        // A background colour index outside the map: we never paint the
        // background, so the picture does not depend on it.
        { "invalid-background.gif", "background" },
    };
    QDirIterator it(QStringLiteral("/usr/libexec/installed-tests/gdk-pixbuf"), QDir::Files,
        QDirIterator::Subdirectories);
    int judged = 0, converted = 0;
    while (it.hasNext()) {
        const QString path = it.next();
        const QByteArray bytes = read_bytes(path);
        std::function<Verdict(const QString&)> judge;
        if (bytes.startsWith("\xFF\xD8\xFF"))
            judge = djpeg_reads;
        else if (bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a"))
            judge = gif2rgb_reads;
        else if (bytes.startsWith("\x89PNG\r\n\x1A\n"))
            judge = [](const QString& file) {
                return judge_reads(QStringLiteral(DOTART_PNGCHECK), { "-q", file });
            };
        else if (bytes.startsWith(QByteArray("II*\0", 4))
            || bytes.startsWith(QByteArray("MM\0*", 4)))
            judge = tiff2rgba_reads;
        else
            continue;
        ++judged;
        if (!we_read(bytes).converted)
            continue;
        ++converted;
        if (judge_stricter.count(QFileInfo(path).fileName()))
            continue;
        const Verdict theirs = judge(path);
        EXPECT_TRUE(theirs.converted)
            << path.toStdString() << " converted, but its judge said: " << theirs.detail;
    }
    EXPECT_GT(judged, 100);
    EXPECT_GT(converted, 50);
}

} // namespace
