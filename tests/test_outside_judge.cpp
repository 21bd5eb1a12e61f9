// Damaged pictures judged by a decoder we did not write. A photograph that
// Debian ships is mutated at random after its header; a mutant may convert
// only if djpeg reads it without a word, since anything djpeg warns about
// comes out of any decoder with made-up pixels. The seed is fixed, so a
// failure replays; DOTART_MUTATION_SEED runs another set (the fuzz stage
// does, with a new seed each time).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <vector>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "io/decode.h"
#include "kernels/orient.h"
#include "library_support.h"
#include "pillow_support.h"
#include "png_chunk_edits.h"
#include "test_support.h"
#include "tiff_edits.h"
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

// `original` with one to `most` bits flipped at random in bytes `start` to
// `end` - 1.
QByteArray mutant_of(
    QByteArray original, qsizetype start, qsizetype end, int most, std::mt19937& random)
{
    std::uniform_int_distribution<qsizetype> where(start, end - 1);
    std::uniform_int_distribution<int> bit(0, 7), flips(1, most);
    for (int f = flips(random); f > 0; --f)
        original[where(random)] ^= char(1 << bit(random));
    return original;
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
    int converted = 0, refused = 0;
    for (int m = 0; m < 300; ++m) {
        const QByteArray mutant = mutant_of(original, start, end, 4, random);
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

// pngcheck's verdict: with -q it says nothing of a file it finds right.
// Its words lose the file's name, which is the mutant's temporary one.
Verdict pngcheck_reads(const QString& path)
{
    Verdict verdict = judge_reads(QStringLiteral(DOTART_PNGCHECK), { "-q", path });
    verdict.detail = QString::fromStdString(verdict.detail)
                         .section('\n', 0, 0)
                         .remove(path + "  ")
                         .toStdString();
    return verdict;
}

// The PNGs nobody here made, up to `most_bytes` each: gdk-pixbuf's test
// pictures, Pillow's and libpng's (`pillow_folders`, in the outside
// pictures), and those of them both judges read.
QStringList outside_pngs(const QStringList& pillow_folders, qint64 most_bytes)
{
    QStringList paths;
    const auto add = [&](const QString& folder, QDirIterator::IteratorFlags flags) {
        QDirIterator it(folder, { "*.png" }, QDir::Files, flags);
        while (it.hasNext()) {
            const QString path = it.next();
            if (QFileInfo(path).size() <= most_bytes
                && read_bytes(path).startsWith("\x89PNG\r\n\x1A\n"))
                paths << path;
        }
    };
    add(QStringLiteral("/usr/libexec/installed-tests/gdk-pixbuf"), QDirIterator::Subdirectories);
    for (const QString& folder : pillow_folders)
        add(outside_pictures(folder), QDirIterator::NoIteratorFlags);
    paths.sort();
    return paths;
}

// `original` with one to four bits flipped after the signature; in every
// other mutant the CRCs are then made right again, so that the flips reach
// the checks behind them (a length flipped makes the chunks that follow
// something else).
QByteArray png_mutant_of(const QByteArray& original, std::mt19937& random)
{
    const QByteArray flipped = mutant_of(original, 8, original.size(), 4, random);
    if (std::uniform_int_distribution<int>(0, 1)(random) == 0)
        return flipped;
    // The chunks made again are as long as those read; what follows the
    // last whole one stays as it was.
    const QByteArray rebuilt = png_of_chunks(png_chunks_of(flipped));
    return rebuilt + flipped.mid(rebuilt.size());
}

// How the two judges and we took one mutant.
struct PngJudgement {
    bool ours = false;
    std::string reason; // ours, as the user reads it, when refused
    std::vector<std::string> warnings; // what our reader passed over
    Verdict pngcheck;
    const PillowReading* pillow = nullptr;
};

// What a format's mutants came to: printed, with every case where we and a
// judge part, and where the judges part with each other.
struct PngTally {
    int alike = 0, refused_alike = 0, judges_part = 0;
    void tell(const char* format, int mutants) const
    {
        std::cout << format << ": " << mutants << " mutants (seed " << seed() << "), " << alike
                  << " read alike, " << refused_alike << " refused alike, " << judges_part
                  << " where pngcheck and Pillow disagree\n";
    }
};

std::string words_of(const PngJudgement& judged)
{
    std::string words
        = "pngcheck: " + (judged.pngcheck.converted ? "reads" : judged.pngcheck.detail)
        + "; Pillow: " + (judged.pillow->read ? "reads" : judged.pillow->words);
    for (const std::string& warning : judged.warnings)
        words += "; we passed over " + warning;
    return words;
}

// The rules every mutant keeps. What we convert, Pillow reads with our
// pixels (`same_as_pillow`) and pngcheck reads; or else a judge refuses
// what we convert, which is listed: pngcheck alone, stricter than a
// picture needs about an ancillary chunk (a cHRM out of range, a chunk
// name no one knows), while Pillow reads our pixels; or either, with our
// pixels the original's own (`as_original`), where the damage lay outside
// them (an ancillary chunk's CRC, which Pillow checks and libpng passes
// over). What we refuse is
// told in Japanese, in a line of under 300 characters; what we refuse and
// both judges read is listed with our reason.
void keep_png_rules(const std::string& name, const PngJudgement& judged, bool same_as_pillow,
    bool as_original, PngTally& tally)
{
    const bool pillow = judged.pillow->read, pngcheck = judged.pngcheck.converted;
    tally.judges_part += pillow != pngcheck;
    if (!judged.ours) {
        const QString reason = QString::fromStdString(judged.reason);
        EXPECT_TRUE(told_in_japanese(reason)) << name << ": " << judged.reason;
        EXPECT_LT(("変換失敗: mutant.png -> " + judged.reason).size(), 300u) << name;
        if (pillow && pngcheck)
            std::cout << "  refused what both judges read: " << name << ": " << judged.reason
                      << "\n";
        tally.refused_alike += !pillow && !pngcheck;
        return;
    }
    if (pillow) {
        EXPECT_TRUE(same_as_pillow) << name << " converted, but Pillow reads other pixels";
    }
    if (pillow && pngcheck) {
        tally.alike += same_as_pillow;
        return;
    }
    if (!as_original && !(pillow && same_as_pillow)) {
        ADD_FAILURE() << name << " converted, pixels not the original's: " << words_of(judged);
        return;
    }
    std::cout << "  converted what a judge refuses, "
              << (as_original ? "pixels the original's: " : "pixels as Pillow reads them: ") << name
              << ": " << words_of(judged) << "\n";
}

// Our reading of a file, what the reader passed over, or the reason.
std::optional<Picture> ours_with_warnings(
    const QByteArray& bytes, std::vector<std::string>& warnings, std::string& reason)
{
    try {
        return decode_file_bytes(byte_span(bytes), 1, {}, kMaxPicturePixels, &warnings).picture;
    } catch (const Failure& failure) {
        reason = messages::reason(failure.error());
        return std::nullopt;
    }
}

bool same_picture(const Picture& a, const Picture& b)
{
    if (a.width() != b.width() || a.height() != b.height() || a.channels() != b.channels())
        return false;
    for (int y = 0; y < a.height(); ++y) {
        if (std::memcmp(a.row(y), b.row(y), std::size_t(a.width()) * std::size_t(a.channels())))
            return false;
    }
    return true;
}

// 300 mutants (png_mutant_of) of originals picked with the run's seed,
// written into `dir` as 0.png to 299.png; `from` gets each one's original.
QStringList png_mutants(
    const QList<QByteArray>& originals, const QTemporaryDir& dir, std::vector<qsizetype>& from)
{
    std::mt19937 random(seed());
    std::uniform_int_distribution<qsizetype> pick(0, originals.size() - 1);
    QStringList paths;
    for (int m = 0; m < 300; ++m) {
        from.push_back(pick(random));
        paths << dir.filePath(QStringLiteral("%1.png").arg(m));
        write_bytes(paths.back(), png_mutant_of(originals[from.back()], random));
    }
    return paths;
}

// 300 mutants of PNGs nobody here made (gdk-pixbuf's, Pillow's, libpng's),
// each judged by pngcheck and by Pillow, as keep_png_rules says.
TEST(OutsideJudge, PngMutantsConvertOnlyWherePngcheckAndPillowRead)
{
    DOTART_REQUIRE_OUTSIDE_PICTURES("libpng/pngsuite");
    const QStringList candidates = outside_pngs(
        { ".", "libpng/pngsuite", "libpng/testpngs", "libpng/testpngs/crashers" }, 32 * 1024);
    const std::vector<PillowReading> theirs = pillow_reads(candidates);
    // The originals: what we, pngcheck and Pillow all read alike.
    QList<QByteArray> originals;
    QStringList names;
    std::vector<Picture> original_pixels;
    // Each original as it reads without its tRNS, where it has one.
    std::vector<Picture> without_trns;
    for (qsizetype n = 0; n < candidates.size(); ++n) {
        const QByteArray bytes = read_bytes(candidates[n]);
        std::vector<std::string> warnings;
        std::string reason;
        const std::optional<Picture> ours = ours_with_warnings(bytes, warnings, reason);
        if (ours && warnings.empty() && theirs[std::size_t(n)].read
            && first_difference(*ours, theirs[std::size_t(n)]).empty()
            && pngcheck_reads(candidates[n]).converted) {
            originals << bytes;
            names << candidates[n];
            original_pixels.push_back(*ours);
            std::vector<PngChunkEdit> opaque = png_chunks_of(bytes);
            const std::size_t trns = png_chunk_index(opaque, "tRNS");
            if (trns < opaque.size())
                opaque.erase(opaque.begin() + std::ptrdiff_t(trns));
            without_trns.push_back(decode_bytes(png_of_chunks(opaque)));
        }
    }
    ASSERT_GT(originals.size(), 100) << "gdk-pixbuf-tests is not installed";

    QTemporaryDir dir;
    std::vector<qsizetype> from;
    const QStringList paths = png_mutants(originals, dir, from);
    const std::vector<PillowReading> pillow = pillow_reads(paths);
    PngTally tally;
    for (int m = 0; m < 300; ++m) {
        const std::string name = "mutant " + std::to_string(m) + " of "
            + QFileInfo(names[from[std::size_t(m)]]).fileName().toStdString() + " (seed "
            + std::to_string(seed()) + ")";
        PngJudgement judged;
        judged.pngcheck = pngcheck_reads(paths[m]);
        judged.pillow = &pillow[std::size_t(m)];
        const std::optional<Picture> ours
            = ours_with_warnings(read_bytes(paths[m]), judged.warnings, judged.reason);
        judged.ours = bool(ours);
        // A flip in tRNS's name makes it a chunk no reader knows, and the
        // picture the original's without it.
        const std::size_t original = std::size_t(from[std::size_t(m)]);
        const std::vector<PngChunkEdit> chunks = png_chunks_of(read_bytes(paths[m]));
        const bool as_original = ours
            && (same_picture(*ours, original_pixels[original])
                || (png_chunk_index(chunks, "tRNS") == chunks.size()
                    && same_picture(*ours, without_trns[original])));
        keep_png_rules(name, judged,
            ours && judged.pillow->read && first_difference(*ours, *judged.pillow).empty(),
            as_original, tally);
    }
    tally.tell("PNG", 300);
    EXPECT_GT(tally.alike, 0);
    EXPECT_GT(tally.refused_alike, 0);
}

// The same for APNGs: Pillow's (every frame, as its "frames" reading
// draws them) mutated, pngcheck and Pillow judging each; we read the
// mutant as an animation, every frame and delay as Pillow's.
TEST(OutsideJudge, ApngMutantsConvertOnlyWherePngcheckAndPillowRead)
{
    DOTART_REQUIRE_OUTSIDE_PICTURES("apng");
    QStringList candidates;
    for (const QString& name :
        QDir(outside_pictures("apng")).entryList({ "*.png" }, QDir::Files, QDir::Name))
        candidates << outside_pictures("apng/" + name);
    const std::vector<PillowReading> theirs = pillow_reads(candidates, "frames");
    // Pillow's delays are exact where ours are whole milliseconds, rounded
    // down.
    const auto same_frames = [](const Animation& ours, const PillowReading& judged) {
        if (!judged.read || ours.frames.size() != judged.delays_ms.size())
            return false;
        const qsizetype frame_bytes = qsizetype(judged.width) * judged.height * 4;
        for (std::size_t f = 0; f < ours.frames.size(); ++f) {
            // A still (its acTL lost) has no delay to compare: Pillow takes
            // an fcTL's all the same.
            if (ours.frames.size() > 1 && std::abs(ours.delays_ms[f] - judged.delays_ms[f]) > 1)
                return false;
            PillowReading frame = judged;
            frame.rgba = judged.rgba.mid(qsizetype(f) * frame_bytes, frame_bytes);
            if (!first_difference(ours.frames[f], frame).empty())
                return false;
        }
        return true;
    };
    const auto same_animation = [](const Animation& a, const Animation& b) {
        if (a.frames.size() != b.frames.size() || a.delays_ms != b.delays_ms)
            return false;
        for (std::size_t f = 0; f < a.frames.size(); ++f) {
            if (!same_picture(a.frames[f], b.frames[f]))
                return false;
        }
        return true;
    };
    QList<QByteArray> originals;
    QStringList names;
    std::vector<Animation> original_frames;
    std::vector<Picture> default_images;
    for (qsizetype n = 0; n < candidates.size(); ++n) {
        const QByteArray bytes = read_bytes(candidates[n]);
        const Result<Animation> ours = decode_animation(byte_span(bytes));
        // Only where the default image is the first frame: one that is not
        // is read by both judges, never by an animation's reader, and a
        // mutant damaged there and in a frame would be judged by nobody.
        const std::vector<PngChunkEdit> chunks = png_chunks_of(bytes);
        if (png_chunk_index(chunks, "fcTL") > png_chunk_index(chunks, "IDAT"))
            continue;
        if (ours && ours->frames.size() > 1 && same_frames(*ours, theirs[std::size_t(n)])
            && pngcheck_reads(candidates[n]).converted) {
            originals << bytes;
            names << candidates[n];
            original_frames.push_back(*ours);
            default_images.push_back(decode_bytes(bytes));
        }
    }
    ASSERT_GE(originals.size(), 5);

    QTemporaryDir dir;
    std::vector<qsizetype> from;
    const QStringList paths = png_mutants(originals, dir, from);
    const std::vector<PillowReading> pillow = pillow_reads(paths, "frames");
    PngTally tally;
    for (int m = 0; m < 300; ++m) {
        const std::string name = "APNG mutant " + std::to_string(m) + " of "
            + QFileInfo(names[from[std::size_t(m)]]).fileName().toStdString() + " (seed "
            + std::to_string(seed()) + ")";
        PngJudgement judged;
        judged.pngcheck = pngcheck_reads(paths[m]);
        judged.pillow = &pillow[std::size_t(m)];
        const Result<Animation> ours = decode_animation(byte_span(read_bytes(paths[m])));
        judged.ours = bool(ours);
        if (!ours)
            judged.reason = messages::reason(ours.error());
        // A mutant whose acTL is lost is a still PNG: its default image.
        const std::size_t original = std::size_t(from[std::size_t(m)]);
        const bool as_original = ours
            && (same_animation(*ours, original_frames[original])
                || (ours->frames.size() == 1
                    && same_picture(ours->frames.front(), default_images[original])));
        keep_png_rules(
            name, judged, ours && same_frames(*ours, *judged.pillow), as_original, tally);
    }
    tally.tell("APNG", 300);
    EXPECT_GT(tally.alike, 0);
    EXPECT_GT(tally.refused_alike, 0);
}

// gdk-pixbuf's copy of the GIF test suite gives, for each file, the
// pixels of every frame as RGBA, or no frames for a file that must not be
// shown at all. Our first frame must be its first, pixel for pixel, and a
// file without frames must fail; but for the files below, where we differ
// on purpose (docs/robustness.md says why).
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

void put16(QByteArray& bytes, qsizetype at, std::uint32_t value)
{
    bytes[at] = char(value & 0xFF);
    bytes[at + 1] = char(value >> 8 & 0xFF);
}

void put32(QByteArray& bytes, qsizetype at, std::uint32_t value)
{
    put16(bytes, at, value & 0xFFFF);
    put16(bytes, at + 2, value >> 16);
}

// One BMP, as its header fields say: `masks` go into a version 4 header or
// after a plain one; `table` holds the colour table's bytes, `pixels` the
// rows (or runs) as stored.
struct BmpKind {
    const char* name;
    int header_size, width, height, bits, compression;
    std::vector<std::uint32_t> masks;
};

QByteArray bmp_file(const BmpKind& kind, const QByteArray& table, const QByteArray& pixels)
{
    QByteArray file(14 + kind.header_size, '\0');
    const bool in_header = kind.header_size >= 108;
    const QByteArray masks(in_header ? 0 : qsizetype(kind.masks.size()) * 4, '\0');
    file[0] = 'B', file[1] = 'M';
    const qsizetype pixels_at = file.size() + masks.size() + table.size();
    put32(file, 2, std::uint32_t(pixels_at + pixels.size()));
    put32(file, 10, std::uint32_t(pixels_at));
    put32(file, 14, std::uint32_t(kind.header_size));
    if (kind.header_size == 12) {
        put16(file, 18, std::uint32_t(kind.width));
        put16(file, 20, std::uint32_t(kind.height));
        put16(file, 22, 1);
        put16(file, 24, std::uint32_t(kind.bits));
        return file + table + pixels;
    }
    put32(file, 18, std::uint32_t(kind.width));
    put32(file, 22, std::uint32_t(kind.height));
    put16(file, 26, 1);
    put16(file, 28, std::uint32_t(kind.bits));
    put32(file, 30, std::uint32_t(kind.compression));
    put32(file, 34, std::uint32_t(pixels.size()));
    put32(file, 46, std::uint32_t(table.size() / 4));
    QByteArray after = masks;
    for (std::size_t i = 0; i < kind.masks.size(); ++i)
        put32(in_header ? file : after, in_header ? 54 + qsizetype(i) * 4 : qsizetype(i) * 4,
            kind.masks[i]);
    return file + after + table + pixels;
}

// Random rows of `kind` (padded to four bytes), or run-length data that
// mixes runs and literal stretches; a colour table of `colours` entries.
QByteArray bmp_of(const BmpKind& kind, int colours, std::mt19937& random)
{
    std::uniform_int_distribution<int> byte(0, 255);
    const int entry = kind.header_size == 12 ? 3 : 4;
    QByteArray table;
    for (int i = 0; i < colours * entry; ++i)
        table += char(byte(random));
    const int rows = std::abs(kind.height);
    QByteArray pixels;
    if (kind.compression == 1 || kind.compression == 2) {
        const bool four = kind.compression == 2;
        std::uniform_int_distribution<int> index(0, colours - 1), length(1, 9);
        for (int y = 0; y < rows; ++y) {
            for (int x = 0; x < kind.width;) {
                const int count = std::min(length(random), kind.width - x);
                // (Pillow 9.4, the judge, misreads a jump and a 4-bit literal
                // stretch of odd length: neither is made here.)
                if (count >= 3 && (!four || count % 2 == 0) && byte(random) % 2) { // literal
                    pixels += char(0), pixels += char(count);
                    const int stored = four ? (count + 1) / 2 : count;
                    for (int i = 0; i < stored; ++i)
                        pixels += char(four ? index(random) << 4 | index(random) : index(random));
                    if (stored % 2)
                        pixels += char(0);
                } else {
                    pixels += char(count);
                    pixels += char(four ? index(random) << 4 | index(random) : index(random));
                }
                x += count;
            }
            pixels += char(0), pixels += char(y + 1 == rows ? 1 : 0);
        }
        return bmp_file(kind, table, pixels);
    }
    const qsizetype row_bytes = (qsizetype(kind.width) * kind.bits + 31) / 32 * 4;
    for (int y = 0; y < rows; ++y) {
        for (qsizetype i = 0; i < row_bytes; ++i) {
            // Colour numbers stay inside the table.
            const int value = byte(random);
            pixels += char(kind.bits == 8 ? value % colours
                    : kind.bits == 4      ? (value % colours) << 4 | (value >> 4) % colours
                                          : value);
        }
    }
    return bmp_file(kind, table, pixels);
}

std::vector<std::pair<QString, QByteArray>> made_bmps()
{
    std::mt19937 random(7);
    const BmpKind kinds[] = {
        { "24-top-down", 40, 5, -3, 24, 0, {} },
        { "16-555", 40, 7, 4, 16, 0, {} },
        { "16-565-fields", 40, 6, 5, 16, 3, { 0xF800, 0x07E0, 0x001F } },
        { "32-alpha-fields-v4", 108, 5, 4, 32, 3, { 0xFF0000, 0xFF00, 0xFF, 0xFF000000 } },
        { "8-os2", 12, 9, 4, 8, 0, {} },
        { "4-odd-width", 40, 9, 5, 4, 0, {} },
        { "8-runs", 40, 40, 12, 8, 1, {} },
        { "4-runs", 40, 41, 12, 4, 2, {} },
    };
    std::vector<std::pair<QString, QByteArray>> made;
    for (const BmpKind& kind : kinds)
        made.emplace_back(QString::fromUtf8(kind.name) + ".bmp",
            bmp_of(kind,
                kind.bits == 4       ? 16
                    : kind.bits == 8 ? 200
                                     : 0,
                random));
    return made;
}

// A GIF's logical screen is a canvas its frames are drawn on, not pixels
// the file must hold: gdk-pixbuf's animation on a screen raised to
// 5000 x 5000 (2 KB for 25 megapixels) is read as giflib's gif2rgb reads
// it, its frames where they were and the rest of the screen clear.
TEST(OutsideJudge, GifScreenLargerThanItsFramesIsACanvas)
{
    const QByteArray original
        = read_bytes(QStringLiteral("/usr/libexec/installed-tests/gdk-pixbuf/test-animation.gif"));
    ASSERT_GT(original.size(), 1000) << "gdk-pixbuf-tests is not installed";
    QByteArray raised = original;
    for (const int at : { 6, 8 })
        raised[at] = char(5000 & 0xFF), raised[at + 1] = char(5000 >> 8);
    QTemporaryDir dir;
    write_bytes(dir.filePath("raised.gif"), raised);
    const Verdict giflib = gif2rgb_reads(dir.filePath("raised.gif"));
    ASSERT_TRUE(giflib.converted) << giflib.detail;

    const Picture small = decode_bytes(original);
    const Picture large = decode_bytes(raised);
    ASSERT_EQ(large.width(), 5000);
    ASSERT_EQ(large.height(), 5000);
    ASSERT_EQ(large.channels(), 4);
    const QByteArray drawn = rgba_of(small), canvas = rgba_of(large);
    for (int y = 0; y < 5000; y += y < small.height() ? 1 : 499) {
        for (int x = 0; x < 5000; x += x < small.width() ? 1 : 499) {
            const qsizetype at = (qsizetype(y) * 5000 + x) * 4;
            if (x < small.width() && y < small.height())
                EXPECT_EQ(canvas.mid(at, 4), drawn.mid((qsizetype(y) * small.width() + x) * 4, 4))
                    << x << "," << y;
            else
                EXPECT_EQ(canvas[at + 3], 0) << x << "," << y;
        }
    }
    const Result<Animation> frames = decode_animation(
        { reinterpret_cast<const std::uint8_t*>(raised.constData()), std::size_t(raised.size()) });
    ASSERT_TRUE(frames) << messages::reason(frames.error());
    EXPECT_EQ(frames->frames.size(),
        std::size_t(frame_count({ reinterpret_cast<const std::uint8_t*>(original.constData()),
            std::size_t(original.size()) })));
}

// Pillow, a decoder we did not write, reads every PNG and BMP we read with
// the same pixels (within one level): every kind of PNG and BMP Pillow
// writes, BMPs of the kinds it does not (bit fields, runs, the OS/2
// header), and every PNG and BMP of gdk-pixbuf's tests (by its reference
// picture where Pillow cannot read one). What we read and
// it refuses fails; what it reads and we refuse is named in the output (we
// are stricter about damage on purpose).
TEST(OutsideJudge, PngAndBmpReadAsPillowReadsThem)
{
    QTemporaryDir dir;
    QProcess make;
    make.start(QStringLiteral(DOTART_DEBIAN_PYTHON),
        { QStringLiteral(DOTART_PILLOW_JUDGE), "make", dir.path() });
    ASSERT_TRUE(make.waitForFinished(60000) && make.exitCode() == 0)
        << "python3-pil is not installed: " << make.readAllStandardError().toStdString();
    QStringList made = QDir(dir.path()).entryList(QDir::Files, QDir::Name);
    ASSERT_GE(made.size(), 18);
    for (const auto& [name, bytes] : made_bmps()) {
        write_bytes(dir.filePath(name), bytes);
        made << name;
    }
    QStringList paths;
    for (const QString& name : made)
        paths << dir.filePath(name);
    QDirIterator it(QStringLiteral("/usr/libexec/installed-tests/gdk-pixbuf"), QDir::Files,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QByteArray head = read_bytes(path).left(8);
        if (head.startsWith("\x89PNG\r\n\x1A\n") || head.startsWith("BM"))
            paths << path;
    }
    ASSERT_GT(paths.size(), made.size() + 10) << "gdk-pixbuf-tests is not installed";

    // gdk-pixbuf's reference tests come with the picture each must give
    // (NAME.ref.png), which judges a file of a kind Pillow does not read.
    QStringList references;
    for (const QString& path : paths)
        references << path + ".ref.png";
    const std::vector<PillowReading> theirs = pillow_reads(paths);
    const std::vector<PillowReading> referenced = pillow_reads(references);
    int agreed = 0, stricter = 0;
    for (qsizetype n = 0; n < paths.size(); ++n) {
        const std::string path = paths[n].toStdString();
        const bool ours_made = n < made.size();
        const PillowReading& judged
            = theirs[std::size_t(n)].read || !referenced[std::size_t(n)].read
            ? theirs[std::size_t(n)]
            : referenced[std::size_t(n)];
        std::optional<Picture> ours;
        std::string reason;
        try {
            ours = decode_bytes(read_bytes(paths[n]));
        } catch (const std::exception& e) {
            reason = e.what();
        }
        if (ours_made) {
            EXPECT_TRUE(ours && judged.read) << path << ": " << reason << judged.words;
        }
        if (ours && !judged.read) {
            ADD_FAILURE() << path << " converted, but Pillow said: " << judged.words;
        } else if (ours) {
            const std::string difference = first_difference(*ours, judged);
            EXPECT_EQ(difference, "") << path;
            agreed += difference.empty();
        } else if (judged.read) {
            ++stricter;
            std::cout << "refused what Pillow reads: " << path << ": " << reason << "\n";
        }
    }
    std::cout << agreed << " of " << paths.size() << " pictures read alike, " << stricter
              << " refused that Pillow reads\n";
    EXPECT_GT(agreed, made.size());
}

// Whether 8-bit run-length data holds a jump before its end-of-bitmap code.
bool jumps_in_runs(const QByteArray& runs)
{
    for (qsizetype at = 0; at + 1 < runs.size();) {
        const int count = std::uint8_t(runs[at]), value = std::uint8_t(runs[at + 1]);
        at += 2;
        if (count > 0 || value == 0)
            continue;
        if (value == 1)
            return false;
        if (value == 2)
            return true;
        at += (value + 1) / 2 * 2;
    }
    return false;
}

// Mutants of a run-length BMP (runs, literal stretches and jumps, the
// data a lenient reader paints over): every mutant we convert, Pillow
// reads with the same pixels.
TEST(OutsideJudge, RunLengthBmpMutantsReadAsPillowReadsThem)
{
    std::mt19937 random(seed());
    const BmpKind kind { "runs", 40, 40, 12, 8, 1, {} };
    const QByteArray original = bmp_of(kind, 200, random);
    const qsizetype start = 14 + 40 + 200 * 4;
    QTemporaryDir dir;
    QStringList paths;
    std::vector<std::optional<Picture>> ours;
    for (int m = 0; m < 300; ++m) {
        const QByteArray mutant = mutant_of(original, start, original.size(), 3, random);
        paths << dir.filePath(QStringLiteral("%1.bmp").arg(m));
        write_bytes(paths.back(), mutant);
        try {
            ours.emplace_back(decode_bytes(mutant));
        } catch (const std::exception&) {
            ours.emplace_back();
        }
    }
    const std::vector<PillowReading> theirs = pillow_reads(paths);
    int converted = 0, judged_alike = 0;
    for (int m = 0; m < 300; ++m) {
        if (!ours[std::size_t(m)])
            continue;
        ++converted;
        if (jumps_in_runs(read_bytes(paths[m]).mid(start)))
            continue; // Pillow 9.4 misreads a jump
        ++judged_alike;
        const PillowReading& judged = theirs[std::size_t(m)];
        ASSERT_TRUE(judged.read) << "mutant " << m << " (seed " << seed()
                                 << ") converted, but Pillow said: " << judged.words;
        EXPECT_EQ(first_difference(*ours[std::size_t(m)], judged), "")
            << "mutant " << m << " (seed " << seed() << ")";
    }
    std::cout << converted << " of 300 mutants converted, " << judged_alike
              << " of them judged by Pillow (seed " << seed() << ")\n";
    EXPECT_GT(judged_alike, 0);
    EXPECT_LT(converted, 300);
}

// Our reading of a file, or the reason a user is told.
std::optional<Picture> ours_of(const QByteArray& bytes, std::string* reason = nullptr)
{
    try {
        return decode_bytes(bytes);
    } catch (const std::exception& e) {
        if (reason)
            *reason = e.what();
        return std::nullopt;
    }
}

// The pictures the BMP suite's page shows for each of its files, any one
// of which is the file read right ("g/pal4rle.bmp": "pal4.png").
QMap<QString, QStringList> bmp_suite_pictures()
{
    const QString page = QString::fromUtf8(read_bytes(outside_pictures("bmp/html/bmpsuite.html")));
    const QRegularExpression file(QStringLiteral("<td[^>]*>([gqb]/[^<]+\\.bmp)</td>"));
    const QRegularExpression shown(QStringLiteral("<img src=\"([^\"/]+\\.png)\">"));
    QMap<QString, QStringList> pictures;
    for (const QString& row : page.split(QStringLiteral("<tr>"))) {
        const QRegularExpressionMatch named = file.match(row);
        if (!named.hasMatch())
            continue;
        for (auto it = shown.globalMatch(row); it.hasNext();)
            pictures[named.captured(1)] << outside_pictures("bmp/html/" + it.next().captured(1));
    }
    return pictures;
}

// The BMP suite Pillow's tests carry (good, questionable and bad files):
// every file we read shows what the suite's page shows for it, or, where
// the page shows nothing, what Pillow reads. What Pillow reads and we
// refuse is the damage we refuse on purpose, named here, and nothing else.
TEST(OutsideJudge, BmpSuiteReadAsItsPageShowsIt)
{
    DOTART_REQUIRE_OUTSIDE_PICTURES("bmp");
    const QMap<QString, QStringList> pictures = bmp_suite_pictures();
    ASSERT_GT(pictures.size(), 30);
    QStringList names, shown;
    for (const char* folder : { "g", "q", "b" }) {
        const QDir dir(outside_pictures(QStringLiteral("bmp/") + folder));
        for (const QString& name : dir.entryList({ "*.bmp" }, QDir::Files, QDir::Name)) {
            names << QStringLiteral("%1/%2").arg(folder, name);
            shown << pictures.value(names.back());
        }
    }
    QStringList paths;
    for (const QString& name : names)
        paths << outside_pictures("bmp/" + name);
    const std::vector<PillowReading> pillow = pillow_reads(paths);
    const std::vector<PillowReading> page = pillow_reads(shown);
    // An index past the colour table, and runs past the end of a row:
    // Pillow paints colours the file does not give.
    const QStringList refused_on_purpose = { "b/badrle.bmp", "b/pal8badindex.bmp" };
    QStringList refused;
    int by_page = 0, by_pillow = 0;
    for (qsizetype n = 0; n < names.size(); ++n) {
        const std::string name = names[n].toStdString();
        std::string reason;
        const std::optional<Picture> ours = ours_of(read_bytes(paths[n]), &reason);
        if (!ours) {
            if (pillow[std::size_t(n)].read)
                refused << names[n];
            EXPECT_TRUE(!pillow[std::size_t(n)].read || refused_on_purpose.contains(names[n]))
                << name << ": " << reason;
            continue;
        }
        const QStringList& right = pictures.value(names[n]);
        if (right.isEmpty()) {
            ASSERT_TRUE(pillow[std::size_t(n)].read)
                << name << ": read, but Pillow said " << pillow[std::size_t(n)].words;
            EXPECT_EQ(first_difference(*ours, pillow[std::size_t(n)]), "") << name;
            ++by_pillow;
            continue;
        }
        const qsizetype first = shown.indexOf(right.front());
        bool matched = false;
        for (qsizetype i = first; i < first + right.size(); ++i)
            matched = matched || first_difference(*ours, page[std::size_t(i)]).empty();
        EXPECT_TRUE(matched) << name << " shows none of " << right.join(' ').toStdString() << " ("
                             << first_difference(*ours, page[std::size_t(first)]) << ")";
        ++by_page;
    }
    EXPECT_EQ(refused, refused_on_purpose);
    std::cout << names.size() << " BMPs of the suite: " << by_page << " read as its page shows, "
              << by_pillow << " as Pillow reads them, " << refused.size()
              << " refused that Pillow reads\n";
}

// Mutants of the suite's files at the places where a strict reader
// refused good files, read bad ones or told the wrong reason: where the
// pixels start, the end of the last row, an OS/2 header's sides.
TEST(OutsideJudge, BmpPixelsStartAfterTheHeadersAndEndWithTheLastRow)
{
    DOTART_REQUIRE_OUTSIDE_PICTURES("bmp");
    const QByteArray v5 = read_bytes(outside_pictures("bmp/g/pal8v5.bmp")); // 124-byte header
    const QByteArray rgb24 = read_bytes(outside_pictures("bmp/g/rgb24.bmp")); // rows of 381 + 3
    QByteArray os2 = read_bytes(outside_pictures("bmp/g/pal8os2.bmp")); // 12-byte header
    const std::optional<Picture> whole = ours_of(rgb24);
    ASSERT_TRUE(whole && ours_of(v5) && ours_of(os2));
    const auto pixels_at = [](QByteArray bmp, std::uint32_t at) {
        put32(bmp, 10, at);
        return bmp;
    };
    put32(os2, 18, 0xFFFFFFFF); // sides of 65535, unsigned in this header
    struct Case {
        const char* name;
        QByteArray bytes;
        bool read; // else refused, saying `said`
        const char* said;
    };
    const Case cases[] = {
        { "pixels at byte 1", pixels_at(v5, 1), false, "inside the 138 bytes of its headers" },
        { "pixels at the info header", pixels_at(v5, 14), false, "inside" },
        { "pixels where a 40-byte header would end", pixels_at(v5, 54), false, "inside" },
        { "pixels at 0", pixels_at(rgb24, 0), false, "inside" },
        { "the last row's padding missing", rgb24.chopped(3), true, "" },
        { "a pixel of the last row missing too", rgb24.chopped(4), false, "ends early" },
        { "an OS/2 picture of 65535 x 65535", os2, false, "65535 x 65535" },
    };
    for (const Case& c : cases) {
        std::string reason;
        const std::optional<Picture> ours = ours_of(c.bytes, &reason);
        EXPECT_EQ(bool(ours), c.read) << c.name << ": " << reason;
        EXPECT_NE(reason.find(c.said), std::string::npos) << c.name << ": " << reason;
        if (ours) {
            ASSERT_EQ(ours->size_bytes(), whole->size_bytes()) << c.name;
            EXPECT_EQ(0, std::memcmp(ours->data(), whole->data(), whole->size_bytes())) << c.name;
        }
    }
}

} // namespace

// Animated WebPs that gif2webp makes of gdk-pixbuf's animated GIFs (lossy
// and lossless frames mixed), and 300 mutants of one: every animation we
// read, Pillow (drawing frames with libwebp's demuxer too) reads with the
// same frames, pixels and delays; what we refuse is told in Japanese.
TEST(OutsideJudge, AnimatedWebpFramesReadAsPillowReadsThem)
{
    QTemporaryDir dir;
    QStringList paths;
    for (const char* name : { "aero", "1_partyanimsm2", "circular-table", "test-animation" }) {
        paths << dir.filePath(QStringLiteral("%1.webp").arg(name));
        QProcess gif2webp;
        gif2webp.start(QStringLiteral(DOTART_GIF2WEBP),
            { "-quiet", "-mixed",
                QStringLiteral("/usr/libexec/installed-tests/gdk-pixbuf/%1.gif").arg(name), "-o",
                paths.back() });
        ASSERT_TRUE(gif2webp.waitForFinished(60000) && gif2webp.exitCode() == 0) << name;
    }
    const int made = int(paths.size());
    const QByteArray aero = read_bytes(paths[0]); // 56 frames
    std::mt19937 random(seed());
    for (int m = 0; m < 300; ++m) {
        const QByteArray mutant = mutant_of(aero, 30, aero.size(), 4, random);
        paths << dir.filePath(QStringLiteral("mutant-%1.webp").arg(m));
        write_bytes(paths.back(), mutant);
    }
    const std::vector<PillowReading> theirs = pillow_reads(paths, "frames");
    int alike = 0, refused = 0, stricter = 0;
    for (int n = 0; n < paths.size(); ++n) {
        const std::string path = paths[n].toStdString();
        const PillowReading& judged = theirs[std::size_t(n)];
        const Result<Animation> ours = read_animation(paths[n].toStdString());
        if (n < made) {
            ASSERT_TRUE(ours && judged.read) << path << judged.words;
        }
        if (!ours) {
            ++refused;
            stricter += judged.read;
            EXPECT_TRUE(told_in_japanese(QString::fromStdString(messages::reason(ours.error()))))
                << path;
            continue;
        }
        if (!judged.read) {
            ADD_FAILURE() << path << " read, but Pillow said: " << judged.words;
            continue;
        }
        ASSERT_EQ(ours->frames.size(), judged.delays_ms.size()) << path;
        for (std::size_t f = 0; f < ours->frames.size(); ++f)
            EXPECT_EQ(ours->delays_ms[f], std::lround(judged.delays_ms[f]))
                << path << " frame " << f;
        const qsizetype frame_bytes = qsizetype(judged.width) * judged.height * 4;
        bool same = true;
        for (std::size_t f = 0; f < ours->frames.size() && same; ++f) {
            PillowReading frame = judged;
            frame.rgba = judged.rgba.mid(qsizetype(f) * frame_bytes, frame_bytes);
            const std::string difference = first_difference(ours->frames[f], frame);
            EXPECT_EQ(difference, "") << path << ", frame " << f + 1;
            same = difference.empty();
        }
        alike += same;
    }
    std::cout << alike << " of " << paths.size() << " animated WebPs read alike, " << refused
              << " refused (" << stricter << " of them read by Pillow)\n";
    EXPECT_GT(alike, made);
    EXPECT_GT(refused, 0);
}

namespace {

// A TIFF as the judges are given it: its first page alone (the first
// directory's link to a next page cleared), since we read no other and
// tiff2rgba converts every page it finds; and an Orientation entry we
// ignore (not one SHORT of 1 to 8) made 1, as we read it, where Pillow
// would refuse the file for it.
QByteArray judged_copy(QByteArray tiff)
{
    TiffNumbers numbers(tiff);
    const bool little = numbers.little();
    const auto get = [&](qsizetype at, int size) { return numbers.get(at, size); };
    const auto put16 = [&](qsizetype at, std::uint32_t v) { numbers.put(at, 2, v); };
    if (tiff.size() < 8 || get(2, 2) != 42) // BigTIFF links its pages otherwise
        return tiff;
    const qsizetype directory = get(4, 4);
    if (directory < 8 || directory + 2 > tiff.size())
        return tiff;
    const qsizetype next = directory + 2 + 12 * qsizetype(get(directory, 2));
    if (next + 4 > tiff.size())
        return tiff;
    tiff.replace(next, 4, QByteArray(4, '\0'));
    for (qsizetype entry = directory + 2; entry < next; entry += 12) {
        const std::uint32_t value = get(entry + 8, 2);
        if (get(entry, 2) == 274
            && (get(entry + 2, 2) != 3 || get(entry + 4, 4) != 1 || value < 1 || value > 8)) {
            put16(entry + 2, 3);
            tiff.replace(entry + 4, 8, QByteArray(8, '\0'));
            tiff[entry + 4 + (little ? 0 : 3)] = 1;
            put16(entry + 8, 1);
        }
    }
    return tiff;
}

// tiff2rgba's reading of `path` into `out` without an error: it exits 0
// even where libtiff reported one and it wrote no pixels, so only its
// warnings may be said, and the error of an Orientation out of range,
// which libtiff leaves unset.
Verdict tiff2rgba_reads_without_error(const QString& path, const QString& out)
{
    QProcess judge;
    judge.start(QStringLiteral(DOTART_TIFF2RGBA), { path, out });
    judge.waitForFinished(60000);
    const QString said = QString::fromUtf8(judge.readAllStandardError());
    bool clean = judge.exitStatus() == QProcess::NormalExit && judge.exitCode() == 0;
    for (const QString& line : said.split('\n', Qt::SkipEmptyParts))
        clean = clean
            && (line.contains(QStringLiteral("Warning"))
                || line.endsWith(QStringLiteral("for \"Orientation\" tag.")));
    return { clean, said.toStdString() };
}

// Where our pixels are not Pillow's (empty when they are), within one
// level, or where a pixel is partly clear within what libtiff loses of it:
// it hands colour times alpha in 8 bits, and dividing that back by alpha
// is exact to within 255 / (2 alpha) levels.
std::string unlike_pixel(const PillowReading& ours, const PillowReading& theirs)
{
    if (ours.width != theirs.width || ours.height != theirs.height)
        return "size " + std::to_string(ours.width) + " x " + std::to_string(ours.height)
            + " against " + std::to_string(theirs.width) + " x " + std::to_string(theirs.height);
    const QByteArray& mine = ours.rgba;
    const auto level
        = [](const QByteArray& rgba, qsizetype i) { return int(std::uint8_t(rgba[i])); };
    for (qsizetype i = 0; i < mine.size(); i += 4) {
        const int alpha = level(mine, i + 3);
        const int slack = alpha == 255 ? 1 : 1 + (255 + 2 * alpha - 1) / std::max(1, 2 * alpha);
        bool alike = std::abs(alpha - level(theirs.rgba, i + 3)) <= 1;
        for (qsizetype c = i; c < i + 3 && alpha > 0; ++c)
            alike = alike && std::abs(level(mine, c) - level(theirs.rgba, c)) <= slack;
        if (!alike) {
            std::string levels;
            for (qsizetype c = i; c < i + 4; ++c)
                levels += " " + std::to_string(level(mine, c)) + "/"
                    + std::to_string(level(theirs.rgba, c));
            return "pixel " + std::to_string(i / 4 % ours.width) + ","
                + std::to_string(i / 4 / ours.width) + " (" + levels + " )";
        }
    }
    return {};
}

// Our reading as Pillow's readings are held.
PillowReading reading_of(const Picture& picture)
{
    return { true, picture.width(), picture.height(), rgba_of(picture), {}, {} };
}

// Where our reading is not Pillow's, as stored nor as the Orientation tag
// turns it (Pillow 9.4 turns a page that libtiff decodes for it, not one it
// decodes itself); empty when it is.
std::string unlike_pillow(const Picture& ours, int orientation, const PillowReading& theirs)
{
    const std::string stored = unlike_pixel(reading_of(ours), theirs);
    if (stored.empty() || orientation == 1
        || unlike_pixel(reading_of(orient(ours, orientation)), theirs).empty())
        return {};
    return stored;
}

} // namespace

// Pillow's TIFFs (and gdk-pixbuf's), those that we, tiff2rgba and Pillow
// read alike (tiff2rgba's pixels as Pillow reads what it writes), mutated
// anywhere after the header, and each mutant judged by
// tiff2rgba and Pillow. Where both judges read it alike, what we read is
// what Pillow reads; where both refuse it, so do we. What we refuse and
// both read is listed with our reason (we are stricter about damage on
// purpose), and what we read where the judges part, with their words.
TEST(OutsideJudge, TiffMutantsReadAsTiff2rgbaAndPillowReadThem)
{
    DOTART_REQUIRE_OUTSIDE_PICTURES("");
    QStringList originals;
    for (const QString& name :
        QDir(outside_pictures("")).entryList({ "*.tif", "*.tiff" }, QDir::Files, QDir::Name))
        originals << outside_pictures(name);
    QDirIterator pixbuf(QStringLiteral("/usr/libexec/installed-tests/gdk-pixbuf"), { "*.tif*" },
        QDir::Files, QDirIterator::Subdirectories);
    while (pixbuf.hasNext())
        originals << pixbuf.next();
    QTemporaryDir dir;
    std::vector<QByteArray> files;
    for (const QString& path : originals)
        files.push_back(read_bytes(path));
    // Each file's judgement: tiff2rgba's verdict, Pillow's reading of the
    // file and of what tiff2rgba wrote.
    struct Judged {
        Verdict libtiff;
        PillowReading pillow, libtiff_pixels;
    };
    const auto judge = [&dir](const std::vector<QByteArray>& tiffs, const QString& kind) {
        QStringList copies, converted;
        std::vector<Judged> judged;
        for (std::size_t n = 0; n < tiffs.size(); ++n) {
            copies << dir.filePath(QStringLiteral("%1-%2.tif").arg(kind).arg(n));
            converted << dir.filePath(QStringLiteral("%1-%2-rgba.tif").arg(kind).arg(n));
            write_bytes(copies.back(), judged_copy(tiffs[n]));
            judged.push_back(
                { tiff2rgba_reads_without_error(copies.back(), converted.back()), {}, {} });
        }
        const std::vector<PillowReading> pillow = pillow_reads(copies);
        const std::vector<PillowReading> libtiff_pixels = pillow_reads(converted);
        for (std::size_t n = 0; n < tiffs.size(); ++n) {
            judged[n].pillow = pillow[n];
            judged[n].libtiff_pixels = libtiff_pixels[n];
        }
        return judged;
    };
    const std::vector<Judged> judged_originals = judge(files, "original");
    std::vector<QByteArray> sources;
    for (std::size_t n = 0; n < files.size(); ++n) {
        const std::optional<Picture> ours = ours_of(files[n]);
        const Judged& judged = judged_originals[n];
        const int orientation = probe_bytes(byte_span(files[n])).orientation;
        // (Where libtiff has to call a fourth sample alpha, it takes it as
        // associated and Pillow as straight: once mutated, their colours
        // part.)
        if (ours && judged.pillow.read && judged.libtiff.converted
            && judged.libtiff.detail.find("Defining non-color channels") == std::string::npos
            && unlike_pillow(*ours, orientation, judged.pillow).empty()
            && (orientation != 1 || unlike_pixel(judged.libtiff_pixels, judged.pillow).empty()))
            sources.push_back(files[n]);
    }
    ASSERT_GT(sources.size(), 20u);

    std::mt19937 random(seed());
    std::vector<QByteArray> mutants;
    for (int m = 0; m < 400; ++m) {
        const QByteArray& source = sources[std::size_t(m) % sources.size()];
        mutants.push_back(mutant_of(source, 8, source.size(), 4, random));
    }
    const std::vector<Judged> judged_mutants = judge(mutants, "mutant");
    int read_alike = 0, refused_alike = 0, stricter = 0, judges_part = 0, read_where_part = 0;
    for (std::size_t m = 0; m < mutants.size(); ++m) {
        const std::string name = "mutant " + std::to_string(m) + " (seed " + std::to_string(seed())
            + ", of original " + std::to_string(m % sources.size()) + ")";
        const Result<Picture> ours = decode_picture(byte_span(mutants[m]));
        const std::string reason = ours ? std::string() : messages::reason(ours.error());
        EXPECT_TRUE(ours || told_in_japanese(QString::fromStdString(reason))) << reason;
        const auto& [libtiff, pillow, libtiff_pixels] = judged_mutants[m];
        const int orientation = probe_bytes(byte_span(mutants[m])).orientation;
        // (tiff2rgba turns the page as its Orientation says, in its way.)
        const std::string judges_differ = libtiff.converted != pillow.read
            ? std::string(pillow.read ? "tiff2rgba: " + libtiff.detail : "Pillow: " + pillow.words)
            : !pillow.read || orientation != 1 ? std::string()
                                               : unlike_pixel(libtiff_pixels, pillow);
        if (!judges_differ.empty()) {
            ++judges_part;
            read_where_part += bool(ours);
            if (ours)
                std::cout << "read where the judges part: " << name << ": " << judges_differ
                          << "\n";
        } else if (!pillow.read) {
            EXPECT_FALSE(ours) << name << " read, but tiff2rgba said: " << libtiff.detail
                               << "; and Pillow: " << pillow.words;
            refused_alike += !ours;
        } else if (!ours) {
            ++stricter;
            std::cout << "refused what both judges read: " << name << ": " << reason << "\n";
        } else {
            const std::string difference = unlike_pillow(*ours, orientation, pillow);
            EXPECT_EQ(difference, "") << name << ": ours and Pillow's levels differ";
            read_alike += difference.empty();
        }
    }
    std::cout << mutants.size() << " mutants of " << sources.size() << " TIFFs (seed " << seed()
              << "): " << read_alike << " read alike, " << refused_alike << " refused alike, "
              << stricter << " refused that both judges read; the judges part on " << judges_part
              << " (" << read_where_part << " of them read)\n";
    EXPECT_GT(read_alike, 0);
    EXPECT_GT(refused_alike, 0);
}
