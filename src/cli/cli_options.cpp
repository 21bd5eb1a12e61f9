#include "cli/cli_options.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <dotart/effects.h>
#include <dotart/picture_io.h>

namespace dotart::cli {

namespace {

// The text with every decimal digit (full-width ones too, as the window's
// manual entry takes them) as an ASCII digit.
std::string ascii_digits(const QString& text)
{
    QString plain;
    for (const QChar c : text)
        plain += c.category() == QChar::Number_DecimalDigit ? QChar('0' + c.digitValue()) : c;
    return plain.toStdString();
}

int parse_int(const QString& option, const QString& text, int low, int high)
{
    const std::string bytes = ascii_digits(text);
    int value = 0;
    const auto [end, error] = std::from_chars(bytes.data(), bytes.data() + bytes.size(), value);
    if (error != std::errc() || end != bytes.data() + bytes.size() || value < low || value > high)
        throw UsageError(QStringLiteral("%1 には %2～%3 の整数を指定してください（指定値: %4）")
                             .arg(option)
                             .arg(low)
                             .arg(high)
                             .arg(text)
                             .toStdString());
    return value;
}

double parse_factor(const QString& option, const QString& text)
{
    const std::string bytes = ascii_digits(text);
    double value = 0;
    const auto [end, error] = std::from_chars(bytes.data(), bytes.data() + bytes.size(), value);
    if (error != std::errc() || end != bytes.data() + bytes.size() || !std::isfinite(value)
        || value < 0)
        throw UsageError(QStringLiteral("%1 には 0 以上の数値を指定してください（指定値: %2）")
                             .arg(option, text)
                             .toStdString());
    return value;
}

bool is_picture_name(const QString& name)
{
    static const QStringList suffixes = { "png", "jpg", "jpeg", "bmp", "gif" };
    return suffixes.contains(QFileInfo(name).suffix(), Qt::CaseInsensitive);
}

} // namespace

CliOptions parse_arguments(const QStringList& arguments)
{
    CliOptions options;
    bool options_ended = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        QString argument = arguments[i];
        if (options_ended || !argument.startsWith('-') || argument == "-") {
            options.inputs << argument;
            continue;
        }
        if (argument == "--") {
            options_ended = true;
            continue;
        }
        // "--name=value" carries its value; otherwise it is the next argument.
        std::optional<QString> inline_value;
        if (argument.startsWith("--") && argument.contains('=')) {
            inline_value = argument.section('=', 1);
            argument = argument.section('=', 0, 0);
        }
        const auto value = [&]() -> QString {
            if (inline_value)
                return *inline_value;
            if (i + 1 >= arguments.size())
                throw UsageError(QStringLiteral("%1 には値が必要です").arg(argument).toStdString());
            return arguments[++i];
        };
        const auto flag = [&] {
            if (inline_value)
                throw UsageError(QStringLiteral("%1 は値を取りません").arg(argument).toStdString());
        };

        if (argument == "-o" || argument == "--output") {
            options.output_dir = value();
        } else if (argument == "-p" || argument == "--pixel-size") {
            options.pixel_size = parse_int(argument, value(), 1, 1 << 30);
        } else if (argument == "-c" || argument == "--colors") {
            options.color_reduce = parse_int(argument, value(), 1, 256);
        } else if (argument == "--brightness") {
            options.brightness = parse_factor(argument, value());
        } else if (argument == "--contrast") {
            options.contrast = parse_factor(argument, value());
        } else if (argument == "--saturation") {
            options.saturation = parse_factor(argument, value());
        } else if (argument == "-e" || argument == "--effect") {
            const QString name = value();
            const std::optional<Effect> effect = parse_effect_or_alias(name.toStdString());
            if (!effect)
                throw UsageError(
                    QStringLiteral("不明なエフェクトです: %1").arg(name).toStdString());
            options.effects_given = true;
            options.effects.insert(*effect);
        } else if (argument == "--no-config") {
            flag();
            options.use_config = false;
        } else if (argument == "-j" || argument == "--jobs") {
            options.jobs = parse_int(argument, value(), 1, 256);
        } else if (argument == "--size") {
            const QString size = value();
            if (size == "full")
                options.output_size = {};
            else if (size == "small")
                options.output_size = { OutputSize::Kind::small, 1 };
            else
                options.output_size
                    = { OutputSize::Kind::scaled, parse_int(argument, size, 1, 64) };
        } else if (argument == "--dither") {
            const QString kind = value();
            if (kind == "none")
                options.dither = Dither::none;
            else if (kind == "ordered")
                options.dither = Dither::ordered;
            else if (kind == "floyd-steinberg")
                options.dither = Dither::floyd_steinberg;
            else
                throw UsageError(QStringLiteral("--dither には none、ordered、floyd-steinberg "
                                                "のどれかを指定してください（指定値: %1）")
                                     .arg(kind)
                                     .toStdString());
        } else if (argument == "--auto-orient") {
            flag();
            options.auto_orient = true;
        } else if (argument == "--save-palette") {
            flag();
            options.save_palette = true;
        } else if (argument == "--palette") {
            options.palette_file = value();
            if (options.palette_file.isEmpty())
                throw UsageError("--palette にはパレットファイルを指定してください");
        } else if (argument == "--shared-palette") {
            flag();
            options.shared_palette = true;
        } else if (argument == "--keep-alpha") {
            flag();
            options.keep_alpha = true;
        } else if (argument == "--fast") {
            flag();
            options.fast = true;
        } else if (argument == "--files-from") {
            options.files_from = value();
        } else if (argument == "--null") {
            flag();
            options.null_separated = true;
        } else if (argument == "-r" || argument == "--recursive") {
            flag();
            options.recursive = true;
        } else if (argument == "--skip-existing") {
            flag();
            options.skip_existing = true;
        } else if (argument == "--report") {
            options.report = value();
            if (options.report.isEmpty())
                throw UsageError("--report にはファイル名を指定してください");
        } else if (argument == "--shard") {
            const QString shard = value();
            const QStringList parts = shard.split('/');
            const auto bad = [&] {
                return UsageError(QStringLiteral("--shard は K/N（1 ≤ K ≤ N）の形で指定してください"
                                                 "（指定値: %1）")
                                      .arg(shard)
                                      .toStdString());
            };
            if (parts.size() != 2)
                throw bad();
            try {
                options.shard_count = parse_int(argument, parts[1], 1, 1 << 30);
                options.shard_index = parse_int(argument, parts[0], 1, options.shard_count);
            } catch (const UsageError&) {
                throw bad();
            }
        } else if (argument == "--max-memory") {
            options.max_memory_mb = parse_int(argument, value(), 1, 1 << 30);
        } else if (argument == "-q" || argument == "--quiet") {
            flag();
            options.quiet = true;
        } else if (argument == "-h" || argument == "--help") {
            options.help = true;
        } else if (argument == "--version") {
            options.version = true;
        } else {
            throw UsageError(
                QStringLiteral("不明なオプションです: %1").arg(argument).toStdString());
        }
    }
    // A fixed palette leaves nothing for a colour count or a shared palette to choose.
    const auto cannot_combine = [](const char* a, const char* b) {
        throw UsageError(QStringLiteral("%1 と %2 は同時に指定できません")
                             .arg(QLatin1String(a), QLatin1String(b))
                             .toStdString());
    };
    if (!options.palette_file.isEmpty() && options.color_reduce)
        cannot_combine("--palette", "--colors");
    if (!options.palette_file.isEmpty() && options.shared_palette)
        cannot_combine("--palette", "--shared-palette");
    // A shared palette comes from every picture; one left out would change it.
    if (options.skip_existing && options.shared_palette)
        cannot_combine("--skip-existing", "--shared-palette");
    if (options.null_separated && options.files_from.isEmpty())
        throw UsageError("--null は --files-from と一緒に指定してください");
    return options;
}

ConversionSettings resolve_settings(const CliOptions& options, const SettingsDocument& config)
{
    const SettingsDocument empty = SettingsDocument::object();
    const SettingsDocument& stored = options.use_config ? config : empty;
    ConversionSettings settings;
    settings.pixel_size
        = options.pixel_size.value_or(config_int(stored, "pixel_size", DEFAULT_PIXEL_SIZE));
    settings.color_reduce
        = options.color_reduce.value_or(config_int(stored, "color_reduce", DEFAULT_COLOR_REDUCE));
    settings.brightness
        = options.brightness.value_or(config_real(stored, "brightness", DEFAULT_TONE));
    settings.contrast = options.contrast.value_or(config_real(stored, "contrast", DEFAULT_TONE));
    settings.saturation
        = options.saturation.value_or(config_real(stored, "saturation", DEFAULT_TONE));
    settings.output_size = options.output_size;
    settings.save_palette = options.save_palette;
    settings.dither = options.dither;
    settings.auto_orient = options.auto_orient;
    settings.shared_palette = options.shared_palette;
    settings.keep_alpha = options.keep_alpha;
    settings.fast = options.fast;
    if (!options.palette_file.isEmpty()) {
        try {
            settings.palette = read_palette(options.palette_file);
        } catch (const std::runtime_error& error) {
            throw UsageError(error.what());
        }
        // The name's colour number is the palette's size.
        settings.color_reduce = int(settings.palette.size());
    }
    settings.effects = options.effects_given
        ? options.effects
        : EffectSet::from_names(config_texts(stored, "effects"));
    return settings;
}

namespace {

// The lines (or NUL-separated entries) of the list file, empty ones left out.
QStringList read_list(const CliOptions& options)
{
    QFile file;
    if (options.files_from == "-") {
        if (!file.open(stdin, QIODevice::ReadOnly))
            throw UsageError("標準入力を読めません");
    } else {
        file.setFileName(options.files_from);
        if (!QFileInfo(options.files_from).isFile() || !file.open(QIODevice::ReadOnly))
            throw UsageError(QStringLiteral("リストファイルを読めません: %1")
                                 .arg(options.files_from)
                                 .toStdString());
    }
    const QByteArray bytes = file.readAll();
    // A list from find -print0 read line by line would run names together
    // into one path that is none of them; no file name holds a NUL.
    if (!options.null_separated && bytes.contains('\0'))
        throw UsageError(QStringLiteral("リストに NUL 文字があります。NUL 区切りのリスト（find "
                                        "-print0 など）には --null を付けてください: %1")
                             .arg(options.files_from)
                             .toStdString());
    QStringList paths;
    for (QByteArray entry : bytes.split(options.null_separated ? '\0' : '\n')) {
        if (!options.null_separated && entry.endsWith('\r'))
            entry.chop(1);
        if (!entry.isEmpty())
            paths << QFile::decodeName(entry);
    }
    return paths;
}

// The pictures in `folder` in name order, and with `recursive` those in its
// subfolders, each subfolder where its name falls; each with its output
// folder, `output` with the same subfolders.
void add_folder(const QString& folder, const QString& output, bool recursive, InputList& list)
{
    const QDir dir(folder);
    // System entries too: a dangling link or a FIFO with a picture's name
    // gets its failure line like any picture that cannot be read. Read as a
    // stream: a listing through QDir keeps a QFileInfo per entry, a
    // kilobyte each in a folder of a hundred thousand pictures.
    QStringList names;
    for (QDirIterator entries(folder,
             QDir::Files | QDir::Hidden | QDir::System
                 | (recursive ? QDir::Dirs | QDir::NoDotAndDotDot : QDir::Filters()));
         entries.hasNext();) {
        entries.next();
        names << entries.fileName();
    }
    std::sort(names.begin(), names.end());
    for (const QString& name : names) {
        const QString path = dir.filePath(name);
        const QFileInfo info(path);
        if (info.isDir()) {
            // Links to folders are not followed: they could lead in circles.
            if (!info.isSymLink())
                add_folder(path, QDir(output).filePath(name), recursive, list);
        } else if (is_picture_name(name)) {
            list.paths << path;
            list.output_dirs << output;
        }
    }
}

} // namespace

InputList expand_inputs(const CliOptions& options)
{
    if (options.output_dir.isEmpty())
        throw UsageError("出力フォルダを -o で指定してください");
    const QFileInfo output(options.output_dir);
    if (output.exists() && !output.isDir())
        throw UsageError(QStringLiteral("出力先がフォルダではありません: %1")
                             .arg(options.output_dir)
                             .toStdString());
    if (!output.isDir())
        throw UsageError(
            QStringLiteral("出力フォルダがありません: %1").arg(options.output_dir).toStdString());
    QStringList inputs = options.inputs;
    if (!options.files_from.isEmpty())
        inputs << read_list(options);
    InputList list;
    for (const QString& input : inputs) {
        if (QFileInfo(input).isDir()) {
            add_folder(input, options.output_dir, options.recursive, list);
        } else {
            list.paths << input;
            list.output_dirs << options.output_dir;
        }
    }
    // An empty list is nothing to do, as for any tool fed by find; no input
    // at all is a mistake.
    if (list.paths.isEmpty() && (options.files_from.isEmpty() || !options.inputs.isEmpty()))
        throw UsageError("変換する画像がありません");
    if (options.shard_count > 0) {
        InputList share;
        for (qsizetype i = options.shard_index - 1; i < list.paths.size();
             i += options.shard_count) {
            share.paths << list.paths[i];
            share.output_dirs << list.output_dirs[i];
        }
        list = std::move(share);
    }
    // Without --recursive every output goes to the output folder itself.
    if (!options.recursive)
        list.output_dirs.clear();
    return list;
}

QString help_text()
{
    return QStringLiteral(
        "使い方: dotart-cli [オプション] 画像またはフォルダ... -o 出力フォルダ\n"
        "写真をドット絵の PNG に変換します。出力名は "
        "{名前}_pixelated_{ピクセルサイズ}_{色数}.png。\n"
        "\n"
        "  -o, --output FOLDER      出力フォルダ（存在すること）\n"
        "  -p, --pixel-size N       ピクセルサイズ（1 以上）\n"
        "  -c, --colors N           色数（1～256）\n"
        "      --brightness F       明るさ（1.0 で変化なし）\n"
        "      --contrast F         コントラスト（1.0 で変化なし）\n"
        "      --saturation F       彩度（1.0 で変化なし）\n"
        "      --size full|small|N  出力の大きさ: full 元の大きさ（既定）、small 1 ブロック 1 "
        "ピクセル、\n"
        "                           N 1 ブロック N x N ピクセル（1～64）。small と N は名前に "
        "_small、_xN が付く\n"
        "      --dither none|ordered|floyd-steinberg\n"
        "                           ディザリング（既定: "
        "none）。ブロック単位なので各ブロックは単色のまま\n"
        "      --auto-orient        EXIF の向き（JPEG、PNG の "
        "eXIf）に合わせて回転してから変換する\n"
        "      --save-palette       出力ごとのパレットを GIMP パレット（.gpl）として隣に書く\n"
        "                           （--shared-palette では出力フォルダに palette_{色数}.gpl を 1 "
        "つ）\n"
        "      --palette FILE       固定パレットを使う: GIMP（.gpl）、JASC（.pal）、1 行 1 色の\n"
        "                           RRGGBB（.hex）、または画像（その色、256 "
        "色まで）。各ブロックは\n"
        "                           OKLab 色空間で最も近い色になり、名前の色数はパレットの色数\n"
        "      --shared-palette     すべての画像で 1 "
        "つのパレットを共有する（全画像のブロックから作る）\n"
        "      --keep-alpha         透明を残す: 出力は RGBA、各ブロックは完全に透明か不透明\n"
        "                           （面積の半分以上が不透明なら不透明、色は不透明な画素から）\n"
        "      --fast               JPEG を 1/2～1/8 の大きさで読み（1 ブロック 2 画素以上）、\n"
        "                           速く変換する。結果は通常とわずかに異なることがある\n"
        "  -e, --effect NAME        エフェクト（複数可）: 反転 グレースケール ぼかし シャープ "
        "カラフル反転\n"
        "                           または invert grayscale blur sharpen channel-invert\n"
        "      --no-config          config.json を読まない\n"
        "  -j, --jobs N             同時に変換する枚数（既定: CPU コア数）\n"
        "      --files-from FILE    FILE（- は標準入力）に 1 行 1 つずつ書かれた画像も変換する\n"
        "      --null               --files-from のリストを NUL 文字区切りで読む（find -print0）\n"
        "  -r, --recursive          "
        "フォルダのサブフォルダも名前順に探し、出力も同じサブフォルダに置く\n"
        "      --skip-existing      同じ設定で作った完全な PNG が既にある画像は変換しない\n"
        "                           （中断した実行を同じコマンドで再開できる）\n"
        "      --report FILE        画像ごとの結果を JSON Lines で書く（完了時に FILE.part "
        "から改名）\n"
        "      --shard K/N          展開した入力のうち K 番目から N 個おきだけを変換する\n"
        "      --max-memory MB      同時に変換する画像の合計メモリの上限（既定: "
        "物理メモリの半分）\n"
        "  -q, --quiet              失敗した画像の行だけを表示する（進行状況と集計を表示しない）\n"
        "  -h, --help               この説明を表示する\n"
        "      --version            バージョンを表示する\n"
        "\n"
        "指定しない設定は作業フォルダの config.json（なければ既定値）から取ります。\n"
        "終了コード: 0 すべて成功、1 失敗あり、2 指定の誤り、130 Ctrl-C、143 SIGTERM で中断。\n");
}

} // namespace dotart::cli
