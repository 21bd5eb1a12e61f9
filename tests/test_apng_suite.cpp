// APNGs we did not make, judged by a reader we did not write: every test
// picture of Pillow's APNG reader, read by us and by Pillow frame by frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <zlib.h>

#include "library_support.h"
#include "pillow_support.h"
#include "png_chunk_edits.h"
#include "test_support.h"
#include <dotart/batch.h>
#include <dotart/picture_io.h>

using namespace dotart;
using namespace dotart::testing;

namespace {

// Whether an APNG's default picture (its IDAT) is no frame of the
// animation: an acTL, and no fcTL before the first IDAT. Only a viewer that
// knows no APNG shows it; Pillow gives it as an extra first frame, of no
// delay, before the animation's.
bool hidden_default_picture(const QByteArray& png)
{
    bool actl = false;
    for (qsizetype at = 8; at + 8 <= png.size();) {
        const qsizetype length = qsizetype(std::uint8_t(png[at])) << 24
            | std::uint8_t(png[at + 1]) << 16 | std::uint8_t(png[at + 2]) << 8
            | std::uint8_t(png[at + 3]);
        const QByteArray type = png.mid(at + 4, 4);
        if (type == "fcTL")
            return false;
        if (type == "IDAT")
            return actl;
        actl = actl || type == "acTL";
        at += 12 + length;
    }
    return false;
}

// Where we and Pillow read a picture apart on purpose, by name.
enum class Apart {
    // Pillow lays an OVER frame on through its alpha as a paste mask, which
    // mixes alpha like a colour: an opaque pixel under a frame of alpha a
    // keeps 255 - a + a * a / 255. By the PNG's "over", which APNG's
    // blending names, alpha comes to a + (1 - a) * 255 = 255: it stays
    // opaque. The colours agree.
    pillow_mixes_alpha,
    // The same paste on a palette frame mixes its palette indices instead,
    // and leaves the frame's own entry: Pillow shows the frame as if it
    // replaced the canvas. Ours is that entry laid over Pillow's frame
    // before it.
    pillow_replaces_palette_frames,
    // A PNG that is no APNG (no acTL, or one after the picture data) is a
    // still, which shows with no delay; Pillow gives the delay of an fcTL
    // no animation owns.
    still_has_no_delay,
    // Damage in an APNG's chunks that Pillow reads past to a picture
    // (the default picture, or the frames up to acTL's count): which
    // picture the file meant is a guess, so we refuse.
    we_refuse_damage,
};

struct Exception {
    const char* file;
    Apart apart;
};

const Exception kExceptions[] = {
    { "blend_op_over_near_transparent.png", Apart::pillow_mixes_alpha },
    { "mode_16bit.png", Apart::pillow_mixes_alpha },
    { "mode_greyscale_alpha.png", Apart::pillow_mixes_alpha },
    { "mode_palette_1bit_alpha.png", Apart::pillow_replaces_palette_frames },
    { "chunk_actl_after_idat.png", Apart::still_has_no_delay },
    { "chunk_no_actl.png", Apart::still_has_no_delay },
    { "chunk_multi_actl.png", Apart::we_refuse_damage }, // two acTL
    { "syntax_num_frames_invalid.png",
        Apart::we_refuse_damage }, // 2^31 + 1 frames promised, 1 held
    { "syntax_num_frames_low.png", Apart::we_refuse_damage }, // 1 frame promised, 2 held
    { "syntax_num_frames_zero_default.png", Apart::we_refuse_damage }, // 0 frames promised
};

int level(const QByteArray& rgba, qsizetype i)
{
    return int(std::uint8_t(rgba[i]));
}

// Whether our frame is Pillow's but for alpha, which ours has opaque where
// the two differ; "" when so.
std::string alike_but_alpha(const Picture& ours, const PillowReading& theirs, int frame)
{
    const QByteArray mine = rgba_of(ours), other = theirs.frame(frame);
    if (mine.size() != other.size())
        return "size";
    for (qsizetype i = 0; i < mine.size(); ++i) {
        if (std::abs(level(mine, i) - level(other, i)) > 1 && (i % 4 != 3 || level(mine, i) != 255))
            return "pixel " + std::to_string(i / 4 % ours.width()) + ","
                + std::to_string(i / 4 / ours.width());
    }
    return {};
}

// Whether our frame is Pillow's frame laid over Pillow's frame before it,
// which is opaque; "" when so.
std::string over_the_frame_before(const Picture& ours, const PillowReading& theirs, int frame)
{
    const QByteArray mine = rgba_of(ours), top = theirs.frame(frame),
                     under = theirs.frame(frame - 1);
    if (mine.size() != top.size())
        return "size";
    for (qsizetype i = 0; i < mine.size(); ++i) {
        const int a = level(top, i / 4 * 4 + 3);
        const int expected
            = i % 4 == 3 ? 255 : (level(top, i) * a + level(under, i) * (255 - a) + 127) / 255;
        if (level(under, i / 4 * 4 + 3) != 255 || std::abs(level(mine, i) - expected) > 1)
            return "pixel " + std::to_string(i / 4 % ours.width()) + ","
                + std::to_string(i / 4 / ours.width());
    }
    return {};
}

// How our reading of `path` compares with Pillow's: "alike", "both refuse",
// or what first sets them apart. `apart`, when given, names how they may
// differ.
std::string compare(const QString& path, const PillowReading& theirs, const Apart* apart)
{
    const Result<Animation> ours = read_animation(fs_path(path));
    if (!ours && !theirs.read)
        return "both refuse";
    if (!ours)
        return "we refuse: " + messages::reason(ours.error());
    if (!theirs.read)
        return "Pillow refuses: " + theirs.words;
    // Pillow's extra first frame must be the still every PNG reader shows.
    const bool hidden = hidden_default_picture(read_bytes(path));
    const int skipped = hidden ? 1 : 0;
    if (hidden) {
        const Result<Picture> still = read_picture(fs_path(path));
        if (!still)
            return "no default picture";
        if (const std::string d = first_difference(*still, theirs, 0); !d.empty())
            return "default picture " + d;
    }
    const int frames = int(ours->frames.size());
    if (frames + skipped != theirs.frames())
        return std::to_string(frames) + " frames against "
            + std::to_string(theirs.frames() - skipped);
    for (int f = 0; f < frames; ++f) {
        const Picture& frame = ours->frames[std::size_t(f)];
        std::string d = first_difference(frame, theirs, f + skipped);
        if (!d.empty() && apart && *apart == Apart::pillow_mixes_alpha)
            d = alike_but_alpha(frame, theirs, f + skipped);
        if (!d.empty() && apart && *apart == Apart::pillow_replaces_palette_frames && f > 0)
            d = over_the_frame_before(frame, theirs, f + skipped);
        if (!d.empty())
            return "frame " + std::to_string(f + 1) + " " + d;
        const double delay = theirs.delays_ms[std::size_t(f + skipped)];
        const int our_delay = ours->delays_ms[std::size_t(f)];
        const bool still = apart && *apart == Apart::still_has_no_delay && frames == 1;
        if (still ? our_delay != 0 : std::lround(delay) != our_delay)
            return "frame " + std::to_string(f + 1) + " delay " + std::to_string(our_delay)
                + " against " + std::to_string(delay);
    }
    return "alike";
}

std::vector<QString> pillow_apngs()
{
    const QDir folder(outside_pictures("apng"));
    std::vector<QString> paths;
    for (const QString& name : folder.entryList({ "*.png" }, QDir::Files, QDir::Name))
        paths.push_back(folder.filePath(name));
    return paths;
}

bool pillow_runs()
{
    QProcess python;
    python.start(QStringLiteral(DOTART_DEBIAN_PYTHON), { "-c", "import PIL" });
    return python.waitForFinished(60000) && python.exitStatus() == QProcess::NormalExit
        && python.exitCode() == 0;
}

// Every APNG test picture of Pillow's, read by us and by Pillow: the same
// frames, sizes, pixels (within one level) and delays, or both refuse;
// where Pillow does not show a file's frames by the APNG's own rules, or
// guesses at damage, the file is named above with how we differ. Each
// disagreement is listed.
TEST(ApngSuite, EveryPillowApngReadsAsPillowReadsIt)
{
    DOTART_SKIP_ON_WINDOWS("Pillow is a Linux program");
    DOTART_REQUIRE_OUTSIDE_PICTURES("apng");
    DOTART_REQUIRE_INSTALLED(pillow_runs(), "python3-pil");
    const std::vector<QString> paths = pillow_apngs();
    ASSERT_GE(paths.size(), 50u);
    QStringList list;
    for (const QString& path : paths)
        list << path;
    const std::vector<PillowReading> theirs = pillow_reads(list, "frames");
    std::set<std::string> unused;
    for (const Exception& exception : kExceptions)
        unused.insert(exception.file);
    for (std::size_t n = 0; n < paths.size(); ++n) {
        const std::string name = QFileInfo(paths[n]).fileName().toStdString();
        const Exception* exception = nullptr;
        for (const Exception& e : kExceptions)
            exception = name == e.file ? &e : exception;
        const Apart* apart = exception ? &exception->apart : nullptr;
        const std::string strict = compare(paths[n], theirs[n], nullptr);
        const bool agree = strict == "alike" || strict == "both refuse";
        const std::string verdict = apart ? compare(paths[n], theirs[n], apart) : strict;
        std::cout << name << ": " << strict << (apart ? "; named: " + verdict : "") << "\n";
        if (apart && *apart == Apart::we_refuse_damage) {
            EXPECT_TRUE(verdict.starts_with("we refuse: ")) << name << ": " << verdict;
            EXPECT_NE(verdict.find("画像が壊れています"), std::string::npos)
                << name << ": " << verdict;
        } else {
            EXPECT_TRUE(verdict == "alike" || verdict == "both refuse") << name << ": " << verdict;
        }
        // A name stays only while it sets the readings apart.
        if (!agree)
            unused.erase(name);
    }
    EXPECT_TRUE(unused.empty()) << *unused.begin() << " reads as Pillow reads it";
}

// What the batch's road for one picture writes of `bytes` (or of the file
// at `path`) with `settings`, as `kind`; the error when it fails.
Result<std::vector<std::uint8_t>> converted(const std::filesystem::path& path,
    std::optional<std::span<const std::uint8_t>> bytes, const ConversionSettings& settings,
    OutputKind kind)
{
    std::vector<std::uint8_t> written;
    const OneOutput output { {},
        [&written](std::span<const std::uint8_t> piece) {
            written.insert(written.end(), piece.begin(), piece.end());
            return true;
        },
        kind };
    const PictureResult result = convert_one(path, bytes, output, settings);
    if (result.error)
        return *result.error;
    return written;
}

ConversionSettings every_pixel(bool keep_alpha)
{
    ConversionSettings settings;
    settings.pixel_size = 1;
    settings.color_reduce = 256;
    settings.keep_alpha = keep_alpha;
    settings.animation = ConversionSettings::Animation::follow;
    return settings;
}

// Every frame of every Pillow APNG we read, converted as part of its
// animation (through the batch's road, alpha laid over white or kept, as
// an APNG and as a GIF), has the colours the same frame gets converted as a
// still PNG: one rule for alpha in both. Their few colours all fit in the
// palette, so nothing is merged. An APNG whose default picture is no frame
// converts its frames, not that picture.
TEST(ApngSuite, FramesConvertAsTheirStillsDo)
{
    DOTART_REQUIRE_OUTSIDE_PICTURES("apng");
    QTemporaryDir dir;
    const std::filesystem::path still = fs_path(dir.filePath("still.png"));
    int compared = 0;
    for (const QString& path : pillow_apngs()) {
        const std::string name = QFileInfo(path).fileName().toStdString();
        const Result<Animation> frames = read_animation(fs_path(path));
        if (!frames)
            continue;
        for (const bool keep_alpha : { false, true }) {
            const ConversionSettings settings = every_pixel(keep_alpha);
            for (const OutputKind kind : { OutputKind::png, OutputKind::gif }) {
                const std::string what = name + (keep_alpha ? " with alpha kept" : "")
                    + (kind == OutputKind::gif ? " as a GIF" : " as an APNG");
                const Result<std::vector<std::uint8_t>> written
                    = converted(fs_path(path), std::nullopt, settings, kind);
                ASSERT_TRUE(written) << what << ": " << messages::reason(written.error());
                const Result<Animation> out = decode_animation(*written);
                ASSERT_TRUE(out) << what;
                ASSERT_EQ(out->frames.size(), frames->frames.size()) << what;
                for (std::size_t f = 0; f < frames->frames.size(); ++f) {
                    ASSERT_TRUE(write_png(still, frames->frames[f])) << what;
                    const Result<std::vector<std::uint8_t>> alone
                        = converted(still, std::nullopt, settings, OutputKind::png);
                    ASSERT_TRUE(alone) << what;
                    const Result<Picture> expected = decode_picture(*alone);
                    ASSERT_TRUE(expected) << what;
                    const QByteArray got = rgba_of(out->frames[f]), want = rgba_of(*expected);
                    qsizetype at = 0;
                    while (at < got.size() && at < want.size() && got[at] == want[at])
                        ++at;
                    EXPECT_TRUE(got == want) << what << ", frame " << f + 1 << ": pixel " << at / 4
                                             << " channel " << at % 4;
                    ++compared;
                }
            }
        }
    }
    EXPECT_GT(compared, 400);
}

std::vector<std::uint8_t> bytes_of(const QString& path)
{
    const QByteArray bytes = read_bytes(path);
    return { bytes.begin(), bytes.end() };
}

// Damage in an APNG's frames is refused as damage through the conversion,
// told in the reader's words, also where the file's still picture, meant
// only for viewers that know no APNG, would convert.
TEST(ApngSuite, DamagedFramesAreRefusedThroughTheConversion)
{
    DOTART_REQUIRE_OUTSIDE_PICTURES("apng");
    const auto picture
        = [](const char* name) { return bytes_of(outside_pictures("apng/") + name); };
    const auto two_billion_wide = [](std::uint8_t* fctl) {
        fctl[4] = 0x80, fctl[5] = fctl[6] = fctl[7] = 0; // width 2^31
    };
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* words;
    };
    const Case cases[] = {
        { "two fcTL in a row, the first without data", picture("chunk_repeat_fctl.png"),
            "without frame data" },
        { "two fcTL in a row, numbered in turn", picture("chunk_no_fdat.png"),
            "without frame data" },
        { "a frame 2^31 wide, the default picture no frame",
            with_chunk_changed(picture("single_frame_default.png"), "fcTL", 0, two_billion_wide),
            "outside the canvas" },
        { "acTL promising fewer frames, the default picture no frame",
            picture("syntax_num_frames_low.png"), "acTL promises 1 frames" },
        { "a second acTL", picture("chunk_multi_actl.png"), "repeated" },
    };
    for (const Case& c : cases) {
        for (const OutputKind kind : { OutputKind::png, OutputKind::gif }) {
            const Result<std::vector<std::uint8_t>> written
                = converted("damaged.png", std::span(c.bytes), every_pixel(false), kind);
            ASSERT_FALSE(written) << c.name;
            EXPECT_EQ(written.error().kind, ErrorKind::corrupt) << c.name;
            EXPECT_NE(written.error().detail.find(c.words), std::string::npos)
                << c.name << ": " << written.error().detail;
        }
    }
}

} // namespace
