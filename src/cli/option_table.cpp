/*
 * Keeps one constant table of the command line's options and writes three texts from it: the help
 * shown by --help, the option entries of a roff manual page and a bash completion script. A row
 * added to kOptions therefore appears in all three, and the row order is the order of the entries
 * in the help and the manual. The help and manual writers pass each row's text through with_range,
 * which puts the row's numeric limits in place of a {range} mark. Help texts are plain Japanese
 * with line breaks, while manual texts are English that already holds roff escapes, so the two are
 * not interchangeable. Nothing here changes after start-up: each writer builds a fresh string, and
 * they can be called in any order.
 */
#include "cli/option_table.h"

#include <algorithm>
#include <climits>
#include <string_view>

namespace dotart::cli {

namespace {

// clang-format off
constexpr OptionRow kOptions[] = {
    { OptionId::output, 'o', "output", "OUT",
      "出力先: フォルダ（存在すること）、入力が 1 つなら FILE.png、- は標準出力",
      "Where the output goes: a folder, which must exist; with a single input, a\n"
      "file name ending in .png, written exactly; or \\fB\\-\\fR, the PNG on standard\n"
      "output (nothing else is written there).",
      Completion::folders },
    { OptionId::pixel_size, 'p', "pixel-size", "N", "ピクセルサイズ（{range}）",
      "Block size, {range} (default 16).", Completion::nothing, "", &kPixelSizeRange },
    { OptionId::colors, 'c', "colors", "N|auto", "色数（{range}、auto は --max-error を参照）",
      "Palette colours, {range} (default 16), or \\fBauto\\fR (see \\fB\\-\\-max\\-error\\fR).",
      Completion::words, "auto", &kColorReduceRange },
    { OptionId::max_error, 0, "max-error", "E",
      "-c auto は、ブロックとその色の OKLab 距離の平均（100 倍）が E 未満になる\n"
      "最少の色数（256 色まで）を選ぶ。既定 2.3（2 ほどで見分けられる差）。\n"
      "出力名の色数は 256、-v で選んだ色数を表示",
      "With \\fB\\-c auto\\fR, the fewest colours, at most 256, whose palette keeps the\n"
      "mean OKLab distance from a block to its colour under \\fIE\\fR, in hundredths of\n"
      "OKLab's unit, 0.01 to 100 (default 2.3, the error 16 colours leave on the\n"
      "median camera photo; about 2 is a just-noticeable difference). Outputs are\n"
      "named with 256; \\fB\\-v\\fR prints the count chosen. \\fB\\-c auto\\fR is not\n"
      "with \\fB\\-\\-shared\\-palette\\fR or \\fB\\-\\-animation\\fR." },
    { OptionId::brightness, 0, "brightness", "F", "明るさ（1.0 で変化なし）",
      "Brightness factor, 0 or more; 1.0 leaves the picture as it is." },
    { OptionId::contrast, 0, "contrast", "F", "コントラスト（1.0 で変化なし）",
      "Contrast factor, 0 or more." },
    { OptionId::saturation, 0, "saturation", "F", "彩度（1.0 で変化なし）",
      "Saturation factor, 0 or more." },
    { OptionId::effect, 'e', "effect", "NAME",
      "エフェクト（複数可）: 反転 グレースケール ぼかし シャープ カラフル反転\n"
      "または invert grayscale blur sharpen channel-invert",
      "An effect, repeatable: 反転 グレースケール ぼかし シャープ カラフル反転, or\n"
      "invert grayscale blur sharpen channel-invert.",
      Completion::words,
      "invert grayscale blur sharpen channel-invert 反転 グレースケール ぼかし シャープ カラフル反転" },
    { OptionId::size, 0, "size", "full|small|N",
      "出力の大きさ: full 元の大きさ（既定）、small 1 ブロック 1 ピクセル、\n"
      "N 1 ブロック N x N ピクセル（{range}）。small と N は名前に _small、_xN が付く",
      "full: blocks at the picture's own size (default); small: one pixel per block,\n"
      "named ..._small.png; \\fIN\\fR ({range}): each block \\fIN\\fR x \\fIN\\fR pixels,\n"
      "named ..._x\\fIN\\fR.png.",
      Completion::words, "full small", &kOutputScaleRange },
    { OptionId::dither, 0, "dither", "KIND",
      "ディザリング（既定: none）: ordered（= bayer4）、bayer2、bayer8、\n"
      "floyd-steinberg、atkinson。ブロック単位なので各ブロックは単色のまま。\n"
      "OKLab 色空間で測るので、ブロックは遠い色相に飛ばない",
      "Dithering between palette colours, block by block, so that every block\n"
      "stays one flat colour: \\fBnone\\fR (default), \\fBordered\\fR (a 4 x 4 Bayer\n"
      "pattern; \\fBbayer2\\fR, \\fBbayer4\\fR, \\fBbayer8\\fR choose its size), or\n"
      "error diffusion, \\fBfloyd\\-steinberg\\fR or \\fBatkinson\\fR. Distances and\n"
      "errors are measured in OKLab and the pattern moves only lightness, so a\n"
      "block keeps about its hue.",
      Completion::words, "none ordered bayer2 bayer4 bayer8 floyd-steinberg atkinson" },
    { OptionId::shrink, 0, "shrink", "tent|detail",
      "ブロックへの縮小: tent 周囲をなめらかに平均（既定）、detail 周りより暗い\n"
      "細い線や小さな点（目、1 ピクセルの輪郭）を残す。平らな所は tent と同じ",
      "How each block's colour is taken from its pixels: \\fBtent\\fR (default), a\n"
      "tent filter over the block and its neighbours; \\fBdetail\\fR, the block's\n"
      "area averaged with each pixel's vote weighted by how much darker it is than\n"
      "its surroundings, so that thin dark lines and small dark details (an eye, a\n"
      "one-pixel outline) keep their blocks when a drawing is shrunk. Flat areas\n"
      "come out as with \\fBtent\\fR.",
      Completion::words, "tent detail" },
    { OptionId::auto_orient, 0, "auto-orient", nullptr,
      "EXIF の向き（JPEG、PNG の eXIf、WebP、TIFF の Orientation タグ）に合わせて\n"
      "回転してから変換する。指定しなければ保存されたままの向きで変換する",
      "Turn each picture upright as its EXIF orientation says (a JPEG's APP1, a\n"
      "PNG's eXIf, a WebP's EXIF, a TIFF's Orientation tag) before converting it;\n"
      "without it every picture is converted as stored. An orientation outside 1\n"
      "to 8 is ignored." },
    { OptionId::save_palette, 0, "save-palette", nullptr,
      "出力ごとのパレットを GIMP パレット（.gpl）として隣に書く\n"
      "（--shared-palette では出力フォルダに palette_{色数}.gpl を 1 つ）",
      "Also write each output's palette beside it as a GIMP palette (.gpl); with\n"
      "\\fB\\-\\-shared\\-palette\\fR, one palette_\\fIN\\fR.gpl in the output folder." },
    { OptionId::palette, 0, "palette", "FILE|NAME",
      "固定パレットを使う: GIMP（.gpl）、JASC（.pal）、1 行 1 色の\n"
      "RRGGBB（.hex）、画像（その色、256 色まで）、または組み込みの名前\n"
      "（pico-8 game-boy nes cga c64 endesga-32 sweetie-16 aap-64、list で一覧）。\n"
      "各ブロックは OKLab 色空間で最も近い色になり、名前の色数はパレットの色数",
      "A fixed palette: GIMP .gpl, JASC .pal, .hex (one RRGGBB a line), a\n"
      "picture's colours (at most 256), or a built-in palette by name: pico-8,\n"
      "game-boy, nes, cga, c64, endesga-32, sweetie-16, aap-64 (\\fBlist\\fR prints\n"
      "them). A file of that name comes first. Blocks take the colour nearest in\n"
      "OKLab. Not with \\fB\\-c\\fR or \\fB\\-\\-shared\\-palette\\fR.",
      Completion::files },
    { OptionId::lock_colors, 0, "lock-colors", "FILE|RRGGBB,...",
      "必ずパレットに入れる色: --palette と同じ形式のパレットファイル、または\n"
      "RRGGBB をコンマで区切って並べたもの。残りの色（-c まで）はこれらの色の\n"
      "周りで選び、同じ色を二度選ばない",
      "Colours the adaptive palette always holds, exactly: a palette file in any form\n"
      "\\fB\\-\\-palette\\fR reads, or \\fIRRGGBB\\fR values separated by commas. The\n"
      "other entries, up to \\fB\\-c\\fR, are chosen around them, and none is a locked\n"
      "colour again. More locked colours than \\fB\\-c\\fR is a usage error; not with\n"
      "\\fB\\-\\-palette\\fR.",
      Completion::files },
    { OptionId::palette_order, 0, "palette-order", "ramps|frequency|none",
      "--save-palette と --indexed のパレットの並び: ramps 色相ごとの列で暗い色から\n"
      "明るい色へ、frequency 使うブロックの多い順、none 最初に現れた順\n"
      "（既定: .gpl は frequency、PNG は none）",
      "The order of the palette \\fB\\-\\-save\\-palette\\fR writes and of an\n"
      "\\fB\\-\\-indexed\\fR PNG's: \\fBramps\\fR, hue ramps (the greys, then families of\n"
      "hue around the circle), each dark to light; \\fBfrequency\\fR, the colours most\n"
      "blocks show first; \\fBnone\\fR, in the order they first appear. Without it each\n"
      "keeps its own: the .gpl \\fBfrequency\\fR, the PNG \\fBnone\\fR.",
      Completion::words, "ramps frequency none" },
    { OptionId::shared_palette, 0, "shared-palette", nullptr,
      "すべての画像で 1 つのパレットを共有する（全画像のブロックから作る）",
      "One adaptive palette for the whole run." },
    { OptionId::keep_alpha, 0, "keep-alpha", nullptr,
      "透明を残す: 出力は RGBA、各ブロックは完全に透明か不透明\n"
      "（面積の半分以上が不透明なら不透明、色は不透明な画素から）",
      "Keep transparency: RGBA output, each block fully transparent or opaque." },
    { OptionId::fast, 0, "fast", nullptr,
      "JPEG を 1/2～1/8 の大きさで読み（1 ブロック 2 画素以上）、\n"
      "速く変換する。結果は通常とわずかに異なることがある",
      "Decode JPEGs at 1/2, 1/4 or 1/8 of their size, the smallest that leaves at\n"
      "least two pixels a block side, then convert to the same output size. Much\n"
      "faster on large photographs; the result can differ slightly from the exact\n"
      "one. Other formats are read as usual." },
    { OptionId::indexed, 0, "indexed", nullptr,
      "パレット PNG（色番号で保存）で書く。画素は同じで、ファイルは約 5 分の 1。\n"
      "APNG では全フレームが 1 つのパレットを使う",
      "Write palette PNGs (colour type 3, at the smallest bit depth the colours\n"
      "allow, transparency as one tRNS entry): the same pixels in far fewer bytes.\n"
      "The frames of an APNG share one palette." },
    { OptionId::grid, 0, "grid", "auto|W[xH]",
      "ドット絵を拡大した画像から元のドットを取り出す: auto で格子（セルの大きさ、\n"
      "位置、ずれ）を見つけ、各セルの中央の色を 1 ドットにする。W または WxH で\n"
      "セルの大きさを指定（小数可）。--pixel-size は使わない。-v で大きさを表示",
      "Take a picture for enlarged pixel art (scaled by any factor, blurred, saved\n"
      "as JPEG, or generated with uneven cells) and recover its pixels:\n"
      "\\fBauto\\fR finds the cell grid (the spacing along each side, not\n"
      "necessarily whole, the offset, and each line where the edges put it);\n"
      "\\fIW\\fR or \\fIW\\fBx\\fIH\\fR names the cell size and only the lines are found.\n"
      "Each cell gives the colour of its middle; \\fB\\-\\-pixel\\-size\\fR is not used,\n"
      "and \\fB\\-\\-size small\\fR writes exactly one pixel per cell. A picture with\n"
      "no grid fails (no_grid) and nothing is written for it; \\fB\\-v\\fR prints the\n"
      "cell size found, and the report has it as cell_width and cell_height.",
      Completion::words, "auto" },
    { OptionId::animation, 0, "animation", "gif|apng|auto",
      "アニメーション（GIF、APNG、WebP）の全フレームを 1 つのパレット（と格子）で\n"
      "変換し、アニメーションとして書く: gif はすべて .gif、apng は APNG、auto は\n"
      "入力と同じ形式（.gif の入力は GIF、WebP は APNG）。指定しなければ最初の\n"
      "フレームだけを変換する",
      "Convert every frame of animated GIFs, APNGs and WebPs with one palette (and, with\n"
      "\\fB\\-\\-grid\\fR, one grid) and write an animation, keeping the delays, the\n"
      "loop count and transparency (with \\fB\\-\\-keep\\-alpha\\fR): \\fBgif\\fR writes\n"
      "every output as a GIF named .gif (a still picture as one frame),\n"
      "\\fBapng\\fR writes an animation as APNG, \\fBauto\\fR in its input's own\n"
      "format (an input named .gif as GIF, a WebP as APNG). Without it an\n"
      "animation gives its first frame. Not with \\fB\\-\\-shared\\-palette\\fR.",
      Completion::words, "gif apng auto" },
    { OptionId::files_from, 0, "files-from", "FILE",
      "FILE（- は標準入力）に 1 行 1 つずつ書かれた画像も変換する",
      "Also convert the paths listed in \\fIFILE\\fR, one a line (\\fB\\-\\fR: standard input).\n"
      "An empty list converts nothing and exits 0.",
      Completion::files },
    { OptionId::null_separated, 0, "null", nullptr,
      "--files-from のリストを NUL 文字区切りで読む（find -print0）",
      "The list is separated by NUL bytes, as \\fBfind \\-print0\\fR writes it. A list\n"
      "that holds a NUL byte without this option is a usage error." },
    { OptionId::recursive, 'r', "recursive", nullptr,
      "フォルダのサブフォルダも名前順に探し、出力も同じサブフォルダに置く",
      "Search folders in their subfolders too; outputs mirror the subfolders." },
    { OptionId::skip_existing, 0, "skip-existing", nullptr,
      "同じ設定で作った完全な PNG が既にある画像は変換しない\n"
      "（中断した実行を同じコマンドで再開できる）",
      "Leave inputs whose output already is a complete PNG of the expected size,\n"
      "made with the same settings (every output records them in a tEXt chunk,\n"
      "\\fBdotart:settings\\fR); running the same command again resumes an\n"
      "interrupted run." },
    { OptionId::report, 0, "report", "FILE",
      "画像ごとの結果を JSON Lines で書く（完了時に FILE.part から改名）",
      "One JSON object a line for each input, in input order: input, output,\n"
      "status (converted, failed, skipped), error, error_kind, width, height, ms;\n"
      "with \\fB\\-\\-grid\\fR also cell_width and cell_height.\n"
      "Written to \\fIFILE\\fR.part as pictures finish, synced and renamed to \\fIFILE\\fR\n"
      "when the run is complete; a report that cannot be written whole leaves an\n"
      "earlier \\fIFILE\\fR as it was. Names that are not UTF-8 are written with their\n"
      "odd bytes as \\(rsxNN.",
      Completion::files },
    { OptionId::shard, 0, "shard", "K/N",
      "展開した入力のうち K 番目から N 個おきだけを変換する",
      "Convert only inputs \\fIK\\fR, \\fIK\\fR+\\fIN\\fR, \\fIK\\fR+2\\fIN\\fR, ... of the expanded list." },
    { OptionId::jobs, 'j', "jobs", "N", "同時に変換する枚数（既定: CPU コア数）",
      "Pictures converted at once (default: the number of cores)." },
    { OptionId::max_memory, 0, "max-memory", "MB",
      "プロセス全体のメモリの上限。これを超えると見積もられた画像は変換せずに失敗\n"
      "させる（既定: 上限なし、同時に変換する画像の合計を物理メモリの半分までに抑える）",
      "A limit on the memory of the whole process: the pictures converted at once\n"
      "take no more together, as estimated from their headers and the settings (an\n"
      "upper bound of each one's peak), and a picture whose estimate alone goes past\n"
      "what the limit leaves fails (over_memory_limit) while the others go on.\n"
      "Without it, pictures wait until they fit beside those in progress within half\n"
      "the physical memory, and one larger than that runs alone." },
    { OptionId::no_config, 0, "no-config", nullptr, "config.json を読まない",
      "Ignore config.json." },
    { OptionId::quiet, 'q', "quiet", nullptr,
      "失敗した画像の行だけを表示する（進行状況と集計を表示しない）",
      "Only the failure lines: no progress display and no summary, so nothing at all\n"
      "when every picture converted." },
    { OptionId::verbose, 'v', "verbose", nullptr,
      "変換した画像ごとに出力の大きさ（--grid では見つけたセルの大きさも）を表示する",
      "Print a line for each picture converted: its output's size and, with\n"
      "\\fB\\-\\-grid\\fR, the cell size found." },
    { OptionId::help, 'h', "help", nullptr, "この説明を表示する", "Show the options and exit." },
    { OptionId::version, 0, "version", nullptr, "バージョンを表示する",
      "Show the version and exit." },
};
// clang-format on

// "-o, --output OUT" or "    --brightness F", as help and man page show it.
std::string names_of(const OptionRow& option)
{
    // Four blanks are as wide as "-o, ", so the long names line up in the help whether or not an
    // option has a short one. A short_name of 0 means there is none; otherwise the blanks are
    // replaced, not added to.
    std::string names = "    ";
    if (option.short_name) {
        names = "-";
        names += option.short_name;
        names += ", ";
    }
    names += "--";
    names += option.long_name;
    // A null argument marks a flag that takes no value. manual_options and completion_cases test
    // it the same way, so a row whose option takes a value needs a name for that value here.
    if (option.argument) {
        names += ' ';
        names += option.argument;
    }
    return names;
}

// Roff escapes a hyphen that is meant as one: \-.
std::string roff_hyphens(std::string_view text)
{
    // Turns "max-error" into "max\-error". Meant for the plain names and arguments of the table
    // only: text that already holds "\-" would come out with "\\-", which is no longer the same
    // escape.
    std::string out;
    for (const char c : text) {
        if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    return out;
}

} // namespace

// Callers can pass any row without checking it first, since text that needs no filling comes back
// unchanged. With limits 2 and 64 the mark becomes "2 to 64", or "2～64" when japanese is set; with
// 2 and INT_MAX it becomes "2 or more" or "2 以上". Only the first mark in a text is filled, so a
// text should hold one at most.
std::string with_range(const OptionRow& option, std::string_view text, bool japanese)
{
    constexpr std::string_view kMark = "{range}";
    const std::size_t at = text.find(kMark);
    // Both are needed: a range to print and a place to print it. A mark in a row that has no range
    // stays in the output as the literal "{range}", so a text that uses the mark must come with a
    // range in its row.
    if (!option.range || at == std::string_view::npos)
        return std::string(text);
    const SettingRange<int> range = *option.range;
    std::string words = std::to_string(range.low);
    // INT_MAX as the upper limit means that there is none to tell the reader, so words are printed
    // instead of the number itself.
    if (range.high == INT_MAX)
        words += japanese ? " 以上" : " or more";
    else
        words += (japanese ? "～" : " to ") + std::to_string(range.high);
    // In "Block size, {range} (default 16)." the mark is found at 12 and is 7 long, so the text
    // resumes at 19 with " (default 16).". These are byte positions, but the mark is plain ASCII,
    // so cutting around it never splits a Japanese character. A mark at the very end leaves an
    // empty tail, which substr allows.
    return std::string(text.substr(0, at)) + words + std::string(text.substr(at + kMark.size()));
}

std::span<const OptionRow> options_table()
{
    // The span points at a constant with static storage, so it stays valid for the whole run and
    // callers need not copy the rows.
    return kOptions;
}

std::string help_text()
{
    // The column where every help text starts, counted from 0. The help strings in the table are
    // broken by hand to fit to the right of it, so widening it makes the longest lines longer
    // still.
    constexpr std::size_t kColumn = 27;
    // The usage lines are fixed text, not drawn from the table, and do not go through with_range,
    // so the braces in the output name are printed as they stand. They have to be kept in step by
    // hand when the usage or the naming changes.
    std::string text = "使い方: dotart-cli [オプション] 画像またはフォルダ... -o 出力フォルダ\n"
                       "       dotart-cli [オプション] 画像または - -o FILE.png または -\n"
                       "写真をドット絵の PNG に変換します。出力名は "
                       "{名前}_pixelated_{ピクセルサイズ}_{色数}.png。\n\n";
    for (const OptionRow& option : kOptions) {
        std::string line = "  " + names_of(option);
        // Pads to the column when at least two blanks fit, and otherwise starts the help on a line
        // of its own. "  -o, --output OUT" is 18 long and gets 9 blanks; the --lock-colors entry
        // is 35 long and wraps. The test must come first: the sizes are unsigned, so subtracting a
        // longer line from kColumn would wrap round to a huge count. Sizes are bytes, which equal
        // columns only while names and arguments stay ASCII.
        line += line.size() + 1 < kColumn ? std::string(kColumn - line.size(), ' ')
                                          : "\n" + std::string(kColumn, ' ');
        // Held in a named string because the view below points into it; a view of the returned
        // temporary would dangle as soon as the statement ended.
        const std::string expanded = with_range(option, option.help, true);
        std::string_view help = expanded;
        // Moves the text over line by line, indenting what follows each break to the help column.
        // remove_prefix drops the break along with the line before it, so find never meets the
        // same one twice. A text without breaks skips the loop altogether.
        for (std::size_t end; (end = help.find('\n')) != std::string_view::npos;) {
            line += std::string(help.substr(0, end)) + "\n" + std::string(kColumn, ' ');
            help.remove_prefix(end + 1);
        }
        // What is left in the view is the last line, which has no break of its own in the table,
        // so one is added here to end the entry.
        text += line + std::string(help) + "\n";
    }
    // The exit codes repeat what main.cpp returns: 2 comes from main's handler for UsageError, and
    // 130 and 143 are run_batch's 128 plus the signal number, 2 for Ctrl-C and 15 for SIGTERM. A
    // change there has to be made here as well.
    text += "\n指定しない設定は作業フォルダの config.json（なければ既定値）から取ります。\n"
            "終了コード: 0 すべて成功、1 失敗あり、2 指定の誤り、130 Ctrl-C、143 SIGTERM "
            "で中断。\n";
    return text;
}

// Gives only the entries, one tagged paragraph for each option, with no page title or section
// heading; whoever writes the page supplies those around it.
std::string manual_options()
{
    std::string roff;
    for (const OptionRow& option : kOptions) {
        // .TP takes the next line as the tag and what follows as its indented text. .BR sets its
        // arguments in bold and roman by turns and joins them without blanks, so the row for
        // --output becomes: .BR \-o ", " \-\-output " \fIOUT\fR". The order of the pieces decides
        // the font, and an extra argument in front would swap bold and roman for the rest.
        roff += ".TP\n.BR ";
        if (option.short_name) {
            roff += "\\-";
            roff += option.short_name;
            roff += " \", \" ";
        }
        roff += "\\-\\-";
        roff += roff_hyphens(option.long_name);
        if (option.argument) {
            // The quotes keep the leading blank inside the argument, since .BR would otherwise
            // drop it and print the value right against the option's name. The name itself is
            // switched to italic within that roman argument.
            roff += " \" \\fI";
            roff += roff_hyphens(option.argument);
            roff += "\\fR\"";
        }
        roff += '\n';
        // Goes in without roff_hyphens because the table's manual texts are already roff. For the
        // same reason a line of such a text must not begin with a dot or an apostrophe, which roff
        // would read as a request.
        roff += with_range(option, option.manual, false);
        // The break is needed even though the text is complete: the next .TP is a request only at
        // the start of a line and would otherwise be printed as words.
        roff += '\n';
    }
    return roff;
}

namespace {

// The patterns of bash's `case` that complete an option's value, one list
// of alternatives ("-o|--output|...") for each kind of value, and every
// option's names for completing an option itself.
struct CompletionCases {
    // The fields differ in form. files, folders and values are patterns joined with bars, ready to
    // stand before the ")" of a case branch. words holds whole branches, since every option there
    // has its own list of words. all ends up separated by blanks, for compgen -W.
    std::string all, files, folders, words, values;
};

// Adds `names` to a list of alternatives.
void add_alternative(std::string& list, const std::string& names)
{
    // No bar before the first entry, because a case pattern cannot begin with one. Adding
    // "-o|--output" and then "--size" gives "-o|--output|--size"; the names added may hold bars
    // themselves.
    if (!list.empty())
        list += '|';
    list += names;
}

// Sorts the options by how their value is completed, in one pass over the table. An option that
// takes a value lands in exactly one of files, folders, words and values, so no two branches of
// the finished script compete for it.
CompletionCases completion_cases()
{
    CompletionCases cases;
    for (const OptionRow& option : kOptions) {
        // Built here rather than by names_of, whose result holds padding, a comma and the
        // argument, none of which can stand in a case pattern. For --output this gives
        // "-o|--output".
        std::string names;
        if (option.short_name) {
            names += '-';
            names += option.short_name;
            names += '|';
        }
        names += "--";
        names += option.long_name;
        add_alternative(cases.all, names);
        // A flag is offered as an option but gets no branch: the word after it is not its value,
        // so the script must go on to complete that word as an option or an input.
        if (!option.argument)
            continue;
        switch (option.completion) {
        case Completion::files:
            add_alternative(cases.files, names);
            break;
        case Completion::folders:
            add_alternative(cases.folders, names);
            break;
        case Completion::words:
            // The words sit between double quotes in the script, so a row's words must not hold a
            // double quote, a dollar sign or a backquote, which bash would interpret. The row for
            // --shrink offers "tent" and "detail".
            cases.words += "        " + names
                + ")\n            mapfile -t COMPREPLY < <(compgen -W \"" + option.words
                + "\" -- \"$cur\")\n            return ;;\n";
            break;
        case Completion::nothing:
            // Options whose value cannot be guessed, such as the number after -p. Their branch
            // only returns, which keeps the script from offering file names where a number is
            // expected.
            add_alternative(cases.values, names);
            break;
        }
    }
    // compgen -W splits its list at blanks, so "-o|--output|-p|--pixel-size" becomes "-o --output
    // -p --pixel-size". This works because the names hold no bars of their own; arguments such as
    // "tent|detail" were never added.
    std::replace(cases.all.begin(), cases.all.end(), '|', ' ');
    return cases;
}

} // namespace

std::string bash_completion()
{
    const CompletionCases cases = completion_cases();
    // The script looks at the previous word first, so a value is completed by its option's kind
    // even when it starts with a hyphen; then a leading hyphen offers the option names, and
    // anything else offers files as inputs. The "--" before "$cur" keeps compgen from taking that
    // word as its own option, and mapfile -t keeps a name with blanks in one piece. The table must
    // keep at least one option each for folders, files and values: an empty list would leave a
    // branch with no pattern, a syntax error in bash. An empty words is harmless.
    return "# bash completion for dotart-cli, made from its option table\n"
           "_dotart_cli()\n{\n"
           "    local cur prev\n"
           "    cur=${COMP_WORDS[COMP_CWORD]}\n"
           "    prev=${COMP_WORDS[COMP_CWORD-1]}\n"
           "    case $prev in\n"
           "        "
        + cases.folders
        + ")\n            mapfile -t COMPREPLY < <(compgen -d -- \"$cur\")\n"
          "            return ;;\n"
          "        "
        + cases.files
        + ")\n            mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n"
          "            return ;;\n"
        + cases.words + "        " + cases.values
        + ")\n            return ;;\n"
          "    esac\n"
          "    if [[ $cur == -* ]]; then\n"
          "        mapfile -t COMPREPLY < <(compgen -W \""
        + cases.all
        + "\" -- \"$cur\")\n"
          "        return\n"
          "    fi\n"
          "    mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n"
          "}\n"
          "complete -o filenames -F _dotart_cli dotart-cli\n";
}

} // namespace dotart::cli
