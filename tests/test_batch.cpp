/*
 * Checks batch picture conversion from output names up to the window's run handler. A typical test
 * writes pictures into a temporary folder, passes their paths to run_batch with a
 * ConversionSettings, then reloads the outputs and compares pixels, file names, counts and failure
 * lines. Where jobs or memory limits vary, a run with one job serves as the reference and the
 * files must match it byte for byte. Near the end, tests drive PixelateApp itself; they need a
 * working directory of their own, because config.json is read and written by its relative name,
 * and scripted dialogs that record what would have been shown.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <map>
#include <sstream>

#include <QBuffer>
#include <QCheckBox>
#include <QDir>
#include <QImage>
#include <QImageWriter>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QTest>

#include "app/pixelate_app.h"
#include "app/value_slider.h"
#include "kernels/resample.h"
#include "library_support.h"
#include "qt_fixtures.h"
#include "scripted_dialogs.h"
#include "test_support.h"
#include <dotart/batch.h>
#include <dotart/picture_io.h>

using namespace dotart;
using namespace dotart::testing;

namespace {

// Everything else stays at its default, so a test that needs effects, an output size or a palette
// file sets those fields on the returned value.
ConversionSettings blocks_and_colours(int pixel_size, int color_reduce)
{
    ConversionSettings settings;
    settings.pixel_size = pixel_size;
    settings.color_reduce = color_reduce;
    return settings;
}

// Counts newline characters, not text: a last line without its newline is missed, so a count equal
// to the number of failures also shows that each failure line is terminated.
int count_lines(const std::string& text)
{
    return int(std::count(text.begin(), text.end(), '\n'));
}

// The folder and the last extension go, then block size and colour count are appended. Dots at the
// front of a name belong to the stem, so ".hidden" and "..x" survive whole, while a trailing dot
// as in "name." is dropped like an empty extension.
TEST(OutputNames, FollowTheStemRule)
{
    struct Case {
        const char* input;
        const char* expected;
    };
    for (const Case& c : { Case { "/in/photo.jpg", "photo_pixelated_8_32.png" },
             Case { "/in/a.b.c.jpeg", "a.b.c_pixelated_8_32.png" },
             Case { "/in/.hidden", ".hidden_pixelated_8_32.png" },
             Case { "/in/name.", "name_pixelated_8_32.png" },
             Case { "/in/..x", "..x_pixelated_8_32.png" },
             Case { "/in/noext", "noext_pixelated_8_32.png" },
             Case { "/写真/夏 休み.png", "夏 休み_pixelated_8_32.png" },
             // A name in another encoding keeps its bytes.
             Case { "/in/\x8e\xca\x90\x5e.jpg", "\x8e\xca\x90\x5e_pixelated_8_32.png" } })
        EXPECT_EQ(output_file_name(c.input, 8, 32), c.expected) << c.input;
    EXPECT_EQ(output_path("/out", "/in/photo.jpg", 8, 32), "/out/photo_pixelated_8_32.png");
    // A full-size output gets no suffix, as the cases above show. The small kind adds "_small" and
    // ignores its factor of 1; the scaled kind puts its factor in the name, so outputs of
    // different sizes can share a folder.
    EXPECT_EQ(output_file_name("/in/a.b.jpg", 8, 32, { OutputSize::Kind::small, 1 }),
        "a.b_pixelated_8_32_small.png");
    EXPECT_EQ(output_file_name("/in/photo.jpg", 8, 32, { OutputSize::Kind::scaled, 4 }),
        "photo_pixelated_8_32_x4.png");
}

TEST(Batch, MixedBatchCountsEveryPathAndGoesOn)
{
    QTemporaryDir in, out;
    save_photo(in.filePath("one.jpg"), "JPG");
    // Two different failures are set up: this file exists but does not decode, while missing.gif
    // is never created. A good picture follows both, which proves that the batch goes on after a
    // failure.
    write_bytes(in.filePath("fake.png"), "just text\n");
    save_photo(in.filePath("二.png"), "PNG");
    const QStringList inputs = { in.filePath("one.jpg"), in.filePath("fake.png"),
        in.filePath("missing.gif"), in.filePath("二.png") };

    std::ostringstream failures;
    const BatchCounts counts = run_batch(inputs, out.path(), blocks_and_colours(8, 32), failures);
    EXPECT_EQ(counts.count_success, 2);
    EXPECT_EQ(counts.count_fail, 2);
    EXPECT_EQ(counts.count_success + counts.count_fail, inputs.size());

    const std::string lines = failures.str();
    EXPECT_EQ(count_lines(lines), 2);
    EXPECT_NE(lines.find("変換失敗: " + in.filePath("fake.png").toStdString() + " -> "),
        std::string::npos);
    EXPECT_NE(lines.find("変換失敗: " + in.filePath("missing.gif").toStdString() + " -> "),
        std::string::npos);
    // entryList sorts by name, so the expected order is fixed. Comparing the whole list also shows
    // that the failed inputs left nothing behind.
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files),
        (QStringList { "one_pixelated_8_32.png", "二_pixelated_8_32.png" }));

    // PNG is lossless, so the file on disk can be compared exactly with the result of calling
    // pixelate directly on the same picture.
    const Picture written = load(out.filePath("二_pixelated_8_32.png"));
    EXPECT_EQ(written, pixelate(load(in.filePath("二.png")), 8, 32).value());
}

// The extension is not part of the output name, so cat.jpg and cat.png both lead to
// cat_pixelated_16_16.png. By default neither is refused: both count as successes and the second
// overwrites the first.
TEST(Batch, SameStemReplacesAndRerunsKeepEarlierOutputs)
{
    QTemporaryDir in, out;
    // The widths differ, 40 against 64, so that the width of the output tells which input it came
    // from.
    save_photo(in.filePath("cat.jpg"), "JPG", 40, 40);
    save_photo(in.filePath("cat.png"), "PNG", 64, 48);
    const QStringList inputs = { in.filePath("cat.jpg"), in.filePath("cat.png") };
    std::ostringstream failures;
    EXPECT_EQ(run_batch(inputs, out.path(), blocks_and_colours(16, 16), failures).count_success, 2);
    EXPECT_EQ(load(out.filePath("cat_pixelated_16_16.png")).width(), 64) << "later one wins";

    // A block size of 4 gives another name, so the second run adds a file beside the first one
    // instead of replacing it.
    EXPECT_EQ(run_batch(inputs, out.path(), blocks_and_colours(4, 16), failures).count_success, 2);
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files),
        (QStringList { "cat_pixelated_16_16.png", "cat_pixelated_4_16.png" }));
    EXPECT_EQ(failures.str(), "");
}

// The command line's way: the later input of one output name fails, naming
// the output and the earlier input, and the earlier one's output stays, at
// any number of jobs.
TEST(Batch, RefusingTheSameOutputKeepsTheFirst)
{
    QTemporaryDir in, out;
    save_photo(in.filePath("cat.jpg"), "JPG", 40, 40);
    save_photo(in.filePath("cat.png"), "PNG", 64, 48);
    save_photo(in.filePath("dog.png"), "PNG", 32, 32);
    const QStringList inputs
        = { in.filePath("cat.jpg"), in.filePath("cat.png"), in.filePath("dog.png") };
    // Both rounds write to the same folder, so in the second one the output files already exist.
    // Two successes are still expected: the refusal concerns two inputs of one run, not a file
    // left by an earlier run.
    for (const int jobs : { 1, 2 }) {
        BatchControl control;
        control.jobs = jobs;
        control.refuse_same_output = true;
        std::vector<PictureResult> told;
        // The checks below read told[1] as the result of the second input, so this callback has to
        // be called once per picture and in input order, even with two jobs.
        control.done = [&told](const PictureResult& result) { told.push_back(result); };
        std::ostringstream failures;
        const BatchCounts counts
            = run_batch(inputs, out.path(), blocks_and_colours(16, 16), failures, control);
        EXPECT_EQ(counts.count_success, 2);
        EXPECT_EQ(counts.count_fail, 1);
        // An ASSERT, not an EXPECT, because told[1] would be out of range otherwise. The same goes
        // for the check of the error before it is dereferenced.
        ASSERT_EQ(told.size(), 3u);
        EXPECT_EQ(told[1].status, PictureResult::Status::failed);
        ASSERT_TRUE(told[1].error);
        EXPECT_EQ(told[1].error->kind, ErrorKind::same_output);
        EXPECT_EQ(told[1].error->path, fs_path(out.filePath("cat_pixelated_16_16.png")));
        // The error carries both sides of the clash: path is the output that was refused and other
        // is the input that already claimed it.
        EXPECT_EQ(told[1].error->other, fs_path(in.filePath("cat.jpg")));
        EXPECT_EQ(load(out.filePath("cat_pixelated_16_16.png")).width(), 40)
            << "the first one stays";
    }
}

// Workers share the failure lines, the counts and the kept pixel memory; a
// lone picture is split into bands of rows on the idle cores. The files and
// lines must not depend on either (the ThreadSanitizer build runs this too).
TEST(Batch, SameFilesAndLinesAtAnyNumberOfJobs)
{
    QTemporaryDir in, out;
    QStringList inputs;
    // Sizes grow from 300 x 200 to 460 x 320, so the pictures differ in the work they take and in
    // the memory they need.
    for (int i = 0; i < 5; ++i) {
        inputs << in.filePath(QStringLiteral("p%1.jpg").arg(i));
        save_photo(inputs.back(), "JPG", 300 + 40 * i, 200 + 30 * i);
    }
    // Inserted in the middle, at index 2, so that good pictures come both before and after the
    // failing one; the list now holds six paths.
    inputs.insert(2, in.filePath("fake.png"));
    write_bytes(inputs[2], "just text\n");
    // Large enough for the pixel memory to be kept between pictures.
    const QString large = in.filePath("large.png");
    save_photo(large, "PNG", 1800, 1300);
    ConversionSettings settings = blocks_and_colours(7, 24);
    // Blur mixes neighbouring pixels, so bands that ignored the rows just outside their edges
    // would change the bytes.
    settings.effects = { Effect::blur, Effect::sharpen };

    std::ostringstream reference_lines;
    QDir(out.path()).mkdir("reference");
    const QString reference_dir = out.filePath("reference");
    run_batch(inputs, reference_dir, settings, reference_lines, 1);
    // Run as a batch of its own, since the split into bands applies to a lone picture.
    run_batch({ large }, reference_dir, settings, reference_lines, 1);
    const auto reference = folder_bytes(reference_dir);
    // Five photos and the large picture; fake.png leaves no file. Without this check, two empty
    // folders would compare equal and the test would prove nothing.
    ASSERT_EQ(reference.size(), 6);
    for (int jobs : { 2, 4 }) {
        const QString dir = out.filePath(QStringLiteral("jobs%1").arg(jobs));
        // The folder has to be made first: run_batch does not create a missing one, as
        // MissingFolderFailsEveryPictureAtWriting shows.
        QDir(out.path()).mkdir(dir);
        std::ostringstream lines;
        const BatchCounts counts = run_batch(inputs, dir, settings, lines, jobs);
        EXPECT_EQ(counts.count_success, 5);
        EXPECT_EQ(counts.count_fail, 1);
        run_batch({ large }, dir, settings, lines, jobs);
        // The lines can be equal although the output folders differ, because the one failure
        // happens at reading and its line does not name the output.
        EXPECT_EQ(lines.str(), reference_lines.str()) << jobs << " jobs";
        EXPECT_EQ(folder_bytes(dir), reference) << jobs << " jobs";
    }
}

// Pictures start only while those in progress fit the memory budget; a
// picture larger than the whole budget runs alone instead of never. The
// files are those of one job whatever the budget.
TEST(Batch, MemoryBudgetLimitsPicturesAtOnce)
{
    QTemporaryDir in, out;
    QStringList inputs;
    for (int i = 0; i < 6; ++i) {
        inputs << in.filePath(QStringLiteral("p%1.png").arg(i));
        save_photo(inputs.back(), "PNG", 400, 300);
    }
    // The same picture each time, so one estimate stands for all six.
    const std::uint64_t each = memory_estimate(inputs.front());
    const ConversionSettings settings = blocks_and_colours(5, 12);
    std::ostringstream lines;
    QDir(out.path()).mkdir("one");
    run_batch(inputs, out.filePath("one"), settings, lines, 1);
    const auto expected = folder_bytes(out.filePath("one"));

    struct Case {
        std::uint64_t budget;
        int most_at_once;
    };
    // A budget of 1 is below any estimate, so pictures run alone. One and a half estimates hold
    // one picture, as two would need 2.0; two and a half hold two, as three would need 3.0.
    // Multiplying before dividing keeps the half in integer arithmetic.
    for (const Case& c : { Case { 1, 1 }, Case { each * 3 / 2, 1 }, Case { each * 5 / 2, 2 } }) {
        const QString dir = out.filePath(QStringLiteral("budget%1").arg(c.budget));
        QDir(out.path()).mkdir(dir);
        // Four jobs are more than any case allows at once, so it is the budget and not the number
        // of workers that sets the limit.
        const BatchCounts counts
            = run_batch(inputs, dir, settings, lines, 4, MemoryBudget { c.budget });
        EXPECT_EQ(counts.count_success, 6);
        EXPECT_GE(counts.most_at_once, 1);
        // Just an upper bound, since how many pictures really overlap depends on timing. The lower
        // bound of 1 shows that the figure is recorded at all.
        EXPECT_LE(counts.most_at_once, c.most_at_once) << "budget " << c.budget;
        EXPECT_EQ(folder_bytes(dir), expected) << "budget " << c.budget;
    }
}

// One pixel per block, or each block as N x N pixels: the blocks of the
// full-size output, with the same colours, on sides the block size does not
// divide.
TEST(Batch, SmallAndScaledOutputsShowTheSameBlocks)
{
    QTemporaryDir in, out;
    // With blocks of 16, 100 / 16 gives 6 columns and 61 / 16 gives 3 rows, remainders dropped.
    // Hence the 6 x 3 small output, and 18 x 9 at a scale of 3.
    save_photo(in.filePath("p.png"), "PNG", 100, 61);
    ConversionSettings settings = blocks_and_colours(16, 7);
    std::ostringstream lines;
    run_batch({ in.filePath("p.png") }, out.path(), settings, lines);
    const Picture full = load(out.filePath("p_pixelated_16_7.png"));
    settings.output_size = { OutputSize::Kind::small, 1 };
    run_batch({ in.filePath("p.png") }, out.path(), settings, lines);
    const Picture small = load(out.filePath("p_pixelated_16_7_small.png"));
    settings.output_size = { OutputSize::Kind::scaled, 3 };
    run_batch({ in.filePath("p.png") }, out.path(), settings, lines);
    const Picture scaled = load(out.filePath("p_pixelated_16_7_x3.png"));
    EXPECT_TRUE(lines.str().empty()) << lines.str();

    ASSERT_EQ(small.width(), 6);
    ASSERT_EQ(small.height(), 3);
    ASSERT_EQ(scaled.width(), 18);
    ASSERT_EQ(scaled.height(), 9);
    // For each pixel column or row of the full output, the index of the block it shows: columns
    // has 100 entries with values 0 to 5, rows has 61 with values 0 to 2.
    const std::vector<int> columns = nearest_map(6, 100), rows = nearest_map(3, 61);
    for (int y = 0; y < full.height(); ++y) {
        for (int x = 0; x < full.width(); ++x) {
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(level_at(full, x, y, c), level_at(small, columns[x], rows[y], c))
                    << x << "," << y;
        }
    }
    for (int y = 0; y < scaled.height(); ++y) {
        for (int x = 0; x < scaled.width(); ++x) {
            // Integer division finds the block: columns 0 to 2 belong to block 0, 3 to 5 to block
            // 1, and so on up to 17, which belongs to block 5.
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(level_at(scaled, x, y, c), level_at(small, x / 3, y / 3, c))
                    << x << "," << y;
        }
    }
}

// The palette file beside an output lists exactly the output's colours,
// those most blocks show first.
TEST(Batch, SavedPaletteListsTheOutputsColoursByUse)
{
    QTemporaryDir in, out;
    save_photo(in.filePath("p.png"), "PNG", 90, 70);
    ConversionSettings settings = blocks_and_colours(6, 9);
    settings.save_palette = true;
    // In the small output one pixel is one block, so counting its pixels per colour gives the
    // block counts that the palette file should state.
    settings.output_size = { OutputSize::Kind::small, 1 };
    std::ostringstream lines;
    EXPECT_EQ(run_batch({ in.filePath("p.png") }, out.path(), settings, lines).count_success, 1)
        << lines.str();
    const Picture small = load(out.filePath("p_pixelated_6_9_small.png"));
    std::map<std::uint32_t, int> uses;
    for (int y = 0; y < small.height(); ++y)
        for (int x = 0; x < small.width(); ++x)
            ++uses[(std::uint32_t(level_at(small, x, y, 0)) << 16)
                | (std::uint32_t(level_at(small, x, y, 1)) << 8) | level_at(small, x, y, 2)];

    // Lines end with CR LF on Windows.
    const QStringList file
        = QString::fromUtf8(read_bytes(out.filePath("p_pixelated_6_9_small.gpl")))
              .split(QRegularExpression("\r?\n"), Qt::SkipEmptyParts);
    // The first four non-empty lines are the header and are skipped by mid(4) below; the colours
    // start at the fifth.
    ASSERT_GE(file.size(), 4);
    EXPECT_EQ(file[0], "GIMP Palette");
    EXPECT_EQ(file[1], "Name: p_pixelated_6_9_small");
    std::map<std::uint32_t, int> listed;
    // Starts at the largest int so that the first count passes. Equal counts may follow one
    // another; a rise may not.
    int previous = INT_MAX;
    for (const QString& line : file.mid(4)) {
        // The text before the first tab holds the three levels. simplified() collapses any run of
        // spaces, without which split would return empty parts and more than three items.
        const QStringList rgb = line.section('\t', 0, 0).simplified().split(' ');
        ASSERT_EQ(rgb.size(), 3) << line.toStdString();
        const std::uint32_t colour
            = (rgb[0].toUInt() << 16) | (rgb[1].toUInt() << 8) | rgb[2].toUInt();
        // Takes the digits between the first pair of brackets, so "(12)" reads as 12. Text without
        // brackets would read as 0 and then fail against the counted uses.
        const int count = line.section('(', 1).section(')', 0, 0).toInt();
        listed[colour] = count;
        EXPECT_LE(count, previous) << "most used first: " << line.toStdString();
        previous = count;
    }
    // Compares colours and counts together: a missing colour, an extra one or a wrong count each
    // fails here.
    EXPECT_EQ(listed, uses);
    EXPECT_LE(listed.size(), 9u);
}

// One palette for the whole batch: together the outputs use at most the
// colours asked for (each alone would use that many of its own), whatever
// the dithering or the number of jobs; a picture that fails costs itself
// alone; the saved palette is the one file for the run, listing exactly the
// colours the outputs show with their block counts.
TEST(Batch, SharedPaletteBindsEveryOutput)
{
    QTemporaryDir in, out;
    QStringList inputs;
    for (int i = 0; i < 3; ++i) {
        inputs << in.filePath(QStringLiteral("p%1.png").arg(i));
        // Picture i is strong in channel i, with levels 120 to 249, and weak in the other two, at
        // 0 to 59. The three pictures therefore want different colours, which is what makes
        // sharing one palette a real constraint.
        const Picture tinted = make_picture(70 + 10 * i, 50, 3, [i](int x, int y, int c) {
            return c == i ? 120 + (x * 7 + y * 3) % 130 : (x * y) % 60;
        });
        ASSERT_TRUE(to_qimage(tinted).save(inputs.back(), "PNG"));
    }
    inputs.insert(1, in.filePath("fake.png"));
    write_bytes(inputs[1], "just text\n");
    // Collects the distinct colours over the PNG files of a folder; the name filter keeps the
    // palette file out.
    const auto union_of_colours = [&](const QString& dir) {
        std::set<std::uint32_t> colours;
        for (const QString& name : QDir(dir).entryList({ "*.png" }, QDir::Files))
            colours.merge(distinct_colours(load(QDir(dir).filePath(name))));
        return colours;
    };

    ConversionSettings settings = blocks_and_colours(4, 6);
    std::ostringstream lines;
    QDir(out.path()).mkdir("own");
    run_batch(inputs, out.filePath("own"), settings, lines);
    // Guards the test itself: if separate palettes already stayed within 6 colours together, the
    // checks below would pass without any sharing.
    EXPECT_GT(union_of_colours(out.filePath("own")).size(), 6u) << "the test needs distinct sets";

    settings.shared_palette = true;
    settings.save_palette = true;
    for (Dither dither : { Dither::none, Dither::floyd_steinberg }) {
        settings.dither = dither;
        std::map<int, QMap<QString, QByteArray>> bytes_by_jobs;
        for (int jobs : { 1, 2 }) {
            // A folder for each pair of dithering and jobs, because the output names contain
            // neither and the runs would overwrite each other.
            const QString dir
                = out.filePath(QStringLiteral("shared%1_%2").arg(int(dither)).arg(jobs));
            QDir(out.path()).mkdir(dir);
            std::ostringstream failures;
            const BatchCounts counts = run_batch(inputs, dir, settings, failures, jobs);
            EXPECT_EQ(counts.count_success, 3);
            EXPECT_EQ(counts.count_fail, 1);
            EXPECT_EQ(count_lines(failures.str()), 1) << failures.str();
            EXPECT_NE(failures.str().find("fake.png"), std::string::npos) << failures.str();
            bytes_by_jobs[jobs] = folder_bytes(dir);

            const std::set<std::uint32_t> used = union_of_colours(dir);
            EXPECT_LE(used.size(), 6u);
            EXPECT_GE(used.size(), 4u) << "the palette should use its room";
            const QStringList listed
                = QString::fromUtf8(read_bytes(QDir(dir).filePath("palette_6.gpl")))
                      .split('\n', Qt::SkipEmptyParts)
                      .mid(4);
            std::set<std::uint32_t> in_file;
            int blocks = 0;
            for (const QString& line : listed) {
                // Reads the six hexadecimal digits after the first "#" as one number, in the same
                // red, green, blue packing that distinct_colours has to use for the sets to match.
                in_file.insert(line.section('#', 1).left(6).toUInt(nullptr, 16));
                blocks += line.section('(', 1).section(')', 0, 0).toInt();
            }
            EXPECT_EQ(in_file, used);
            // Blocks of 4 on pictures 70, 80 and 90 wide and 50 high: 17, 20 and 22 columns by 12
            // rows, so 204 + 240 + 264 = 708. The outputs are full size, yet blocks are counted,
            // not pixels.
            EXPECT_EQ(blocks, 17 * 12 + 20 * 12 + 22 * 12) << "every block of every output";
            EXPECT_EQ(QDir(dir).entryList({ "*.gpl" }, QDir::Files).size(), 1);
        }
        EXPECT_EQ(bytes_by_jobs[1], bytes_by_jobs[2]) << "the same at any number of jobs";
    }
}

// A phone photo stored on its side: turned upright only when asked.
// --fast decodes a JPEG at 1/2, 1/4 or 1/8 of its size, yet writes what the
// exact road writes in size, on both sides of every step of the reduction,
// for odd picture sizes, baseline and progressive; the blocks stay close to
// the exact ones (a wrong scale or a shifted grid would not).
TEST(Batch, FastWritesTheExactSizes)
{
    QTemporaryDir dir;
    for (const bool progressive : { false, true }) {
        // The smallest picture, 15 x 9, is smaller than the largest block sizes below, so the case
        // of a block exceeding the picture is covered too.
        for (const QSize size : { QSize(1001, 667), QSize(97, 61), QSize(15, 9) }) {
            const QString input = dir.filePath(QStringLiteral("%1x%2-%3.jpg")
                                                   .arg(size.width())
                                                   .arg(size.height())
                                                   .arg(progressive));
            QImageWriter writer(input, "jpeg");
            writer.setProgressiveScanWrite(progressive);
            writer.setQuality(92);
            ASSERT_TRUE(writer.write(to_qimage(photo_like(size.width(), size.height()))));
            for (const int pixel_size : { 3, 4, 7, 8, 15, 16, 17, 40 }) {
                ConversionSettings exact = blocks_and_colours(pixel_size, 16);
                ConversionSettings fast = exact;
                fast.fast = true;
                // The reduction follows from the settings alone, so it is the same for all three
                // picture sizes at a given block size.
                const int reduction = decode_reduction(fast);
                const DecodedPicture decoded
                    = read_picture_reduced(fs_path(input), reduction).value();
                EXPECT_EQ(decoded.full_width, size.width());
                // Rounded up, so a partly filled last column is kept: 1001 pixels at a reduction
                // of 8 give (1001 + 7) / 8 = 126. full_width still reports the size before the
                // reduction.
                EXPECT_EQ(decoded.picture.width(), (size.width() + reduction - 1) / reduction);
                EXPECT_EQ(decoded.picture.height(), (size.height() + reduction - 1) / reduction);
                for (const auto kind : { OutputSize::Kind::full, OutputSize::Kind::small }) {
                    exact.output_size.kind = fast.output_size.kind = kind;
                    // Both names are reused and overwritten in every round, so the two results are
                    // loaded into memory before the next conversion.
                    const QString exact_out = dir.filePath("exact.png");
                    const QString fast_out = dir.filePath("fast.png");
                    ASSERT_TRUE(convert_file(fs_path(input), fs_path(exact_out), exact));
                    ASSERT_TRUE(convert_file(fs_path(input), fs_path(fast_out), fast));
                    const Picture want = load(exact_out), got = load(fast_out);
                    const std::string where = input.toStdString() + " at block "
                        + std::to_string(pixel_size)
                        + (kind == OutputSize::Kind::small ? " small" : "");
                    // Stops the test if the sizes differ, since the loop below walks both buffers
                    // with one index up to the length of want.
                    ASSERT_EQ(got.width(), want.width()) << where;
                    ASSERT_EQ(got.height(), want.height()) << where;
                    double error = 0;
                    for (std::size_t i = 0; i < want.size_bytes(); ++i) {
                        const double d = double(want.data()[i]) - got.data()[i];
                        error += d * d;
                    }
                    const double mse = error / double(want.size_bytes());
                    // The peak signal-to-noise ratio in decibels, higher meaning closer. 24 dB
                    // allows a mean squared error of about 259, or some 16 levels out of 255. The
                    // floor of 1e-9 avoids a division by zero when both pictures are identical.
                    EXPECT_GT(10 * std::log10(255.0 * 255.0 / std::max(mse, 1e-9)), 24.0) << where;
                }
            }
        }
    }
}

TEST(Batch, AutoOrientTurnsOnlyWhenAsked)
{
    QTemporaryDir in, out;
    const QByteArray jpeg = file_bytes(to_qimage(photo_like(64, 32)), "JPG");
    // APP1 with EXIF data whose only entry is orientation 6 (a quarter
    // turn clockwise), little-endian.
    const QByteArray app1("\xFF\xE1\x00\x22"
                          "Exif\0\0"
                          "II\x2A\0\x08\0\0\0"
                          "\x01\0"
                          "\x12\x01\x03\0\x01\0\0\0\x06\0\0\0"
                          "\0\0\0\0",
        36);
    // The first two bytes are the JPEG start marker, which must stay in front; the new segment
    // goes directly after it.
    write_bytes(in.filePath("phone.jpg"), jpeg.left(2) + app1 + jpeg.mid(2));
    ConversionSettings settings = blocks_and_colours(4, 8);
    std::ostringstream lines;
    run_batch({ in.filePath("phone.jpg") }, out.path(), settings, lines);
    // Loaded before the second run, which writes to the same name: auto_orient is not part of the
    // output name.
    const Picture stored = load(out.filePath("phone_pixelated_4_8.png"));
    settings.auto_orient = true;
    run_batch({ in.filePath("phone.jpg") }, out.path(), settings, lines);
    const Picture upright = load(out.filePath("phone_pixelated_4_8.png"));
    EXPECT_TRUE(lines.str().empty()) << lines.str();
    EXPECT_EQ(stored.width(), 64);
    EXPECT_EQ(stored.height(), 32);
    EXPECT_EQ(upright.width(), 32);
    EXPECT_EQ(upright.height(), 64);
}

TEST(Batch, MissingFolderFailsEveryPictureAtWriting)
{
    QTemporaryDir in;
    save_photo(in.filePath("a.png"), "PNG");
    std::ostringstream failures;
    // The same path is listed twice and counts as two failures. The empty settings are the
    // defaults, whose block size and colour count of 16 appear in the output name below.
    const BatchCounts counts = run_batch(
        { in.filePath("a.png"), in.filePath("a.png") }, in.filePath("nowhere"), {}, failures);
    EXPECT_EQ(counts.count_fail, 2);
    EXPECT_EQ(count_lines(failures.str()), 2);
    // The line says that the output, not the picture, is what failed.
    const std::string output = utf8_of(fs_path(in.filePath("nowhere")) / "a_pixelated_16_16.png");
    EXPECT_NE(
        failures.str().find(" -> 出力ファイルを書けません: " + output + " ("), std::string::npos)
        << failures.str();
    EXPECT_FALSE(QFileInfo::exists(in.filePath("nowhere")));
}

TEST(Batch, FailedConversionLeavesNoOutput)
{
    QTemporaryDir in, out;
    // A single-channel picture, on which the channel inversion fails; the same effect is not an
    // error of the settings as such.
    QImage grey(20, 20, QImage::Format_Grayscale8);
    grey.fill(100);
    ASSERT_TRUE(grey.save(in.filePath("grey.png")));
    std::ostringstream failures;
    ConversionSettings settings;
    settings.effects = { Effect::invert_channels };
    EXPECT_EQ(run_batch({ in.filePath("grey.png") }, out.path(), settings, failures).count_fail, 1);
    // Back to the defaults, so that the block size of 0 is the one cause of the second failure.
    settings = ConversionSettings {};
    settings.pixel_size = 0;
    EXPECT_EQ(run_batch({ in.filePath("grey.png") }, out.path(), settings, failures).count_fail, 1);
    EXPECT_TRUE(QDir(out.path()).isEmpty());
    EXPECT_EQ(count_lines(failures.str()), 2);
}

// The handler: checks, settings saved, summary box.
class RunConversion : public ::testing::Test {
protected:
    // Has to be in place before a PixelateApp is built, since the window reads config.json from
    // the current directory at that point.
    TemporaryWorkingDirectory cwd;
    // A fixture member, so it outlives the app that each test builds around it.
    ScriptedDialogs dialogs;
};

TEST_F(RunConversion, WarnsInOrderAndSavesNothing)
{
    PixelateApp app(dialogs);
    // Neither inputs nor a folder are set, yet one warning is expected: the check of the inputs
    // comes first and ends the run. The second attempt then gets as far as the folder.
    QTest::mouseClick(app.btn_run, Qt::LeftButton);
    // The file need not exist, as the missing folder stops the handler before any picture is read.
    app.input_paths = { "/somewhere/a.png" };
    app.run_conversion();
    ASSERT_EQ(dialogs.calls().size(), 2u);
    EXPECT_EQ(dialogs.calls()[0].kind, "warning");
    EXPECT_EQ(dialogs.calls()[0].title, "警告");
    EXPECT_EQ(dialogs.calls()[0].text, "画像ファイルが選択されていません。");
    EXPECT_EQ(dialogs.calls()[1].text, "保存先フォルダが選択されていません。");
    EXPECT_FALSE(QFileInfo::exists("config.json"));
}

TEST_F(RunConversion, SavesControlsInCheckBoxOrderAndReportsCounts)
{
    // Written before the app is built so that it is loaded. The unknown "custom" key is there to
    // show that saving keeps what the window does not understand.
    write_bytes("config.json", R"({"pixel_size": 8, "color_reduce": 4, "custom": [1]})");
    QTemporaryDir out;
    save_photo(cwd.file("photo.jpg"), "JPG");
    write_bytes(cwd.file("broken.png"), "nope");

    PixelateApp app(dialogs);
    app.input_paths = { cwd.file("photo.jpg"), cwd.file("broken.png") };
    app.output_dir = out.path();
    // The slider counts in tenths: position 12 stands for 1.2 and 0 for 0.0.
    app.brightness_var->slider()->setValue(12);
    app.saturation_var->slider()->setValue(0);
    // Ticked in reverse; stored in check-box order.
    app.effects_vars[4].second->setChecked(true);
    app.effects_vars[0].second->setChecked(true);
    app.run_conversion();

    ASSERT_EQ(dialogs.calls().size(), 1u);
    EXPECT_EQ(dialogs.calls()[0].kind, "information");
    EXPECT_EQ(dialogs.calls()[0].title, "完了");
    EXPECT_EQ(dialogs.calls()[0].text, "1 件の変換が完了しました。\n失敗: 1 件");
    // An exact comparison of doubles. It holds for 12 / 10.0 but not for 12 * 0.1, which gives
    // 1.2000000000000002.
    EXPECT_EQ(app.brightness, 1.2);
    EXPECT_EQ(app.effects, (std::vector<std::string> { "反転", "カラフル反転" }));
    // Keys already in the file keep their place and the others are appended in a fixed order.
    // Contrast was not touched and is saved with its default of 1.0.
    EXPECT_EQ(read_bytes("config.json").toStdString(),
        with_system_lines(
            "{\n  \"pixel_size\": 8,\n  \"color_reduce\": 4,\n  \"custom\": [\n    1\n  ],\n"
            "  \"brightness\": 1.2,\n  \"contrast\": 1.0,\n  \"saturation\": 0.0,\n"
            "  \"effects\": [\n    \"反転\",\n    \"カラフル反転\"\n  ]\n}"));
    EXPECT_TRUE(QFileInfo::exists(out.filePath("photo_pixelated_8_4.png")));
    // Exactly 4 colours, so the color_reduce from config.json reached the conversion as well as
    // the file name.
    EXPECT_EQ(distinct_colours(load(out.filePath("photo_pixelated_8_4.png"))).size(), 4u);
}

// A pixel size the window never offers, written into config.json by hand,
// is kept as it stands and handed to the conversion: 0 fails every
// picture, a negative size or one larger than the picture makes one block;
// a value that is not a whole number within int is as good as absent.
TEST(RunConversionStored, HandEditedPixelSizesAreKeptAsTheyStand)
{
    struct Case {
        const char* stored; // the JSON value of "pixel_size"
        int pixel_size;
        const char* summary;
        const char* output; // nullptr: none written
        std::size_t colours; // of the output
    };
    // 2147483647 is the largest int and is kept, while 2147483648 is one too many and falls back
    // to 16. So do a quoted "8" and 8.0, although both look like 8. A size kept from the file
    // appears in the output name, minus sign included.
    const Case cases[] = {
        { "0", 0, "0 件の変換が完了しました。\n失敗: 1 件", nullptr, 0 },
        { "-3", -3, "1 件の変換が完了しました。\n失敗: 0 件", "photo_pixelated_-3_16.png", 1 },
        { "2147483647", INT_MAX, "1 件の変換が完了しました。\n失敗: 0 件",
            "photo_pixelated_2147483647_16.png", 1 },
        { "2147483648", 16, "1 件の変換が完了しました。\n失敗: 0 件", "photo_pixelated_16_16.png",
            6 },
        { "\"8\"", 16, "1 件の変換が完了しました。\n失敗: 0 件", "photo_pixelated_16_16.png", 6 },
        { "8.0", 16, "1 件の変換が完了しました。\n失敗: 0 件", "photo_pixelated_16_16.png", 6 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        // New for each case, so that the config.json saved by one run is not read by the next.
        TemporaryWorkingDirectory cwd;
        // The value is pasted in as raw JSON, so the case with quotes yields a string and not a
        // number.
        write_bytes("config.json", QByteArray(R"({"pixel_size": )") + c.stored + "}");
        save_photo(cwd.file("photo.png"), "PNG");
        QTemporaryDir out;
        ScriptedDialogs dialogs;
        PixelateApp app(dialogs);
        // Checked before the run, so this is the value as loaded, not one changed by the
        // conversion.
        EXPECT_EQ(app.pixel_size, c.pixel_size);
        EXPECT_EQ(
            app.btn_pixel_size->text(), QStringLiteral("ピクセルサイズ: %1").arg(c.pixel_size));
        app.input_paths = { cwd.file("photo.png") };
        app.output_dir = out.path();
        app.run_conversion();
        ASSERT_EQ(dialogs.calls().size(), 1u);
        EXPECT_EQ(dialogs.calls()[0].text, QString::fromUtf8(c.summary));
        const QStringList written = QDir(out.path()).entryList(QDir::Files);
        if (!c.output) {
            EXPECT_TRUE(written.isEmpty()) << written.join(' ').toStdString();
            continue;
        }
        // Comparing the whole list shows that one file was written under the expected name and
        // nothing else beside it.
        ASSERT_EQ(written, QStringList { c.output });
        EXPECT_EQ(distinct_colours(load(out.filePath(c.output))).size(), c.colours);
    }
}

} // namespace
