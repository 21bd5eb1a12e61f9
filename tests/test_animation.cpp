#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include <QProcess>
#include <QTemporaryDir>

#include <dotart/batch.h>
#include <dotart/conversion.h>
#include <dotart/picture_io.h>

#include "png_chunk_edits.h"
#include "qt_fixtures.h"
#include "test_support.h"

using namespace dotart;
using namespace dotart::testing;

namespace {

// The GIF test suite gdk-pixbuf's tests ship: each case a GIF and a .conf
// saying what a decoder must give (size, frames as raw RGBA, delays in
// hundredths of a second, the NETSCAPE loop count).
const std::filesystem::path kGifSuite
    = "/usr/libexec/installed-tests/gdk-pixbuf/test-images/gif-test-suite";
// A real animation: 45 frames of varying delays, from the same package.
const std::filesystem::path kPartyGif
    = "/usr/libexec/installed-tests/gdk-pixbuf/1_partyanimsm2.gif";

std::vector<std::uint8_t> file_bytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

// A .conf file: "[section]" then "key = value" lines.
std::map<std::string, std::map<std::string, std::string>> read_conf(
    const std::filesystem::path& path)
{
    std::map<std::string, std::map<std::string, std::string>> conf;
    std::ifstream in(path);
    std::string line, section;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '[') {
            section = line.substr(1, line.find(']') - 1);
            continue;
        }
        const std::size_t equals = line.find(" = ");
        if (equals != std::string::npos)
            conf[section][line.substr(0, equals)] = line.substr(equals + 3);
        else if (line.back() == '=' || line.ends_with("= "))
            conf[section][line.substr(0, line.find(" ="))] = "";
    }
    return conf;
}

std::vector<std::string> split(const std::string& list)
{
    std::vector<std::string> items;
    std::stringstream in(list);
    for (std::string item; std::getline(in, item, ',');)
        if (!item.empty())
            items.push_back(item);
    return items;
}

// Where we refuse what the suite's decoders make something of: a frame
// that reaches outside the screen (the still reader refuses it too), text
// the file wants drawn, which would be missing, and a file of 4096-entry
// code tables that giflib itself cannot read (its gif2rgb fails alike).
const std::set<std::string> kRefused
    = { "image-outside-bg", "image-overlap-bg", "plain-text", "max-codes" };
// A GIF87a animation has no loop block; the suite plays it for ever,
// browsers and we play it once, as any GIF without one.
const std::set<std::string> kPlaysOnce = { "gif87a-animation" };

// Every case of the suite: the frames, their pixels, delays and the loop
// count as it expects, or an error where it expects no frames.
TEST(GifSuite, FramesDelaysAndLoopsAsTheSuiteExpects)
{
    DOTART_REQUIRE_INSTALLED(std::filesystem::is_directory(kGifSuite), "gdk-pixbuf-tests");
    std::ifstream list(kGifSuite / "TESTS");
    int judged = 0;
    for (std::string name; std::getline(list, name);) {
        if (name.empty() || name[0] == '#')
            continue;
        SCOPED_TRACE(name);
        auto conf = read_conf(kGifSuite / (name + ".conf"));
        const Result<Animation> animation
            = decode_animation(file_bytes(kGifSuite / conf["config"]["input"]));
        const std::vector<std::string> frames = split(conf["config"]["frames"]);
        if (frames.empty() || kRefused.contains(name)) {
            EXPECT_FALSE(animation);
            continue;
        }
        EXPECT_TRUE(animation) << error_kind_name(animation.error().kind) << " "
                               << animation.error().detail;
        if (!animation)
            continue;
        ++judged;
        EXPECT_EQ(animation->frames.size(), frames.size());
        if (animation->frames.size() != frames.size())
            continue;
        const std::string loops = conf["config"]["loop-count"];
        // The suite gives the NETSCAPE block's count: 0 without one.
        const int plays = kPlaysOnce.contains(name) ? 1
            : loops == "infinite"                   ? 0
            : std::stoi(loops) == 0                 ? 1
                                                    : std::stoi(loops) + 1;
        EXPECT_EQ(animation->plays, plays);
        for (std::size_t f = 0; f < frames.size(); ++f) {
            const Picture& frame = animation->frames[f];
            EXPECT_EQ(frame.width(), std::stoi(conf["config"]["width"]));
            EXPECT_EQ(frame.height(), std::stoi(conf["config"]["height"]));
            const std::vector<std::uint8_t> expected
                = file_bytes(kGifSuite / conf[frames[f]]["pixels"]);
            EXPECT_EQ(expected.size(), frame.size_bytes());
            if (expected.size() == frame.size_bytes()) {
                EXPECT_TRUE(std::equal(expected.begin(), expected.end(), frame.data()))
                    << "frame " << f;
            }
            const std::string delay = conf[frames[f]]["delay"];
            EXPECT_EQ(animation->delays_ms[f], delay.empty() ? 0 : 10 * std::stoi(delay));
        }
    }
    EXPECT_GT(judged, 50);
}

} // namespace

namespace {

QString run(const QString& program, const QStringList& arguments, const QString& dir)
{
    QProcess process;
    process.setWorkingDirectory(dir);
    process.start(program, arguments);
    process.waitForFinished(60000);
    return process.exitCode() == 0 ? QString() : QString::fromUtf8(process.readAllStandardError());
}

// apngasm and apngdis are programs of the machine that builds: the Windows
// build's tests, under Wine, cannot start them, and check the rest alone.
#ifdef _WIN32
constexpr bool kApngToolsRun = false;
#else
constexpr bool kApngToolsRun = true;
#endif

bool have_tools()
{
    return std::filesystem::exists(kPartyGif)
        && (!kApngToolsRun
            || (std::filesystem::exists("/usr/bin/apngdis")
                && std::filesystem::exists("/usr/bin/apngasm")));
}

// The frames apngdis takes out of an APNG, as pictures, and their delays.
std::pair<std::vector<Picture>, std::vector<int>> disassembled(const QString& dir)
{
    std::vector<Picture> frames;
    std::vector<int> delays;
    for (int i = 1;; ++i) {
        std::filesystem::path frame;
        for (const char* format : { "f%d", "f%02d", "f%03d" }) {
            const std::filesystem::path candidate = std::filesystem::path(dir.toStdString())
                / (QString::asprintf(format, i).toStdString() + ".png");
            if (std::filesystem::exists(candidate))
                frame = candidate;
        }
        if (frame.empty())
            break;
        frames.push_back(read_picture(frame).value());
        std::ifstream text(std::filesystem::path(frame).replace_extension(".txt"));
        int numerator = 0, denominator = 100;
        char slash = 0;
        text.ignore(6); // "delay="
        text >> numerator >> slash >> denominator;
        delays.push_back(numerator * 1000 / (denominator == 0 ? 100 : denominator));
    }
    return { frames, delays };
}

Picture rgba_of(const Picture& picture)
{
    Picture rgba = Picture::create(picture.width(), picture.height(), 4).value();
    const int n = picture.channels();
    for (std::size_t i = 0; i < std::size_t(picture.width()) * picture.height(); ++i) {
        const std::uint8_t* p = picture.data() + i * std::size_t(n);
        std::uint8_t* q = rgba.data() + i * 4;
        q[0] = p[0];
        q[1] = n <= 2 ? p[0] : p[1];
        q[2] = n <= 2 ? p[0] : p[2];
        q[3] = n == 2 ? p[1] : n == 4 ? p[3] : 255;
    }
    return rgba;
}

// The same colours, RGBA or RGB against RGBA.
bool same_pixels(const Picture& a, const Picture& rgba)
{
    if (a.width() != rgba.width() || a.height() != rgba.height())
        return false;
    const int n = a.channels();
    for (std::size_t i = 0; i < std::size_t(a.width()) * a.height(); ++i) {
        const std::uint8_t* p = a.data() + i * std::size_t(n);
        const std::uint8_t* q = rgba.data() + i * 4;
        const bool clear = n == 4 && p[3] == 0;
        if (clear ? q[3] != 0 : (n == 4 ? p[3] != q[3] : q[3] != 255) || !std::equal(p, p + 3, q))
            return false;
    }
    return true;
}

// A real animation converted with one palette keeps its frames, delays and
// loop count, in GIF and in APNG; an outside APNG reader (apngdis) sees the
// frames we meant.
TEST(AnimationRoundTrip, FramesDelaysLoopAndOnePalette)
{
    DOTART_REQUIRE_INSTALLED(have_tools(), "gdk-pixbuf-tests, apngdis and apngasm");
    const Animation party = read_animation(kPartyGif).value();
    ASSERT_GT(party.frames.size(), 10u);
    ConversionSettings settings;
    settings.pixel_size = 2;
    settings.color_reduce = 8;
    settings.keep_alpha = true;
    // An indexed APNG: every frame a palette PNG of the one palette.
    const std::pair<AnimationFormat, bool> cases[] = { { AnimationFormat::gif, false },
        { AnimationFormat::apng, false }, { AnimationFormat::apng, true } };
    std::size_t rgb_apng_size = 0;
    for (const auto& [format, indexed] : cases) {
        const bool gif = format == AnimationFormat::gif;
        SCOPED_TRACE(gif ? "gif" : indexed ? "indexed apng" : "apng");
        const BlockAnimation blocks = pixelate_animation(party, settings, gif).value();
        ASSERT_EQ(blocks.frames.size(), party.frames.size());
        // One palette: the frames together show at most 8 colours.
        std::set<std::uint32_t> colours;
        for (const BlockPicture& frame : blocks.frames) {
            const Picture& small = frame.small;
            for (std::size_t i = 0; i < std::size_t(small.width()) * small.height(); ++i) {
                const std::uint8_t* p = small.data() + i * 4;
                if (p[3] != 0)
                    colours.insert((std::uint32_t(p[0]) << 16) | (p[1] << 8) | p[2]);
            }
        }
        EXPECT_LE(colours.size(), 8u);
        EXPECT_GT(colours.size(), 2u);

        const std::vector<std::uint8_t> bytes
            = encode_animation(blocks, format, PngOptions { {}, indexed }).value();
        // Whole frames made a GIF five times the input's size; what changed
        // from frame to frame makes it smaller than the input.
        if (gif) {
            EXPECT_LT(bytes.size(), std::filesystem::file_size(kPartyGif));
        } else if (!indexed) {
            rgb_apng_size = bytes.size();
        } else {
            ASSERT_GT(bytes.size(), 25u);
            EXPECT_EQ(bytes[25], 3) << "IHDR's colour type: a palette";
            EXPECT_LT(bytes.size(), rgb_apng_size);
        }
        const Animation back = decode_animation(bytes).value();
        EXPECT_EQ(back.format, format);
        EXPECT_EQ(back.plays, party.plays);
        EXPECT_EQ(back.delays_ms, party.delays_ms);
        ASSERT_EQ(back.frames.size(), blocks.frames.size());
        for (std::size_t f = 0; f < back.frames.size(); ++f)
            EXPECT_TRUE(same_pixels(blocks.frames[f].expand(), back.frames[f])) << "frame " << f;
        if (gif || !kApngToolsRun)
            continue;
        QTemporaryDir dir;
        write_bytes(dir.filePath("anim.png"),
            QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
        ASSERT_EQ(run("apngdis", { "anim.png", "f" }, dir.path()), QString());
        const auto [frames, delays] = disassembled(dir.path());
        ASSERT_EQ(frames.size(), blocks.frames.size());
        EXPECT_EQ(delays, party.delays_ms);
        for (std::size_t f = 0; f < frames.size(); ++f)
            EXPECT_TRUE(same_pixels(blocks.frames[f].expand(), rgba_of(frames[f])))
                << "frame " << f;
    }
}

// Every animation of the GIF suite, converted block for block with its
// alpha kept and written as a GIF again: frames that change a little, clear
// pixels that turn opaque and opaque ones that turn clear, frames that
// repeat the one before. Each frame reads back as it was written.
TEST(AnimationRoundTrip, GifSuiteAnimationsWrittenBack)
{
    DOTART_REQUIRE_INSTALLED(std::filesystem::is_directory(kGifSuite), "gdk-pixbuf-tests");
    ConversionSettings settings;
    settings.pixel_size = 1;
    settings.color_reduce = 255;
    settings.keep_alpha = true;
    int animations = 0;
    for (const auto& entry : std::filesystem::directory_iterator(kGifSuite)) {
        if (entry.path().extension() != ".gif")
            continue;
        const Result<Animation> animation = decode_animation(file_bytes(entry.path()));
        if (!animation || animation->frames.size() < 2)
            continue;
        SCOPED_TRACE(entry.path().filename().string());
        ++animations;
        const BlockAnimation blocks = pixelate_animation(*animation, settings, true).value();
        const Animation back
            = decode_animation(encode_animation(blocks, AnimationFormat::gif).value()).value();
        ASSERT_EQ(back.frames.size(), blocks.frames.size());
        for (std::size_t f = 0; f < back.frames.size(); ++f)
            EXPECT_TRUE(same_pixels(blocks.frames[f].expand(), back.frames[f])) << "frame " << f;
    }
    EXPECT_GT(animations, 5);
}

// An APNG frame that changes only how clear a block is still changes.
TEST(AnimationRoundTrip, ApngKeepsAlphaChanges)
{
    BlockAnimation animation;
    for (const std::uint8_t alpha : { 128, 255, 128 }) {
        BlockPicture frame;
        frame.small = Picture::create(2, 1, 4).value();
        const std::uint8_t pixels[] = { 10, 20, 30, 255, 10, 20, 30, alpha };
        std::memcpy(frame.small.data(), pixels, sizeof pixels);
        frame.column_of = { 0, 0, 1, 1 };
        frame.row_of = { 0, 0 };
        animation.frames.push_back(std::move(frame));
        animation.delays_ms.push_back(100);
    }
    for (const bool indexed : { false, true }) {
        SCOPED_TRACE(indexed ? "indexed" : "rgba");
        const Animation back = decode_animation(
            encode_animation(animation, AnimationFormat::apng, PngOptions { {}, indexed }).value())
                                   .value();
        ASSERT_EQ(back.frames.size(), animation.frames.size());
        for (std::size_t f = 0; f < back.frames.size(); ++f)
            EXPECT_EQ(back.frames[f], animation.frames[f].expand()) << "frame " << f;
    }
}

// Frames whose image data fill several chunks (noise deflates to more than
// one chunk holds), RGB and palette: every fcTL and fdAT has the next
// sequence number, and the frames read back as they were.
TEST(AnimationRoundTrip, ApngFramesOverSeveralDataChunks)
{
    constexpr int kSide = 520; // a palette frame of more than 256 KiB
    std::vector<int> identity(kSide);
    for (int i = 0; i < kSide; ++i)
        identity[std::size_t(i)] = i;
    for (const bool indexed : { false, true }) {
        SCOPED_TRACE(indexed ? "indexed" : "rgb");
        BlockAnimation animation;
        for (const unsigned seed : { 1u, 2u, 3u }) {
            BlockPicture frame;
            // At most 256 colours, one for each level of red, so that the
            // palette holds them all.
            frame.small = noise_picture(kSide, kSide, 3, seed);
            for (std::size_t i = 0; i < std::size_t(kSide) * kSide; ++i) {
                std::uint8_t* p = frame.small.data() + 3 * i;
                p[1] = std::uint8_t(p[0] ^ 0x5A), p[2] = std::uint8_t(255 - p[0]);
            }
            frame.column_of = identity;
            frame.row_of = identity;
            animation.frames.push_back(std::move(frame));
            animation.delays_ms.push_back(50);
        }
        const std::vector<std::uint8_t> bytes
            = encode_animation(animation, AnimationFormat::apng, PngOptions { {}, indexed })
                  .value();
        ASSERT_GT(bytes.size(), 25u);
        EXPECT_EQ(bytes[25], indexed ? 3 : 2) << "IHDR's colour type";
        std::map<std::string, int> chunks;
        std::vector<std::uint32_t> sequence;
        for (std::size_t at = 8; at + 12 <= bytes.size();) {
            const std::uint8_t* p = bytes.data() + at;
            const std::size_t length
                = (std::size_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
            const std::string type(reinterpret_cast<const char*>(p + 4), 4);
            ++chunks[type];
            if (type == "fcTL" || type == "fdAT")
                sequence.push_back(
                    (std::uint32_t(p[8]) << 24) | (p[9] << 16) | (p[10] << 8) | p[11]);
            at += length + 12;
        }
        EXPECT_GT(chunks["IDAT"], 1) << "the first frame in several IDAT";
        EXPECT_GT(chunks["fdAT"], 2) << "the others in several fdAT each";
        EXPECT_EQ(chunks["fcTL"], 3);
        for (std::size_t i = 0; i < sequence.size(); ++i)
            ASSERT_EQ(sequence[i], i) << "the sequence runs on, chunk after chunk";
        const Animation back = decode_animation(bytes).value();
        ASSERT_EQ(back.frames.size(), animation.frames.size());
        for (std::size_t f = 0; f < back.frames.size(); ++f)
            EXPECT_TRUE(same_pixels(animation.frames[f].expand(), back.frames[f])) << "frame " << f;
    }
}

// An APNG made by an outside encoder (apngasm, which crops frames and
// chooses how each is blended and disposed of) gives back the frames it
// was made of; cut or with its frame sequence broken, it is refused, and so
// is a cut animated GIF.
TEST(AnimationInput, OutsideApngReadsBackAndBrokenAnimationsAreRefused)
{
    if (!kApngToolsRun)
        GTEST_SKIP() << "apngasm, which makes the outside APNG, is a Linux program";
    DOTART_REQUIRE_INSTALLED(have_tools(), "gdk-pixbuf-tests, apngdis and apngasm");
    const Animation party = read_animation(kPartyGif).value();
    QTemporaryDir dir;
    QStringList arguments { "anim.png" };
    const std::size_t count = 12;
    for (std::size_t f = 0; f < count; ++f) {
        const QString name = QString::asprintf("frame%02zu.png", f);
        ASSERT_TRUE(
            write_png(std::filesystem::path(dir.filePath(name).toStdString()), party.frames[f]));
        arguments << name;
    }
    arguments << "1"
              << "10";
    ASSERT_EQ(run("apngasm", arguments, dir.path()), QString());
    const std::vector<std::uint8_t> apng = file_bytes(dir.filePath("anim.png").toStdString());
    EXPECT_EQ(frame_count(apng), int(count));
    const Animation back = decode_animation(apng).value();
    ASSERT_EQ(back.frames.size(), count);
    EXPECT_EQ(back.format, AnimationFormat::apng);
    EXPECT_EQ(back.plays, 0);
    for (std::size_t f = 0; f < count; ++f) {
        EXPECT_EQ(back.frames[f], party.frames[f]) << "frame " << f;
        EXPECT_EQ(back.delays_ms[f], 100);
    }

    const std::vector<std::uint8_t> gif = file_bytes(kPartyGif);
    struct Broken {
        const char* what;
        std::vector<std::uint8_t> bytes;
        ErrorKind kind;
    };
    const Broken broken[] = {
        { "cut GIF", { gif.begin(), gif.begin() + std::ptrdiff_t(gif.size() * 6 / 10) },
            ErrorKind::truncated },
        { "cut APNG", { apng.begin(), apng.begin() + std::ptrdiff_t(apng.size() * 7 / 10) },
            ErrorKind::truncated },
        { "frame out of sequence",
            with_chunk_changed(apng, "fcTL", 2, [](std::uint8_t* data) { data[3] ^= 0x40; }),
            ErrorKind::corrupt },
        { "more frames promised",
            with_chunk_changed(apng, "acTL", 0, [](std::uint8_t* data) { ++data[3]; }),
            ErrorKind::corrupt },
        { "frame outside the canvas",
            with_chunk_changed(apng, "fcTL", 1, [](std::uint8_t* data) { data[12] = 0x10; }),
            ErrorKind::corrupt },
    };
    for (const Broken& b : broken) {
        const Result<Animation> read = decode_animation(b.bytes);
        ASSERT_FALSE(read) << b.what;
        EXPECT_EQ(read.error().kind, b.kind) << b.what << ": " << read.error().detail;
    }
}

} // namespace
