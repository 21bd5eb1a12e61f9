#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string_view>
#include <tuple>

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <csignal>
#include <gif_lib.h>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <zlib.h>

#include "app/pixelate_app.h"
#include "cli/cli_options.h"
#include "cli/option_table.h"
#include "io/probe.h"
#include "library_support.h"
#include "picture_fixtures.h"
#include "png_chunk_edits.h"
#include "qt_fixtures.h"
#include "scripted_dialogs.h"
#include "test_support.h"
#include <dotart/batch.h>
#include <dotart/named_palettes.h>
#include <dotart/picture_io.h>

using namespace dotart;
using namespace dotart::cli;
using namespace dotart::testing;

namespace {

// The arguments as the program reads them: UTF-8 (on POSIX the bytes of a
// name, which Qt spells in UTF-8 too).
CliOptions parse(const QStringList& arguments)
{
    std::vector<std::string> bytes;
    for (const QString& argument : arguments)
        bytes.push_back(argument.toStdString());
    return parse_arguments(bytes);
}

QStringList qt_paths(const std::vector<std::filesystem::path>& paths)
{
    QStringList list;
    for (const std::filesystem::path& path : paths)
        list << QDir::fromNativeSeparators(QString::fromStdString(utf8_of(path)));
    return list;
}

struct CliResult {
    int exit_code;
    QString out, err;
};

CliResult run_cli(const QStringList& arguments, const QString& working_dir)
{
    QProcess process;
    process.setWorkingDirectory(working_dir);
    process.start(QStringLiteral(DOTART_CLI), arguments);
    if (!process.waitForStarted())
        return { -1, QString(), "cannot start " DOTART_CLI ": " + process.errorString() };
    process.waitForFinished(120000);
    // What a console program says on Windows ends its lines with CR LF.
    return { process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
        QString::fromUtf8(process.readAllStandardError()).remove('\r') };
}

// A PNG without its settings chunk (tEXt "dotart:settings"), and that
// chunk's text: the command line's one addition to the window's bytes.
std::pair<QByteArray, QByteArray> split_settings_chunk(const QByteArray& png)
{
    QByteArray rest = png.left(8), text;
    for (qsizetype at = 8; at + 12 <= png.size();) {
        const qsizetype length = (qsizetype(std::uint8_t(png[at])) << 24)
            | (std::uint8_t(png[at + 1]) << 16) | (std::uint8_t(png[at + 2]) << 8)
            | std::uint8_t(png[at + 3]);
        const QByteArray chunk = png.mid(at, 12 + length);
        if (chunk.mid(4, 4) == "tEXt"
            && chunk.mid(8).startsWith(QByteArray("dotart:settings\0", 16)))
            text = chunk.mid(8 + 16, length - 16);
        else
            rest += chunk;
        at += 12 + length;
    }
    return { rest, text };
}

std::vector<std::uint8_t> file_bytes_of(const QString& path)
{
    const QByteArray bytes = read_bytes(path);
    return { bytes.begin(), bytes.end() };
}

TEST(CliArguments, RejectWhatCannotBeRight)
{
    const QStringList bad[] = {
        { "-p", "0" },
        { "-p", "x" },
        { "-p", "1.5" },
        { "-c", "0" },
        { "-c", "257" },
        { "--brightness", "-1" },
        { "--contrast", "nan" },
        { "--saturation", "" },
        { "-e", "sparkle" },
        { "--frobnicate" },
        { "-o" },
        { "--quiet=yes" },
        { "-j", "0" },
        { "--max-memory", "0" },
        { "--size", "0" },
        { "--size", "65" },
        { "--size", "tiny" },
        { "--save-palette=yes" },
        { "--dither", "random" },
        { "--shrink", "box" },
        { "--shrink", "" },
        { "--shrink" },
        // An output name that says the other format than --animation.
        { "--animation", "gif", "in.gif", "-o", "x.png" },
        { "--animation", "apng", "in.gif", "-o", "x.GIF" },
        { "--palette", "list", "a.png" },
    };
    for (const QStringList& arguments : bad)
        EXPECT_THROW(parse(arguments), UsageError) << arguments.join(' ').toStdString();
}

// A setting's range is one rule: the command line takes the last value the
// library takes and refuses the next, which the library refuses too.
TEST(CliArguments, RangesAreTheLibrarysOwn)
{
    using Set = std::function<void(ConversionSettings&, double)>;
    const std::tuple<const char*, double, double, Set> rows[] = {
        { "-p", kPixelSizeRange.low, kPixelSizeRange.high,
            [](ConversionSettings& s, double v) { s.pixel_size = int(v); } },
        { "-c", kColorReduceRange.low, kColorReduceRange.high,
            [](ConversionSettings& s, double v) { s.color_reduce = int(v); } },
        { "--size", kOutputScaleRange.low, kOutputScaleRange.high,
            [](ConversionSettings& s, double v) {
                s.output_size = { OutputSize::Kind::scaled, int(v) };
            } },
        { "--grid", kGridCellRange.low, kGridCellRange.high,
            [](ConversionSettings& s, double v) {
                s.grid = { GridSettings::Kind::fixed, v, v };
            } },
    };
    const Picture picture = noise_picture(6, 5, 3);
    const auto library_refuses = [&](const Set& set, double value) {
        ConversionSettings settings;
        set(settings, value);
        try {
            (void)pixelate_blocks(picture, settings).value();
        } catch (const Failure& failure) {
            return failure.error().kind == ErrorKind::bad_settings;
        }
        return false;
    };
    for (const auto& [option, low, high, set] : rows) {
        for (const double taken : { low, high }) {
            EXPECT_NO_THROW(parse({ option, QString::number(taken, 'g', 12) })) << option;
            EXPECT_FALSE(library_refuses(set, taken)) << option << " " << taken;
        }
        for (const double refused : { low - 1, high + 1 }) {
            EXPECT_THROW(parse({ option, QString::number(refused, 'g', 12) }), UsageError)
                << option << " " << refused;
            // No int holds a block size past the top.
            if (std::string_view(option) != "-p" || refused < low) {
                EXPECT_TRUE(library_refuses(set, refused)) << option << " " << refused;
            }
        }
    }
    // Further below, the library keeps the design's reading of a block size
    // a settings file may hold: one block.
    EXPECT_FALSE(library_refuses(std::get<3>(rows[0]), -3));
}

// Every usual way of writing the same options reads the same.
TEST(CliArguments, UsualFormsParseAlike)
{
    const QStringList forms[] = {
        { "-p8", "-c16", "-qr", "a.png", "-oout" },
        { "-p", "8", "-c", "16", "-q", "-r", "a.png", "-o", "out" },
        { "--pixel-size=8", "--colors=16", "--quiet", "--recursive", "a.png", "--output=out" },
        { "--pixel-size", "8", "--colors", "16", "-rq", "--output", "out", "--", "a.png" },
        { "a.png", "-rqp", "8", "-c", "16", "-o", "out" },
    };
    for (const QStringList& form : forms) {
        const CliOptions options = parse(form);
        const std::string shown = form.join(' ').toStdString();
        EXPECT_EQ(options.pixel_size, 8) << shown;
        EXPECT_EQ(options.color_reduce, 16) << shown;
        EXPECT_TRUE(options.quiet && options.recursive) << shown;
        EXPECT_EQ(options.inputs, std::vector<std::filesystem::path> { "a.png" }) << shown;
        EXPECT_EQ(options.output, "out") << shown;
    }
    // After "--" everything is a name, even one that looks like an option.
    EXPECT_EQ(parse({ "--", "-p8" }).inputs, std::vector<std::filesystem::path> { "-p8" });
}

// The man page and the completion are made from the option table at build
// time: what is installed knows every option, and the completion works.
TEST(CliArguments, ManualAndCompletionKnowEveryOption)
{
    DOTART_SKIP_ON_WINDOWS(
        "the man page and the bash completion come only with the Debian package");
    const QString built = QStringLiteral(DOTART_PACKAGING_BUILD);
    const std::string manual = read_bytes(built + "/dotart-cli.1").toStdString();
    ASSERT_FALSE(manual.empty());
    for (const OptionRow& option : options_table()) {
        std::string roff = "\\-\\-";
        for (const char* c = option.long_name; *c; ++c)
            roff += *c == '-' ? std::string("\\-") : std::string(1, *c);
        EXPECT_NE(manual.find(roff), std::string::npos) << option.long_name;
        EXPECT_NE(help_text().find(std::string("--") + option.long_name), std::string::npos)
            << option.long_name;
    }
    // Completing "--pix" and "--dither f" as bash would.
    QProcess bash;
    bash.start("bash",
        { "-c",
            "source \"$0\"; COMP_WORDS=(dotart-cli --pix); COMP_CWORD=1; _dotart_cli; "
            "echo \"${COMPREPLY[*]}\"; COMP_WORDS=(dotart-cli --dither f); COMP_CWORD=2; "
            "_dotart_cli; echo \"${COMPREPLY[*]}\"",
            built + "/dotart-cli.bash" });
    ASSERT_TRUE(bash.waitForFinished(30000));
    EXPECT_EQ(bash.readAllStandardOutput(), "--pixel-size\nfloyd-steinberg\n")
        << bash.readAllStandardError().toStdString();
}

// A whole-number option's help and manual state the range it parses with,
// in the words of the range the library declares, never numbers of their
// own.
TEST(CliArguments, RangedOptionsStateTheLibrarysRange)
{
    const std::map<std::string_view, const SettingRange<int>*> declared
        = { { "pixel-size", &kPixelSizeRange }, { "colors", &kColorReduceRange },
              { "size", &kOutputScaleRange } };
    for (const OptionRow& option : options_table()) {
        SCOPED_TRACE(option.long_name);
        const auto it = declared.find(option.long_name);
        EXPECT_EQ(option.range, it == declared.end() ? nullptr : it->second);
        for (const std::string_view text : { option.help, option.manual })
            EXPECT_EQ(text.find("{range}") != std::string_view::npos, option.range != nullptr);
        if (!option.range)
            continue;
        const std::string help = with_range(option, option.help, true);
        EXPECT_NE(help.find(std::to_string(option.range->low)), std::string::npos);
        // --help indents the continuation lines.
        for (const QString& line : QString::fromStdString(help).split('\n'))
            EXPECT_TRUE(help_text().find(line.toStdString()) != std::string::npos) << help;
        EXPECT_NE(
            manual_options().find(with_range(option, option.manual, false)), std::string::npos);
    }
    const OptionRow& colors = *std::find_if(options_table().begin(), options_table().end(),
        [](const OptionRow& option) { return option.id == OptionId::colors; });
    EXPECT_EQ(with_range(colors, colors.help, true), "色数（1～256、auto は --max-error を参照）");
    EXPECT_EQ(with_range(colors, colors.manual, false),
        "Palette colours, 1 to 256 (default 16), or \\fBauto\\fR (see \\fB\\-\\-max\\-error\\fR).");
}

// --palette takes a built-in palette by name, in any case and with or
// without its hyphen; a name that is neither a file nor a palette is a
// usage error naming the closest palettes.
TEST(CliArguments, NamedPalettes)
{
    QTemporaryDir dir;
    const ConversionSettings pico = resolve_settings(parse({ "--palette", "PICO8" }), {});
    ASSERT_EQ(pico.palette.size(), 16u);
    EXPECT_EQ(pico.palette[8], 0xff004du) << "PICO-8's red";
    EXPECT_EQ(pico.color_reduce, 16);
    const std::map<std::string, std::size_t> sizes
        = { { "game-boy", 4 }, { "nes", 55 }, { "cga", 16 }, { "c64", 16 }, { "endesga-32", 32 },
              { "sweetie-16", 16 }, { "aap-64", 64 } };
    for (const auto& [name, size] : sizes)
        EXPECT_EQ(resolve_settings(parse({ "--palette", QString::fromStdString(name) }), {})
                      .palette.size(),
            size)
            << name;
    try {
        resolve_settings(parse({ "--palette", "sweety16" }), {});
        ADD_FAILURE() << "an unknown palette name was taken";
    } catch (const UsageError& error) {
        EXPECT_NE(std::string(error.what()).find("sweetie-16"), std::string::npos) << error.what();
    }
    const CliResult list = run_cli({ "--palette", "list" }, dir.path());
    EXPECT_EQ(list.exit_code, 0);
    EXPECT_EQ(list.out.count('\n'), qsizetype(named_palettes().size()));
    EXPECT_TRUE(list.out.contains("aap-64")) << list.out.toStdString();
}

// The options that control the adaptive palette: what each takes, and
// what each refuses, whether the parser or the settings see the mistake.
TEST(CliArguments, PaletteControlsTakeTheirFormsAndRefuseTheRest)
{
    QTemporaryDir dir;
    const QString hex = dir.filePath("locked.hex");
    write_bytes(hex, "#102030\nA0B0C0\n102030\n");
    struct Taken {
        QStringList arguments;
        std::vector<std::uint32_t> locked;
    };
    const Taken taken[] = {
        { { "--lock-colors", "ff0000,#00Ff00" }, { 0xFF0000, 0x00FF00 } },
        { { "--lock-colors", "000000,000000,ffffff" }, { 0x000000, 0xFFFFFF } },
        { { "--lock-colors", hex }, { 0x102030, 0xA0B0C0 } },
        { { "-c", "2", "--lock-colors", "ff0000,00ff00" }, { 0xFF0000, 0x00FF00 } },
    };
    for (const Taken& t : taken)
        EXPECT_EQ(resolve_settings(parse(t.arguments), {}).locked_colours, t.locked)
            << t.arguments.join(' ').toStdString();
    struct Count {
        QStringList arguments;
        bool automatic;
        int colours;
        double max_error;
    };
    const Count counts[] = {
        { { "-c", "auto" }, true, 256, DEFAULT_MAX_ERROR },
        { { "-c", "auto", "--max-error", "1.5" }, true, 256, 1.5 },
        { { "-c", "auto", "-c", "8" }, false, 8, DEFAULT_MAX_ERROR },
        { { "-c", "8", "-c", "auto", "--lock-colors", "ff0000" }, true, 256, DEFAULT_MAX_ERROR },
    };
    for (const Count& c : counts) {
        const ConversionSettings settings = resolve_settings(parse(c.arguments), {});
        EXPECT_EQ(settings.auto_colours, c.automatic) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(settings.color_reduce, c.colours) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(settings.max_error, c.max_error) << c.arguments.join(' ').toStdString();
    }
    EXPECT_EQ(resolve_settings(parse({}), {}).palette_order, PaletteOrder::own);
    for (const auto& [word, order] : { std::pair { "ramps", PaletteOrder::ramps },
             { "frequency", PaletteOrder::frequency }, { "none", PaletteOrder::none } })
        EXPECT_EQ(
            resolve_settings(parse({ "--indexed", "--palette-order", word }), {}).palette_order,
            order);
    const QStringList refused[] = {
        { "--lock-colors", "" },
        { "--lock-colors", "ff00" },
        { "--lock-colors", "ff0000,,00ff00" },
        { "--lock-colors", "gg0000" },
        { "--lock-colors", dir.filePath("missing.hex") },
        { "--palette", "pico-8", "--lock-colors", "ff0000" },
        { "-c", "1", "--lock-colors", "ff0000,00ff00" },
        { "-c", "automatic" },
        { "-c", "auto", "--palette", "pico-8" },
        { "-c", "auto", "--shared-palette" },
        { "-c", "auto", "--animation", "gif" },
        { "--max-error", "2" },
        { "-c", "auto", "--max-error", "0" },
        { "-c", "auto", "--max-error", "101" },
        { "-c", "auto", "--max-error", "x" },
        { "--palette-order", "rainbow", "--save-palette" },
        { "--palette-order", "ramps" },
    };
    for (const QStringList& arguments : refused)
        EXPECT_THROW(resolve_settings(parse(arguments), {}), UsageError)
            << arguments.join(' ').toStdString();
}

// Full-width digits, as the window's manual entry takes them.
TEST(CliArguments, TakeDigitsOfAnyWidth)
{
    const CliOptions options = parse({ "-p", "１２", "-c", "０８", "--brightness", "１.５", "-j",
        "２", "--max-memory", "５１２" });
    EXPECT_EQ(options.pixel_size, 12);
    EXPECT_EQ(options.color_reduce, 8);
    EXPECT_EQ(options.brightness, 1.5);
    EXPECT_EQ(options.jobs, 2);
    EXPECT_EQ(options.max_memory_mb, 512);
    EXPECT_EQ(parse({ "--size", "small" }).output_size.kind, OutputSize::Kind::small);
    const OutputSize scaled = parse({ "--size", "６４" }).output_size;
    EXPECT_EQ(scaled.kind, OutputSize::Kind::scaled);
    EXPECT_EQ(scaled.scale, 64);
    EXPECT_EQ(parse({ "--size", "full" }).output_size.kind, OutputSize::Kind::full);
    EXPECT_TRUE(resolve_settings(parse({ "--save-palette" }), {}).save_palette);
    EXPECT_EQ(resolve_settings(parse({ "--dither", "floyd-steinberg" }), {}).dither,
        Dither::floyd_steinberg);
    EXPECT_EQ(resolve_settings(parse({ "--shrink", "detail" }), {}).shrink,
        ConversionSettings::Shrink::detail);
    EXPECT_EQ(resolve_settings(parse({ "--shrink", "tent" }), {}).shrink,
        ConversionSettings::Shrink::tent);
    EXPECT_EQ(resolve_settings(parse({}), {}).shrink, ConversionSettings::Shrink::tent);
    EXPECT_THROW(parse({ "-p", "１x" }), UsageError);
}

TEST(CliArguments, ReadValuesAliasesAndOrder)
{
    const CliOptions options
        = parse({ "a.jpg", "--output=out", "-p", "8", "--colors", "32", "--brightness", "1.2", "-e",
            "sharpen", "-e", "反転", "-e", "invert", "-j", "3", "-q", "--", "-odd.png" });
    EXPECT_EQ(options.inputs, (std::vector<std::filesystem::path> { "a.jpg", "-odd.png" }));
    EXPECT_EQ(options.output, "out");
    EXPECT_EQ(options.pixel_size, 8);
    EXPECT_EQ(options.color_reduce, 32);
    EXPECT_EQ(options.brightness, 1.2);
    EXPECT_EQ(options.effects.names(), (std::vector<std::string> { "反転", "シャープ" }));
    EXPECT_EQ(options.jobs, 3);
    EXPECT_TRUE(options.quiet);
}

TEST(CliArguments, CommandLineOverridesStoredSettings)
{
    const SettingsDocument config = SettingsDocument::parse(
        R"({"pixel_size": 4, "color_reduce": 8, "contrast": 0.5, "effects": ["ぼかし"]})");
    const ConversionSettings mixed = resolve_settings(parse({ "-p", "32" }), config);
    EXPECT_EQ(mixed.pixel_size, 32);
    EXPECT_EQ(mixed.color_reduce, 8);
    EXPECT_EQ(mixed.contrast, 0.5);
    EXPECT_EQ(mixed.saturation, 1.0);
    EXPECT_EQ(mixed.effects, EffectSet { Effect::blur });

    const ConversionSettings fresh = resolve_settings(parse({ "--no-config" }), config);
    EXPECT_EQ(fresh.pixel_size, 16);
    EXPECT_EQ(fresh.color_reduce, 16);
    EXPECT_TRUE(fresh.effects.empty());
}

TEST(CliInputs, FoldersGivePicturesDirectlyInsideInNameOrder)
{
    QTemporaryDir dir;
    QDir(dir.path()).mkdir("in");
    QDir(dir.path()).mkdir("in/sub");
    for (const char* name :
        { "b.JPG", "a.png", "c.Gif", "notes.txt", "d.bmp", "e.jpeg", "sub/f.png" })
        write_bytes(dir.filePath(QStringLiteral("in/") + name), "x");
    ASSERT_TRUE(QFile::link(dir.filePath("in/gone.png"), dir.filePath("in/dangling.png")));
    CliOptions options
        = parse({ dir.filePath("single.png"), dir.filePath("in"), "-o", dir.path() });
    const QStringList inputs = qt_paths(expand_inputs(options).paths);
    QStringList names;
    for (const QString& path : inputs)
        names << QFileInfo(path).fileName();
    EXPECT_EQ(names,
        (QStringList {
            "single.png", "a.png", "b.JPG", "c.Gif", "d.bmp", "dangling.png", "e.jpeg" }));

    options.output = fs_path(dir.filePath("missing"));
    EXPECT_THROW(expand_inputs(options), UsageError);
    options.output = fs_path(dir.filePath("in/notes.txt"));
    try {
        expand_inputs(options);
        ADD_FAILURE() << "a file was taken for the output folder";
    } catch (const UsageError& error) {
        EXPECT_NE(std::string(error.what()).find("フォルダではありません"), std::string::npos)
            << error.what();
    }
    // A .png output is one file, for one input only.
    options.output = fs_path(dir.filePath("in/a.png"));
    EXPECT_THROW(expand_inputs(options), UsageError);
    // Subfolders are not searched, so a folder with pictures only deeper down gives nothing.
    QDir(dir.path()).mkpath("nested/deeper");
    write_bytes(dir.filePath("nested/deeper/g.png"), "x");
    EXPECT_THROW(expand_inputs(parse({ dir.filePath("nested"), "-o", dir.path() })), UsageError);
}

TEST(CliRun, UsageErrorsExitTwoAndWriteNothing)
{
    QTemporaryDir dir;
    save_photo(dir.filePath("a.png"), "PNG", 40, 30);
    QDir(dir.path()).mkdir("out");
    write_bytes(dir.filePath("p.hex"), "ff0000\n00ff00\n");
    write_bytes(dir.filePath("bad.hex"), "ff0000\ngreen\n");
    for (const QStringList& arguments : { QStringList { "a.png", "-o", "out", "-c", "300" },
             QStringList { "a.png", "-o", "nowhere" }, QStringList { "-o", "out" },
             QStringList { "a.png", "-o", "out", "-e", "glow" },
             QStringList { "a.png", "-o", "out", "--palette", "missing.gpl" },
             QStringList { "a.png", "-o", "out", "--palette", "bad.hex" },
             QStringList { "a.png", "-o", "out", "--palette", "p.hex", "-c", "4" },
             QStringList { "a.png", "-o", "out", "--palette", "p.hex", "--shared-palette" } }) {
        const CliResult run = run_cli(arguments, dir.path());
        EXPECT_EQ(run.exit_code, 2) << arguments.join(' ').toStdString();
        EXPECT_TRUE(run.err.startsWith("dotart-cli: ")) << run.err.toStdString();
        EXPECT_EQ(run.err.count('\n'), 1) << run.err.toStdString();
    }
    EXPECT_TRUE(QDir(dir.filePath("out")).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("config.json")));
}

// Two inputs with one stem: the command line never replaces the first
// output silently.
TEST(CliRun, SameOutputNameFailsTheLaterInput)
{
    QTemporaryDir dir;
    save_photo(dir.filePath("photo.jpg"), "JPG", 64, 48);
    save_photo(dir.filePath("photo.png"), "PNG", 32, 32);
    QDir(dir.path()).mkdir("out");
    const CliResult run
        = run_cli({ "photo.jpg", "photo.png", "-o", "out", "--no-config" }, dir.path());
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(run.err.startsWith("変換失敗: photo.png -> ")) << run.err.toStdString();
    EXPECT_EQ(load(dir.filePath("out/photo_pixelated_16_16.png")).width(), 64);
}

// A report that cannot be written whole leaves the earlier complete report
// as it was, and the reason names the cause. The disk "fills" through a
// file-size limit of 1 KiB, with SIGXFSZ ignored so that writes fail with
// EFBIG instead of ending the process.
TEST(CliRun, ReportThatCannotBeWrittenKeepsTheEarlierOne)
{
    DOTART_SKIP_ON_WINDOWS("it runs dotart-cli from bash, a Linux program");
    QTemporaryDir dir;
    QStringList arguments;
    for (int i = 0; i < 12; ++i) {
        save_photo(dir.filePath(QStringLiteral("p%1.png").arg(i)), "PNG", 16, 16);
        arguments << QStringLiteral("p%1.png").arg(i);
    }
    QDir(dir.path()).mkdir("out");
    write_bytes(dir.filePath("report.jsonl"), "the earlier report\n");
    QProcess shell;
    shell.setWorkingDirectory(dir.path());
    shell.start("bash",
        QStringList { "-c", "trap '' XFSZ; ulimit -f 1; exec \"$0\" \"$@\"",
            QStringLiteral(DOTART_CLI), "--no-config", "-p", "4", "--report", "report.jsonl", "-o",
            "out" }
            + arguments);
    ASSERT_TRUE(shell.waitForFinished(120000));
    const QString err = QString::fromUtf8(shell.readAllStandardError());
    EXPECT_EQ(shell.exitCode(), 1) << err.toStdString();
    EXPECT_TRUE(err.contains("レポートを書けません") && err.contains("File too large)"))
        << err.toStdString();
    EXPECT_EQ(read_bytes(dir.filePath("report.jsonl")), "the earlier report\n");
}

// --skip-existing keeps only outputs made with the same settings: the
// output name holds the block size and colours, not the tone, the effects
// or the options, so each output records them and is compared.
TEST(CliRun, SkipExistingKeepsOnlyOutputsOfTheSameSettings)
{
    QTemporaryDir dir;
    save_photo(dir.filePath("a.jpg"), "JPG", 64, 48);
    QDir(dir.path()).mkdir("out");
    const QString output = dir.filePath("out/a_pixelated_4_16.png");
    const QStringList base = { "a.jpg", "-o", "out", "--no-config", "-p", "4", "--skip-existing" };
    const auto skipped = [&](const QStringList& extra) {
        const CliResult run = run_cli(base + extra, dir.path());
        EXPECT_EQ(run.exit_code, 0) << run.err.toStdString();
        return run.err.contains("スキップ: 1 件");
    };
    EXPECT_FALSE(skipped({}));
    EXPECT_TRUE(skipped({})) << "the same settings again";
    EXPECT_FALSE(skipped({ "--brightness", "1.5" })) << "another tone, the same name";
    const QByteArray brighter = read_bytes(output);
    EXPECT_TRUE(skipped({ "--brightness", "1.5" }));
    EXPECT_FALSE(skipped({ "--brightness", "1.5", "-e", "blur" }));
    EXPECT_NE(read_bytes(output), brighter);

    // An output without the record, as the window writes it, is made again.
    ASSERT_TRUE(convert_file(fs_path(dir.filePath("a.jpg")), fs_path(output),
        ConversionSettings::of(4, 16, 1, 1, 1, {})));
    EXPECT_FALSE(skipped({}));
}

// What an image library warns about stays with the picture: a damaged
// ancillary chunk (a text chunk whose CRC fails) changes no pixel, so the
// picture converts and nothing of libpng's reaches standard error.
TEST(CliRun, LibraryWarningsStayWithThePicture)
{
    QTemporaryDir dir;
    QImage image(8, 8, QImage::Format_RGB888);
    image.fill(QColor(30, 120, 200));
    image.setText("Comment", "hello");
    QByteArray png = file_bytes(image, "PNG");
    const qsizetype text = png.indexOf("tEXt");
    ASSERT_GT(text, 0);
    png[text + 6] = char(png[text + 6] ^ 1); // inside the chunk: its CRC no longer holds
    write_bytes(dir.filePath("noted.png"), png);
    QDir(dir.path()).mkdir("out");
    const CliResult run = run_cli({ "noted.png", "-o", "out", "--no-config" }, dir.path());
    EXPECT_EQ(run.exit_code, 0) << run.err.toStdString();
    EXPECT_FALSE(run.err.contains("libpng")) << run.err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("out/noted_pixelated_16_16.png")));
}

// What the reader passed over is shown under the picture's -v line and
// recorded in its report line, whichever road the picture takes: a batch
// with a palette each, one shared palette, one picture to one file. A
// picture of libpng's test suite with a tIME of month 13, beside the
// picture as it was, which has nothing to tell.
TEST(CliRun, PassedOverFaultsAreShownWithVerboseAndReported)
{
    DOTART_REQUIRE_OUTSIDE_PICTURES("libpng/pngsuite");
    QTemporaryDir dir;
    const QByteArray original = read_bytes(outside_pictures("libpng/pngsuite/basn2c08.png"));
    std::vector<PngChunkEdit> chunks = png_chunks_of(original);
    chunks.insert(chunks.begin() + 1, { "tIME", QByteArray::fromHex("07e80d01000000") });
    write_bytes(dir.filePath("dated.png"), png_of_chunks(chunks));
    write_bytes(dir.filePath("plain.png"), original);
    QDir(dir.path()).mkdir("out");
    const QString warned
        = "警告: dated.png -> 読み飛ばしました (PNG: tIME: Ignoring invalid time value)";
    struct Road {
        const char* name;
        QStringList arguments;
    };
    const Road roads[] = {
        { "a palette each", { "dated.png", "plain.png", "-o", "out" } },
        { "one shared palette", { "dated.png", "plain.png", "-o", "out", "--shared-palette" } },
        { "one picture to a file", { "dated.png", "-o", "out/one.png" } },
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        QFile::remove(dir.filePath("report.jsonl"));
        // One picture to one file writes no report.
        const bool reported = !road.arguments.contains("out/one.png");
        const CliResult run = run_cli(road.arguments + QStringList { "--no-config", "-v" }
                + (reported ? QStringList { "--report", "report.jsonl" } : QStringList {}),
            dir.path());
        EXPECT_EQ(run.exit_code, 0) << run.err.toStdString();
        const QStringList lines = run.err.split('\n');
        const qsizetype converted = lines.indexOf(QRegularExpression("^dated.png -> .*"));
        ASSERT_GE(converted, 0) << run.err.toStdString();
        EXPECT_EQ(lines.value(converted + 1), warned) << run.err.toStdString();
        EXPECT_EQ(run.err.count("警告: "), 1) << run.err.toStdString();
        if (!reported)
            continue;
        const QList<QByteArray> report
            = read_bytes(dir.filePath("report.jsonl")).trimmed().split('\n');
        ASSERT_EQ(report.size(), 2);
        EXPECT_EQ(nlohmann::json::parse(report[0].toStdString())["warnings"],
            nlohmann::json::array({ "PNG: tIME: Ignoring invalid time value" }));
        EXPECT_EQ(
            nlohmann::json::parse(report[1].toStdString())["warnings"], nlohmann::json::array());
    }
    // Without -v the run tells nothing of it.
    const CliResult quiet = run_cli({ "dated.png", "-o", "out", "--no-config" }, dir.path());
    EXPECT_EQ(quiet.exit_code, 0);
    EXPECT_FALSE(quiet.err.contains("警告")) << quiet.err.toStdString();
}

// The peak resident memory, in bytes, of one dotart-cli run converting
// `input`, as GNU time reports it for that process alone. (The kernel's
// count for a child spawned from here would start from this test's own
// size, which is larger than the conversions.)
std::uint64_t peak_of_conversion(const QString& input, const QString& output_dir)
{
    QProcess time;
    time.start(QStringLiteral("/usr/bin/time"),
        { "-f", "%M", QStringLiteral(DOTART_CLI), "--no-config", "-q", "-j", "1", "-o", output_dir,
            input });
    time.waitForFinished(120000);
    if (time.exitStatus() != QProcess::NormalExit || time.exitCode() != 0)
        return 0;
    const QList<QByteArray> lines = time.readAllStandardError().trimmed().split('\n');
    return lines.back().trimmed().toULongLong() * 1024;
}

// A GIF of `width` x `height` with a 256-colour map, written with giflib
// (Qt writes none).
void write_gif(const QString& path, int width, int height)
{
    int error = 0;
    GifFileType* gif = EGifOpenFileName(QFile::encodeName(path).constData(), false, &error);
    ASSERT_NE(gif, nullptr);
    ColorMapObject* map = GifMakeMapObject(256, nullptr);
    for (int i = 0; i < 256; ++i)
        map->Colors[i] = { GifByteType(i), GifByteType(255 - i), GifByteType(i * 7) };
    EGifPutScreenDesc(gif, width, height, 8, 0, map);
    EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr);
    std::vector<GifPixelType> line(static_cast<std::size_t>(width), 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            line[std::size_t(x)] = GifPixelType((x * 7 + y * 3 + (x * y) % 13) & 0xFF);
        EGifPutLine(gif, line.data(), width);
    }
    GifFreeMapObject(map);
    EGifCloseFile(gif, &error);
}

// What a picture really takes stays under what the batch's memory budget
// is told it takes, for every format read: the peak of a conversion in a
// child process, less that of a tiny picture (the program itself), against
// the estimate from the header.
TEST(CliRun, PeakMemoryStaysUnderTheEstimate)
{
    DOTART_SKIP_ON_WINDOWS("GNU time, which measures the peak, is a Linux program");
#ifdef DOTART_SANITIZED
    GTEST_SKIP() << "a sanitizer's shadow memory, not the program's, would be measured";
#endif
    QTemporaryDir dir;
    QDir(dir.path()).mkdir("out");
    const QString out = dir.filePath("out");
    const QImage photo = to_qimage(noise_picture(2400, 1800, 3, 5));
    std::vector<QString> pictures;
    for (const auto& [name, format, progressive] : { std::tuple { "a.png", "png", false },
             { "a.bmp", "bmp", false }, { "a.jpg", "jpeg", false }, { "b.jpg", "jpeg", true } }) {
        QImageWriter writer(dir.filePath(name), format);
        writer.setProgressiveScanWrite(progressive);
        ASSERT_TRUE(writer.write(photo)) << name;
        pictures.push_back(dir.filePath(name));
    }
    write_gif(dir.filePath("a.gif"), 2400, 1800);
    pictures.push_back(dir.filePath("a.gif"));
    save_photo(dir.filePath("tiny.png"), "PNG", 8, 8);
    const std::uint64_t program = peak_of_conversion(dir.filePath("tiny.png"), out);
    ASSERT_GT(program, 0u);
    for (const QString& picture : pictures) {
        const std::uint64_t peak = peak_of_conversion(picture, out);
        ASSERT_GT(peak, 0u) << picture.toStdString();
        const std::uint64_t estimate = memory_estimate(picture);
        EXPECT_LE(peak - std::min(peak, program), estimate)
            << picture.toStdString() << ": peak " << peak / 1000000.0 << " MB, program "
            << program / 1000000.0 << " MB, estimate " << estimate / 1000000.0 << " MB";
    }
}

// A chunk of a PNG: length, type, data, CRC.
QByteArray png_chunk(const char* type, const QByteArray& data)
{
    QByteArray chunk;
    const auto put32 = [&chunk](std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            chunk += char(v >> shift);
    };
    put32(std::uint32_t(data.size()));
    const QByteArray body = QByteArray(type, 4) + data;
    chunk += body;
    put32(std::uint32_t(
        crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size()))));
    return chunk;
}

// A PNG of one flat RGB colour, `frames` > 1 making it an APNG of that many
// whole frames: a few hundred KB that decode to width x height x 3 bytes a
// frame.
QByteArray flat_png(int width, int height, int frames)
{
    QByteArray data;
    z_stream z {};
    deflateInit(&z, 6);
    QByteArray row(1 + 3 * width, char(90)); // filter 0, then grey pixels
    row[0] = 0;
    QByteArray out(1 << 16, 0);
    for (int y = 0; y <= height; ++y) {
        z.next_in = reinterpret_cast<Bytef*>(row.data());
        z.avail_in = y < height ? uInt(row.size()) : 0;
        do {
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = uInt(out.size());
            deflate(&z, y < height ? Z_NO_FLUSH : Z_FINISH);
            data.append(out.constData(), out.size() - qsizetype(z.avail_out));
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    const auto be32 = [](std::uint32_t v) {
        QByteArray b;
        for (int shift = 24; shift >= 0; shift -= 8)
            b += char(v >> shift);
        return b;
    };
    QByteArray png("\x89PNG\r\n\x1A\n", 8);
    png += png_chunk("IHDR", be32(width) + be32(height) + QByteArray("\x08\x02\0\0\0", 5));
    if (frames > 1)
        png += png_chunk("acTL", be32(frames) + be32(0));
    std::uint32_t sequence = 0;
    for (int f = 0; f < frames; ++f) {
        if (frames > 1) {
            png += png_chunk("fcTL",
                be32(sequence++) + be32(width) + be32(height) + be32(0) + be32(0)
                    + QByteArray("\0\x0A\0\x64\0\0", 6));
        }
        png += f == 0 ? png_chunk("IDAT", data) : png_chunk("fdAT", be32(sequence++) + data);
    }
    return png + png_chunk("IEND", {});
}

// A GIF of `frames` one-pixel frames on a width x height screen: 1.4 KB
// for 60 frames on 2000 x 2000, each frame drawn whole on the screen.
QByteArray dotted_gif(int width, int height, int frames)
{
    QByteArray gif("GIF89a");
    const auto put16 = [&gif](int v) { gif += char(v & 0xFF), gif += char(v >> 8); };
    put16(width), put16(height);
    gif += QByteArray("\x80\0\0\0\0\0\xFF\xFF\xFF", 9); // two colours
    for (int f = 0; f < frames; ++f) {
        gif += QByteArray("\x21\xF9\x04\x04\x0A\0\0\0", 8); // 100 ms, kept
        gif += char(0x2C);
        put16(f % width), put16(0), put16(1), put16(1);
        gif += QByteArray("\0\x02\x02\x44\x01\0", 6); // clear, 1, end
    }
    return gif + ";";
}

// --max-memory is a promise: each crafted file converts within the limit,
// measured from outside, or fails as over the limit, naming both figures,
// and writes nothing; the rest of the batch goes on.
TEST(CliRun, MemoryLimitIsKeptOrToldAsOverIt)
{
    DOTART_SKIP_ON_WINDOWS("GNU time, which measures the peak, is a Linux program");
#ifdef DOTART_SANITIZED
    GTEST_SKIP() << "a sanitizer's shadow memory, not the program's, would be measured";
#endif
    QTemporaryDir dir;
    write_bytes(dir.filePath("dots.gif"), dotted_gif(2000, 2000, 60));
    write_bytes(dir.filePath("dots2.gif"), dotted_gif(2000, 2000, 60));
    write_bytes(dir.filePath("two.png"), flat_png(4000, 4000, 2));
    write_bytes(dir.filePath("still.png"), flat_png(8000, 8000, 1));
    struct Case {
        QStringList inputs;
        QStringList options;
        int limit_mb;
        int over; // how many inputs fail as over the limit
    };
    const Case cases[] = {
        { { "dots.gif" }, { "--animation", "auto" }, 160, 0 },
        // Two would not fit at once: the second waits.
        { { "dots.gif", "dots2.gif" }, { "--animation", "auto", "-j", "2" }, 200, 0 },
        { { "two.png" }, { "--animation", "auto" }, 420, 0 },
        { { "two.png" }, { "--animation", "auto" }, 200, 1 },
        { { "still.png" }, {}, 320, 0 },
        { { "still.png", "dots.gif" }, { "--animation", "auto", "-j", "2" }, 150, 1 },
    };
    for (const Case& c : cases) {
        const QString out = dir.filePath(QStringLiteral("out%1").arg(&c - cases));
        QDir().mkpath(out);
        QProcess time;
        time.setWorkingDirectory(dir.path());
        time.start(QStringLiteral("/usr/bin/time"),
            QStringList { "-f", "%M", QStringLiteral(DOTART_CLI), "--no-config", "-q",
                "--max-memory", QString::number(c.limit_mb), "-o", out }
                + c.options + c.inputs);
        ASSERT_TRUE(time.waitForFinished(120000));
        const QString err = QString::fromUtf8(time.readAllStandardError()).trimmed();
        const std::string what = c.inputs.join(' ').toStdString() + " within "
            + std::to_string(c.limit_mb) + " MB: " + err.toStdString();
        const std::uint64_t peak_kb = err.split('\n').back().toULongLong();
        EXPECT_LE(peak_kb, std::uint64_t(c.limit_mb) << 10) << what;
        EXPECT_EQ(time.exitCode(), c.over > 0 ? 1 : 0) << what;
        EXPECT_EQ(err.count(QStringLiteral("メモリの上限を超えます")), c.over) << what;
        if (c.over > 0) {
            EXPECT_TRUE(err.contains(QStringLiteral("the limit is %1 MB").arg(c.limit_mb))) << what;
        }
        EXPECT_EQ(QDir(out).entryList(QDir::Files).size(), c.inputs.size() - c.over) << what;
    }
}

// A moved contrast needs the mean level before the first pixel, so its JPEG
// is held whole; where a limit leaves no room for that, the levels are
// counted on a first decode and the rows streamed on a second: the same
// bytes, within the limit, alone or for a shared palette.
TEST(CliRun, MovedContrastUnderALimitDecodesTwiceForTheSameBytes)
{
    DOTART_SKIP_ON_WINDOWS("GNU time, which measures the peak, is a Linux program");
#ifdef DOTART_SANITIZED
    GTEST_SKIP() << "a sanitizer's shadow memory would count against the limit";
#endif
    QTemporaryDir dir;
    save_photo(dir.filePath("big.jpg"), "JPG", 4000, 3000); // 36 MB decoded
    const QStringList tone = { "--brightness", "1.2", "--contrast", "1.4", "--saturation", "0.7" };
    for (const QStringList& extra : { QStringList {}, QStringList { "--shared-palette" } }) {
        const QString whole = dir.filePath("whole"), twice = dir.filePath("twice");
        QDir(whole).removeRecursively(), QDir(twice).removeRecursively();
        QDir().mkpath(whole), QDir().mkpath(twice);
        ASSERT_EQ(
            run_cli(QStringList { "--no-config", "-q", "big.jpg", "-o", whole } + tone + extra,
                dir.path())
                .exit_code,
            0);
        QProcess time;
        time.setWorkingDirectory(dir.path());
        time.start(QStringLiteral("/usr/bin/time"),
            QStringList { "-f", "%M", QStringLiteral(DOTART_CLI), "--no-config", "-q",
                "--max-memory", "30", "big.jpg", "-o", twice }
                + tone + extra);
        ASSERT_TRUE(time.waitForFinished(120000));
        const QString err = QString::fromUtf8(time.readAllStandardError()).trimmed();
        ASSERT_EQ(time.exitCode(), 0) << err.toStdString();
        EXPECT_LE(err.split('\n').back().toULongLong(), 30u << 10) << extra.join(' ').toStdString();
        const QString name = "big_pixelated_16_16.png";
        EXPECT_EQ(read_bytes(whole + "/" + name), read_bytes(twice + "/" + name))
            << extra.join(' ').toStdString();
    }
}

// A run killed while writing leaves a temporary file; the next run over the
// same outputs removes it when its process is gone, and leaves those of a
// living process and of other names alone.
TEST(CliRun, LeftoversOfDeadRunsAreRemoved)
{
#ifdef DOTART_PORTABLE_FILES
    GTEST_SKIP() << "the portable build's temporary names carry no process";
#endif
    QTemporaryDir dir;
    QDir(dir.path()).mkdir("out");
    save_photo(dir.filePath("p.jpg"), "JPG", 32, 24);
    const QString output = "out/p_pixelated_16_16.png";
    // No process has a number past the kernel's largest.
    const QString dead = output + ".99999999-0.part";
    const QString living
        = output + QStringLiteral(".%1-0.part").arg(QCoreApplication::applicationPid());
    const QString other = "out/q_pixelated_16_16.png.99999999-0.part";
    for (const QString& name : { dead, living, other })
        write_bytes(dir.filePath(name), "half a PNG");
    ASSERT_EQ(run_cli({ "--no-config", "p.jpg", "-o", "out" }, dir.path()).exit_code, 0);
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(output)));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(dead)));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(living)));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(other)));
}

// Standard output closed before the picture is written: a write failure
// that names standard output, with exit 1, not a death by SIGPIPE.
TEST(CliRun, ClosedStandardOutputIsAWriteFailure)
{
    DOTART_SKIP_ON_WINDOWS("it runs dotart-cli from bash, a Linux program");
    QTemporaryDir dir;
    save_photo(dir.filePath("photo.jpg"), "JPG", 2400, 1800);
    QProcess process;
    process.setWorkingDirectory(dir.path());
    // The reader is gone long before the photo is converted.
    process.start("bash",
        { "-c", "\"$0\" --no-config photo.jpg -o - | true; exit ${PIPESTATUS[0]}",
            QStringLiteral(DOTART_CLI) });
    ASSERT_TRUE(process.waitForFinished(120000));
    const QString err = QString::fromUtf8(process.readAllStandardError());
    EXPECT_EQ(process.exitCode(), 1) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("出力ファイルを書けません: 標準出力")))
        << err.toStdString();
}

// Unix habits: -q says nothing when all went well and only the failure
// lines otherwise; an empty list is nothing to do; the window's program
// answers --help and --version without a display.
TEST(CliRun, QuietEmptyListAndHelpWithoutADisplay)
{
    QTemporaryDir dir;
    save_photo(dir.filePath("good.jpg"), "JPG", 32, 24);
    write_bytes(dir.filePath("bad.png"), "not a picture");
    write_bytes(dir.filePath("empty.list"), "");
    QDir(dir.path()).mkdir("out");
    const CliResult quiet = run_cli({ "-q", "good.jpg", "-o", "out", "--no-config" }, dir.path());
    EXPECT_EQ(quiet.exit_code, 0);
    EXPECT_EQ(quiet.out + quiet.err, "") << quiet.err.toStdString();
    const CliResult failing
        = run_cli({ "-q", "good.jpg", "bad.png", "-o", "out", "--no-config" }, dir.path());
    EXPECT_EQ(failing.exit_code, 1);
    EXPECT_TRUE(failing.err.startsWith("変換失敗: bad.png -> ")) << failing.err.toStdString();
    EXPECT_EQ(failing.err.count('\n'), 1) << failing.err.toStdString();
    const CliResult empty
        = run_cli({ "--files-from", "empty.list", "-o", "out", "--no-config" }, dir.path());
    EXPECT_EQ(empty.exit_code, 0) << empty.err.toStdString();

    for (const char* option : { "--help", "--version" }) {
        QProcess app;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove("DISPLAY");
        environment.remove("WAYLAND_DISPLAY");
        environment.remove("QT_QPA_PLATFORM");
        app.setProcessEnvironment(environment);
        app.start(QStringLiteral(DOTART_APP), { option });
        ASSERT_TRUE(app.waitForFinished(30000)) << option;
        EXPECT_EQ(app.exitCode(), 0) << option;
        EXPECT_TRUE(app.readAllStandardOutput().startsWith(
            std::string(option) == "--help" ? QByteArray("使い方: dotart") : QByteArray("dotart ")))
            << option;
    }
}

TEST(CliRun, FailingPictureGivesExitOneAndTheSameLines)
{
    QTemporaryDir dir;
    save_photo(dir.filePath("good.jpg"), "JPG", 64, 48);
    write_bytes(dir.filePath("bad.png"), "not a picture");
    QDir(dir.path()).mkdir("out");
    const CliResult run
        = run_cli({ "good.jpg", "bad.png", "-o", "out", "--no-config" }, dir.path());
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(run.err.startsWith("変換失敗: bad.png -> ")) << run.err.toStdString();
    EXPECT_TRUE(run.err.endsWith("1 件の変換が完了しました。\n失敗: 1 件\n"))
        << run.err.toStdString();
    EXPECT_EQ(QDir(dir.filePath("out")).entryList(QDir::Files),
        QStringList { "good_pixelated_16_16.png" });
}

// -c auto: -v tells the count chosen, the output holds no more colours,
// and a flat picture gets fewer than a photo.
TEST(CliRun, AutomaticColourCountIsTold)
{
    QTemporaryDir dir;
    save_photo(dir.filePath("photo.png"), "PNG", 96, 64);
    QImage flat(96, 64, QImage::Format_RGB32);
    flat.fill(QColor(200, 40, 40));
    write_bytes(dir.filePath("flat.png"), file_bytes(flat, "PNG"));
    QDir(dir.path()).mkdir("out");
    std::map<QString, int> told;
    for (const QString name : { "photo", "flat" }) {
        const CliResult run
            = run_cli({ name + ".png", "-p", "4", "-c", "auto", "-v", "-o", "out", "--no-config" },
                dir.path());
        ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();
        const QRegularExpressionMatch match = QRegularExpression("、(\\d+) 色\n").match(run.err);
        ASSERT_TRUE(match.hasMatch()) << run.err.toStdString();
        told[name] = match.captured(1).toInt();
        const Picture out
            = read_picture(fs_path(dir.filePath("out/" + name + "_pixelated_4_256.png"))).value();
        ASSERT_EQ(out.channels(), 3);
        EXPECT_LE(distinct_colours(out).size(), std::size_t(told[name]));
    }
    EXPECT_EQ(told["flat"], 1);
    EXPECT_GT(told["photo"], told["flat"]);
}

// --grid: the cell size found is shown with -v and reported; a picture
// without a grid fails as any broken picture does, and nothing is written
// for it.
TEST(CliRun, GridSizeIsToldAndAPictureWithoutOneFails)
{
    QTemporaryDir dir;
    // 20 x 12 cells of 6.5 pixels, each one colour.
    const Picture art = noise_picture(20, 12, 3);
    const Picture big = make_picture(130, 78, 3,
        [&](int x, int y, int c) { return level_at(art, int(x / 6.5), int(y / 6.5), c); });
    ASSERT_TRUE(to_qimage(big).save(dir.filePath("sprite.png"), "PNG"));
    save_photo(dir.filePath("photo.png"), "PNG", 160, 120);
    QDir(dir.path()).mkdir("out");
    const CliResult run = run_cli({ "sprite.png", "photo.png", "-o", "out", "--no-config", "--grid",
                                      "auto", "--size", "small", "-v", "--report", "report.jsonl" },
        dir.path());
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(run.err.contains(
        QDir::toNativeSeparators("sprite.png -> out/sprite_pixelated_16_16_small.png: 20 x 12"
                                 "（格子 6.50 x 6.50 ピクセル）")))
        << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("変換失敗: photo.png -> 格子が見つかりません"))
        << run.err.toStdString();
    EXPECT_EQ(QDir(dir.filePath("out")).entryList(QDir::Files),
        QStringList { "sprite_pixelated_16_16_small.png" });
    const QList<QByteArray> lines = read_bytes(dir.filePath("report.jsonl")).trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2);
    const auto first = nlohmann::json::parse(lines[0].toStdString());
    EXPECT_NEAR(first["cell_width"].get<double>(), 6.5, 0.01);
    EXPECT_EQ(first["width"], 20);
    EXPECT_EQ(nlohmann::json::parse(lines[1].toStdString())["error_kind"], "no_grid");
}

// --animation: an animated GIF keeps its frames, as GIF or APNG; a still
// picture stays a still PNG; without the option the first frame is
// converted as before.
TEST(CliRun, AnimationsKeepTheirFrames)
{
    const QString party
        = QStringLiteral("/usr/libexec/installed-tests/gdk-pixbuf/1_partyanimsm2.gif");
    DOTART_REQUIRE_INSTALLED(QFileInfo::exists(party), "gdk-pixbuf-tests");
    QTemporaryDir dir;
    ASSERT_TRUE(QFile::copy(party, dir.filePath("party.gif")));
    save_photo(dir.filePath("photo.jpg"), "JPG", 64, 48);
    const int frames = frame_count(file_bytes_of(dir.filePath("party.gif")));
    ASSERT_GT(frames, 10);
    const auto frames_in
        = [&](const QString& name) { return frame_count(file_bytes_of(dir.filePath(name))); };
    for (const QString kind : { "auto", "apng", "" }) {
        SCOPED_TRACE(kind.toStdString());
        QDir(dir.filePath("out")).removeRecursively();
        QDir(dir.path()).mkdir("out");
        QStringList arguments { "party.gif", "photo.jpg", "-o", "out", "--no-config", "-p", "2" };
        if (!kind.isEmpty())
            arguments << "--animation" << kind;
        ASSERT_EQ(run_cli(arguments, dir.path()).exit_code, 0);
        EXPECT_EQ(frames_in("out/photo_pixelated_2_16.png"), 1);
        if (kind == "auto")
            EXPECT_EQ(frames_in("out/party_pixelated_2_16.gif"), frames);
        else
            EXPECT_EQ(frames_in("out/party_pixelated_2_16.png"), kind.isEmpty() ? 1 : frames);
    }
    const CliResult single = run_cli(
        { "party.gif", "-o", "one.gif", "--animation", "gif", "--no-config", "-v" }, dir.path());
    EXPECT_EQ(single.exit_code, 0) << single.err.toStdString();
    EXPECT_EQ(frames_in("one.gif"), frames);
    // A name is a GIF's in any case, there as in a folder's outputs.
    ASSERT_EQ(
        run_cli({ "party.gif", "-o", "ONE.GIF", "--animation", "auto", "--no-config" }, dir.path())
            .exit_code,
        0);
    EXPECT_TRUE(read_bytes(dir.filePath("ONE.GIF")).startsWith("GIF89a"));
    EXPECT_EQ(frames_in("ONE.GIF"), frames);
    EXPECT_EQ(
        run_cli({ "party.gif", "-o", "out", "--animation", "gif", "--shared-palette" }, dir.path())
            .exit_code,
        2);
}

// A name that is not UTF-8 converts like any other; in the failure lines and
// the report it shows with its odd bytes escaped, and every report line is
// valid JSON.
TEST(CliRun, NamesThatAreNotUtf8)
{
    DOTART_SKIP_ON_WINDOWS("a Windows name is UTF-16: none is bytes that are not UTF-8");
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("in");
    QDir(dir.path()).mkpath("out");
    const std::filesystem::path in = fs_path(dir.filePath("in"));
    save_photo(dir.filePath("in/good.jpg"), "JPG", 32, 24);
    std::filesystem::rename(in / "good.jpg", in / "caf\xe9.jpg"); // Latin-1
    write_bytes(dir.filePath("in/bad.png"), "not a picture");
    std::filesystem::rename(in / "bad.png", in / "bad\xff.png");
    const CliResult run
        = run_cli({ "in", "-o", "out", "--no-config", "--report", "report.jsonl" }, dir.path());
    EXPECT_EQ(run.exit_code, 1) << run.err.toStdString();
    EXPECT_TRUE(
        std::filesystem::exists(fs_path(dir.filePath("out")) / "caf\xe9_pixelated_16_16.png"));
    EXPECT_TRUE(run.err.startsWith("変換失敗: in/bad\\xFF.png -> ")) << run.err.toStdString();
    std::vector<nlohmann::json> lines;
    for (const QByteArray& line : read_bytes(dir.filePath("report.jsonl")).split('\n')) {
        if (!line.isEmpty())
            lines.push_back(nlohmann::json::parse(line.toStdString()));
    }
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["input"], "in/bad\\xFF.png");
    EXPECT_EQ(lines[0]["error_kind"], "unsupported_format");
    EXPECT_EQ(lines[1]["input"], "in/caf\\xE9.jpg");
    EXPECT_EQ(lines[1]["output"], "out/caf\\xE9_pixelated_16_16.png");
    EXPECT_EQ(lines[1]["status"], "converted");
}

// A decoder library that cannot be loaded is one error whatever the format:
// decoder_missing, in the same words, naming the library. dotart-cli runs
// as it would on a system without that library: its loader is told to
// refuse the library (refuse_library.cpp). The files need only their
// signatures, since the library is needed before anything past them is read.
TEST(CliRun, ADecoderLibraryThatCannotBeLoadedIsOneErrorForEveryFormat)
{
#ifndef DOTART_REFUSE_LIBRARY_MODULE
    GTEST_SKIP() << "the loader is told to refuse a library through glibc's LD_AUDIT";
#elif defined(__SANITIZE_THREAD__)
    // An audit module loads before libtsan, which then finds no room for its
    // thread-local storage and stops the program at start.
    GTEST_SKIP() << "ThreadSanitizer's runtime cannot start under an LD_AUDIT module";
#else
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("out");
    const struct {
        const char* name;
        QByteArray bytes;
        const char* library; // the start of its file name
    } formats[] = {
        { "still.webp", QByteArray("RIFF\x1a\0\0\0WEBPVP8L\x0d\0\0\0", 20) + QByteArray(14, '\0'),
            "libwebp" },
        { "page.tiff", QByteArray("II*\0\x08\0\0\0\0\0\0\0\0\0", 14), "libtiff" },
        { "photo.heic",
            QByteArray("\0\0\0\x18"
                       "ftypheic\0\0\0\0mif1heic",
                24),
            "libheif" },
    };
    const auto run = [&](const char* name, const char* refused) {
        QProcess process;
        process.setWorkingDirectory(dir.path());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (refused) {
            environment.insert("LD_AUDIT", DOTART_REFUSE_LIBRARY_MODULE);
            environment.insert("DOTART_REFUSE_LIBRARY", refused);
        }
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(DOTART_CLI),
            { name, "-o", "out", "--no-config", "--report", "report.jsonl" });
        process.waitForFinished(120000);
        const nlohmann::json report = nlohmann::json::parse(
            read_bytes(dir.filePath("report.jsonl")).trimmed().toStdString());
        return std::pair { QString::fromUtf8(process.readAllStandardError()), report };
    };
    std::set<std::string> reasons;
    for (const auto& format : formats) {
        write_bytes(dir.filePath(format.name), format.bytes);
        // Loaded, the library reads the file and finds it wanting.
        EXPECT_NE(run(format.name, nullptr).second["error_kind"], "decoder_missing") << format.name;

        const auto [err, report] = run(format.name, format.library);
        EXPECT_EQ(report["error_kind"], "decoder_missing") << format.name << ": " << report;
        // "変換失敗: NAME -> WORDS (LIBRARY: the loader's words)"
        const QString prefix = QString("変換失敗: %1 -> ").arg(format.name);
        ASSERT_TRUE(err.startsWith(prefix)) << err.toStdString();
        QString reason = err.mid(prefix.size()).split('\n').first();
        const qsizetype named = reason.indexOf(" (" + QString(format.library) + ".so.");
        ASSERT_NE(named, -1) << "the library is named: " << reason.toStdString();
        const qsizetype name_end = reason.indexOf(':', named);
        ASSERT_NE(name_end, -1) << reason.toStdString();
        reasons.insert(reason.remove(named + 2, name_end - named - 2).toStdString());
    }
    // The library's name aside, the words are the same for all three.
    EXPECT_EQ(reasons.size(), 1u) << *reasons.begin() << " | " << *reasons.rbegin();
#endif
}

// One picture: "-o FILE.png" writes exactly that file, "-" reads the
// picture from standard input and "-o -" writes the PNG, and nothing else,
// to standard output; the bytes are the same each way.
TEST(CliRun, OnePictureToAFileOrStandardOutput)
{
    QTemporaryDir dir;
    save_photo(dir.filePath("a.jpg"), "JPG", 48, 40);
    QDir(dir.path()).mkdir("out");
    ASSERT_EQ(run_cli({ "a.jpg", "-o", "out", "--no-config", "-p", "4" }, dir.path()).exit_code, 0);
    const QByteArray folder_run = read_bytes(dir.filePath("out/a_pixelated_4_16.png"));
    ASSERT_FALSE(folder_run.isEmpty());

    const CliResult named = run_cli({ "a.jpg", "-o", "one.png", "--no-config", "-p4" }, dir.path());
    EXPECT_EQ(named.exit_code, 0) << named.err.toStdString();
    EXPECT_EQ(read_bytes(dir.filePath("one.png")), folder_run);

    QProcess piped;
    piped.setWorkingDirectory(dir.path());
    piped.start(QStringLiteral(DOTART_CLI), { "-", "-o", "-", "--no-config", "-p", "4" });
    ASSERT_TRUE(piped.waitForStarted());
    piped.write(read_bytes(dir.filePath("a.jpg")));
    piped.closeWriteChannel();
    ASSERT_TRUE(piped.waitForFinished(60000));
    EXPECT_EQ(piped.exitCode(), 0) << piped.readAllStandardError().toStdString();
    EXPECT_EQ(piped.readAllStandardOutput(), folder_run);

    // One output file cannot take two pictures, nor a folder run standard input.
    EXPECT_EQ(run_cli({ "a.jpg", "a.jpg", "-o", "-" }, dir.path()).exit_code, 2);
    EXPECT_EQ(run_cli({ "-", "-o", "out" }, dir.path()).exit_code, 2);
}

// --indexed writes palette PNGs of the same pixels, and records that it did.
TEST(CliRun, IndexedOutputHasTheSamePixels)
{
    QTemporaryDir dir;
    save_photo(dir.filePath("a.jpg"), "JPG", 96, 64);
    for (const char* out : { "rgb", "indexed" })
        QDir(dir.path()).mkdir(out);
    const QStringList base = { "a.jpg", "--no-config", "-p", "4", "-c", "12" };
    ASSERT_EQ(run_cli(base + QStringList { "-o", "rgb" }, dir.path()).exit_code, 0);
    const CliResult run = run_cli(base + QStringList { "-o", "indexed", "--indexed" }, dir.path());
    ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();
    const QByteArray rgb = read_bytes(dir.filePath("rgb/a_pixelated_4_12.png"));
    const QByteArray indexed = read_bytes(dir.filePath("indexed/a_pixelated_4_12.png"));
    EXPECT_EQ(std::uint8_t(indexed[25]), 3) << "colour type";
    EXPECT_EQ(std::uint8_t(indexed[24]), 4) << "bit depth for 12 colours";
    EXPECT_LT(indexed.size(), rgb.size());
    EXPECT_EQ(load(dir.filePath("indexed/a_pixelated_4_12.png")),
        load(dir.filePath("rgb/a_pixelated_4_12.png")));
    EXPECT_TRUE(split_settings_chunk(indexed).second.endsWith(" png=indexed"));
}

// --shrink detail records itself, so an output of the tent is not taken for
// one of the detail shrink; the tent, the default, is not recorded, so
// outputs made before the option existed still match.
TEST(CliRun, DetailShrinkIsRecordedAndNotSkippedForTheTent)
{
    QTemporaryDir dir;
    save_photo(dir.filePath("a.jpg"), "JPG", 96, 64);
    QDir(dir.path()).mkdir("out");
    const QStringList base = { "a.jpg", "-o", "out", "--no-config", "-p", "4", "--report", "r" };
    ASSERT_EQ(run_cli(base, dir.path()).exit_code, 0);
    const QString output = dir.filePath("out/a_pixelated_4_16.png");
    const QString tent_text = split_settings_chunk(read_bytes(output)).second;
    EXPECT_FALSE(tent_text.contains("shrink")) << tent_text.toStdString();

    const CliResult run
        = run_cli(base + QStringList { "--shrink", "detail", "--skip-existing" }, dir.path());
    ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();
    EXPECT_TRUE(read_bytes(dir.filePath("r")).contains("\"status\":\"converted\""));
    EXPECT_EQ(split_settings_chunk(read_bytes(output)).second, tent_text + " shrink=detail");
}

// The output options combine: a fixed palette names the output with its
// size and gives only its colours, with alpha kept, small and dithered.
TEST(CliRun, OutputOptionsCombine)
{
    QTemporaryDir dir;
    QImage image(60, 45, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixelColor(x, y, QColor(x * 4, y * 5, 90, x < 30 ? 255 : 0));
    ASSERT_TRUE(image.save(dir.filePath("a.png")));
    write_bytes(dir.filePath("p.pal"), "JASC-PAL\n0100\n3\n0 0 0\n250 200 90\n40 180 90\n");
    QDir(dir.path()).mkdir("out");
    const CliResult run
        = run_cli({ "a.png", "-o", "out", "--no-config", "-p", "5", "--palette", "p.pal",
                      "--keep-alpha", "--size", "small", "--dither", "ordered", "--save-palette" },
            dir.path());
    ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();
    const Picture small = load(dir.filePath("out/a_pixelated_5_3_small.png"));
    ASSERT_EQ(small.channels(), 4);
    ASSERT_EQ(small.width(), 12);
    ASSERT_EQ(small.height(), 9);
    const std::set<std::uint32_t> palette = { 0x000000, 0xFAC85A, 0x28B45A };
    for (int y = 0; y < small.height(); ++y)
        for (int x = 0; x < small.width(); ++x) {
            const int alpha = level_at(small, x, y, 3);
            EXPECT_EQ(alpha, x < 6 ? 255 : 0) << x << "," << y;
            const std::uint32_t colour = (std::uint32_t(level_at(small, x, y, 0)) << 16)
                | (std::uint32_t(level_at(small, x, y, 1)) << 8) | level_at(small, x, y, 2);
            EXPECT_TRUE(alpha == 0 ? colour == 0 : palette.count(colour) == 1)
                << std::hex << colour << " at " << x << "," << y;
        }
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("out/a_pixelated_5_3_small.gpl")));
}

// The window's batch run and the command line, at any number of jobs, write
// the same bytes for the same settings, but for the one chunk in which the
// command line records those settings.
TEST(CliRun, SameBytesAsTheWindowWhateverTheJobs)
{
    TemporaryWorkingDirectory cwd;
    QDir(cwd.path()).mkdir("in");
    QStringList inputs;
    for (int i = 0; i < 6; ++i) {
        const QString path
            = cwd.file(QStringLiteral("in/p%1.%2").arg(i).arg(i % 2 ? "png" : "jpg"));
        save_photo(path, i % 2 ? "PNG" : "JPG", 50 + 13 * i, 40 + 7 * i);
        inputs << path;
    }
    write_bytes("config.json",
        R"({"pixel_size": 5, "color_reduce": 12, "brightness": 1.2, "contrast": 1.1, "saturation": 1.3, "effects": ["ぼかし"]})");

    ScriptedDialogs dialogs;
    {
        PixelateApp app(dialogs);
        app.input_paths = inputs;
        app.output_dir = cwd.file("window");
        QDir(cwd.path()).mkdir("window");
        app.effects_vars[2].second->setChecked(true);
        app.run_conversion();
    }
    const auto expected = folder_bytes(cwd.file("window"));
    ASSERT_EQ(expected.size(), 6);
    for (const char* jobs : { "1", "4" }) {
        const QString out = cwd.file(QStringLiteral("cli%1").arg(jobs));
        QDir(cwd.path()).mkdir(out);
        const CliResult run = run_cli({ "in", "-o", out, "-j", jobs }, cwd.path());
        EXPECT_EQ(run.exit_code, 0) << run.err.toStdString();
        const auto written = folder_bytes(out);
        ASSERT_EQ(written.keys(), expected.keys()) << "jobs " << jobs;
        for (const QString& name : written.keys()) {
            const auto [rest, text] = split_settings_chunk(written[name]);
            EXPECT_EQ(rest, expected[name]) << name.toStdString() << ", jobs " << jobs;
            EXPECT_EQ(text.toStdString(),
                "pixel_size=5 color_reduce=12 brightness=1.2 contrast=1.1 saturation=1.3 "
                "effects=blur size=full dither=none auto_orient=0 palette=adaptive "
                "shared_palette=0 keep_alpha=0 fast=0");
        }
    }
}

// N machines given the same list and K = 1..N convert each input exactly
// once, in the list's order; a shard that cannot be is a usage error.
TEST(CliInputs, ShardsPartitionTheList)
{
    QTemporaryDir dir;
    for (int length : { 1, 2, 7, 100 }) {
        QStringList all;
        for (int i = 0; i < length; ++i)
            all << QStringLiteral("in/p%1.png").arg(i);
        write_bytes(dir.filePath("list.txt"), all.join('\n').toUtf8() + "\n");
        for (int n : { 1, 2, 3, 7 }) {
            QStringList joined;
            for (int k = 1; k <= n; ++k) {
                const QStringList share = qt_paths(expand_inputs(
                    parse({ "--files-from", dir.filePath("list.txt"), "-o", dir.path(), "--shard",
                        QStringLiteral("%1/%2").arg(k).arg(n) }))
                                                       .paths);
                for (qsizetype i = 0; i < share.size(); ++i)
                    EXPECT_EQ(share[i], all[(k - 1) + i * n])
                        << length << " paths, " << k << "/" << n;
                joined << share;
            }
            std::sort(joined.begin(), joined.end());
            QStringList sorted = all;
            std::sort(sorted.begin(), sorted.end());
            EXPECT_EQ(joined, sorted) << length << " paths in " << n << " shards";
        }
    }
    for (const char* shard : { "0/3", "4/3", "1/0", "a/b", "1/2/3", "3", "/2", "" })
        EXPECT_THROW(parse({ "--shard", shard }), UsageError) << shard;
}

// Lists of files come from a file, NUL-separated when asked (names may hold
// new lines), after the paths on the command line; folders are searched
// below only when asked, and their outputs mirror the subfolders.
TEST(CliInputs, ListsAndRecursiveFolders)
{
    QTemporaryDir dir;
    const QString odd = dir.filePath("odd\nname.png");
    write_bytes(dir.filePath("null_separated.list"),
        QByteArray("a.png\0", 6) + odd.toUtf8() + QByteArray(2, 0));
    const InputList listed = expand_inputs(parse({ "first.png", "--files-from",
        dir.filePath("null_separated.list"), "--null", "-o", dir.path() }));
    EXPECT_EQ(qt_paths(listed.paths), (QStringList { "first.png", "a.png", odd }));
    EXPECT_TRUE(listed.output_dirs.empty());
    EXPECT_THROW(
        expand_inputs(parse({ "--files-from", dir.filePath("missing.list"), "-o", dir.path() })),
        UsageError);
    EXPECT_THROW(parse({ "--null", "-o", dir.path() }), UsageError);
    // The same list without --null is refused, pointing to it, rather than
    // read as one line of names run together.
    try {
        expand_inputs(
            parse({ "--files-from", dir.filePath("null_separated.list"), "-o", dir.path() }));
        ADD_FAILURE() << "a NUL-separated list read by lines";
    } catch (const UsageError& error) {
        EXPECT_TRUE(QString::fromUtf8(error.what()).contains("--null")) << error.what();
    }

    QDir(dir.path()).mkpath("tree/b/deep");
    QDir(dir.path()).mkpath("tree/a");
    QDir(dir.path()).mkpath("out");
    for (const char* name :
        { "tree/z.png", "tree/b/deep/y.jpg", "tree/a/x.gif", "tree/a/notes.txt", "tree/b/w.bmp" })
        write_bytes(dir.filePath(name), "x");
    const QString out = dir.filePath("out");
    const InputList tree
        = expand_inputs(parse({ "-r", dir.filePath("tree"), "-o", out, "--shard", "1/1" }));
    EXPECT_EQ(qt_paths(tree.paths),
        (QStringList { dir.filePath("tree/a/x.gif"), dir.filePath("tree/b/deep/y.jpg"),
            dir.filePath("tree/b/w.bmp"), dir.filePath("tree/z.png") }));
    EXPECT_EQ(qt_paths(tree.output_dirs),
        (QStringList {
            QDir(out).filePath("a"), QDir(out).filePath("b/deep"), QDir(out).filePath("b"), out }));
    EXPECT_EQ(qt_paths(expand_inputs(parse({ dir.filePath("tree"), "-o", out })).paths),
        QStringList { dir.filePath("tree/z.png") });
}

// A recursive run makes the subfolders it needs, so equal names in
// different folders do not meet.
TEST(CliRun, RecursiveRunMirrorsTheTree)
{
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("in/a/deep");
    QDir(dir.path()).mkdir("out");
    for (const char* name : { "in/p.png", "in/a/p.png", "in/a/deep/p.png" })
        save_photo(dir.filePath(name), "PNG", 40, 30);
    const CliResult run
        = run_cli({ "--no-config", "-r", "in", "-o", "out", "-p", "5" }, dir.path());
    ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();
    for (const char* name : { "out/p_pixelated_5_16.png", "out/a/p_pixelated_5_16.png",
             "out/a/deep/p_pixelated_5_16.png" })
        EXPECT_TRUE(QFileInfo::exists(dir.filePath(name))) << name;
}

// An interrupted run keeps what it finished, whole, and says so in its
// report; the same command with --skip-existing then converts only the
// rest, and a truncated output is converted again.
TEST(CliRun, InterruptedRunResumesWithSkipExisting)
{
#ifdef _WIN32
    GTEST_SKIP() << "an interrupt is a console's Ctrl-C on Windows, which Wine does not deliver "
                    "to a program without a console";
#else
    QTemporaryDir dir;
    QDir(dir.path()).mkdir("in");
    QDir(dir.path()).mkpath("out/sub");
    constexpr int kPictures = 24;
    for (int i = 0; i < kPictures; ++i)
        save_photo(dir.filePath(QStringLiteral("in/p%1.png").arg(i, 2, 10, QLatin1Char('0'))),
            "PNG", 1200, 900);
    const QStringList arguments
        = { "--no-config", "-j", "1", "-p", "4", "in", "-o", "out", "--report", "report.jsonl" };

    QProcess process;
    process.setWorkingDirectory(dir.path());
    process.start(QStringLiteral(DOTART_CLI), arguments);
    const QString part = dir.filePath("report.jsonl.part");
    const auto read_bytes_or_empty = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    // Interrupt once the first picture is reported, as a scheduler would.
    for (int wait = 0; wait < 6000 && read_bytes_or_empty(part).count('\n') < 1; ++wait)
        QThread::msleep(10);
    // Never kill(0, ...): that would stop this whole process group, the test too.
    ASSERT_GT(process.processId(), 0) << process.errorString().toStdString();
    ::kill(pid_t(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(120000));
    ASSERT_EQ(process.exitCode(), 143) << process.readAllStandardError().toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("report.jsonl"))) << "only a complete run names it";
    const QList<QByteArray> lines = read_bytes(part).split('\n');
    const qsizetype reported = lines.size() - 1; // after the last new line: nothing
    ASSERT_GE(reported, 1);
    ASSERT_LT(reported, kPictures) << "the run should have been stopped early";
    for (qsizetype i = 0; i < reported; ++i) {
        const auto line = nlohmann::json::parse(lines[i].toStdString());
        EXPECT_EQ(line["status"], "converted") << lines[i].toStdString();
        EXPECT_EQ(line["input"],
            QStringLiteral("in/p%1.png").arg(i, 2, 10, QLatin1Char('0')).toStdString());
        EXPECT_EQ(line["width"], 1200);
        EXPECT_TRUE(line["error"].is_null());
        EXPECT_NO_THROW(load(dir.filePath(QString::fromStdString(line["output"]))));
    }
    // Every file in the output folder is a whole picture: none half written.
    const QStringList written = QDir(dir.filePath("out")).entryList(QDir::Files);
    EXPECT_GE(written.size(), reported);
    for (const QString& name : written)
        EXPECT_NO_THROW(load(dir.filePath("out/" + name))) << name.toStdString();

    // One earlier output cut short must be converted again.
    const QString cut = dir.filePath("out/p00_pixelated_4_16.png");
    QFile(cut).resize(QFileInfo(cut).size() / 2);
    const CliResult resumed = run_cli(arguments + QStringList { "--skip-existing" }, dir.path());
    ASSERT_EQ(resumed.exit_code, 0) << resumed.err.toStdString();
    EXPECT_TRUE(resumed.err.contains(QStringLiteral("スキップ: %1 件").arg(written.size() - 1)))
        << resumed.err.toStdString();
    const QList<QByteArray> final_lines = read_bytes(dir.filePath("report.jsonl")).split('\n');
    ASSERT_EQ(final_lines.size(), kPictures + 1);
    std::map<std::string, int> statuses;
    for (int i = 0; i < kPictures; ++i) {
        const auto line = nlohmann::json::parse(final_lines[i].toStdString());
        const bool earlier = written.contains(
            QStringLiteral("p%1_pixelated_4_16.png").arg(i, 2, 10, QLatin1Char('0')));
        EXPECT_EQ(line["status"], earlier && i != 0 ? "skipped" : "converted") << i;
        ++statuses[line["status"]];
    }
    EXPECT_EQ(statuses["skipped"], written.size() - 1);
    EXPECT_NO_THROW(load(cut));
    EXPECT_FALSE(QFileInfo::exists(part));
#endif
}

} // namespace
