/*
 * Builds Japanese error text from parts, keeping no state. failure_line puts the input's name
 * before the text of reason, which starts from kind_words, adjusts it for a few kinds, then
 * appends the library's detail and the words for errno. Two kinds return early from reason and so
 * skip those shared endings.
 */
#include "messages/error_words.h"

#include <cerrno>
#include <cstring>

#include <dotart/picture_io.h>

namespace dotart::messages {

// There is no default case, so compilers that check switches over enums can point out a kind added
// without words. internal, and any value outside the enumerators, reaches the last line.
std::string kind_words(ErrorKind kind)
{
    switch (kind) {
    case ErrorKind::not_a_file:
        return "通常のファイルではありません";
    case ErrorKind::cannot_open:
        return "ファイルを開けません";
    case ErrorKind::cannot_read:
        return "ファイルを読めません";
    case ErrorKind::empty_file:
        return "ファイルが空です";
    case ErrorKind::unsupported_format:
        return "対応していない画像形式です (" + std::string(picture_format_names()) + " のみ)";
    case ErrorKind::decoder_missing:
        return "この画像形式を読むライブラリを読み込めません";
    case ErrorKind::unsupported_feature:
        return "画像の形式は読めますが、使われている機能に対応していません";
    case ErrorKind::truncated:
        return "ファイルが途中で切れています";
    case ErrorKind::corrupt:
        return "画像が壊れています";
    case ErrorKind::too_large:
        return "大きすぎます";
    case ErrorKind::no_memory:
        return "メモリが足りません";
    case ErrorKind::cannot_write:
        return "出力ファイルを書けません";
    case ErrorKind::bad_line:
        return "読めない行があります";
    case ErrorKind::nul_byte:
        return "NUL 文字があります";
    case ErrorKind::no_colours:
        return "色がありません";
    case ErrorKind::too_many_colours:
        return "色が 256 色を超えています";
    case ErrorKind::bad_settings:
        return "設定が正しくありません";
    case ErrorKind::needs_three_channels:
        return "カラフル反転には赤・緑・青の 3 チャンネルの画像が必要です";
    case ErrorKind::same_output:
        return "出力ファイル名が先の入力と同じです";
    case ErrorKind::no_grid:
        return "格子が見つかりません";
    case ErrorKind::over_memory_limit:
        return "メモリの上限を超えます";
    case ErrorKind::internal:
        break;
    }
    return "不明なエラー";
}

// The system's own text follows in every case, so a number that only gets the general words can
// still be told apart.
std::string system_error_words(int error)
{
    const char* words = nullptr;
    switch (error) {
    case ENOENT:
        words = "ファイルがありません";
        break;
    case ENOTDIR:
        words = "フォルダがありません";
        break;
    case ENOSPC:
        words = "ディスクに空きがありません";
        break;
#ifdef EDQUOT // POSIX; Windows has no quotas told by errno
    case EDQUOT:
        words = "ディスクの使用量の上限を超えました";
        break;
#endif
    case EFBIG:
        words = "ファイルが大きすぎます";
        break;
    case EACCES:
    case EPERM:
        words = "許可されていません";
        break;
    case EROFS:
        words = "読み取り専用のファイルシステムです";
        break;
    case EIO:
        words = "入出力エラーです";
        break;
    case ENAMETOOLONG:
        words = "名前が長すぎます";
        break;
    default:
        words = "システムエラー";
        break;
    }
    return std::string(words) + ": " + std::strerror(error);
}

std::string reason(const Error& error)
{
    std::string text = kind_words(error.kind);
    switch (error.kind) {
    case ErrorKind::same_output:
        // This kind names two paths and ends here: a detail or system error in it is not shown.
        return text + ": " + display_path(error.path) + "（先の入力: " + display_path(error.other)
            + "）";
    case ErrorKind::bad_line:
        // The detail is the line as it reads.
        return std::to_string(error.line) + " 行目が読めません"
            + (error.detail.empty() ? "" : ": " + error.detail);
    case ErrorKind::nul_byte:
        // Replaces the kind's words, to give the line number, but still takes the endings below.
        text = std::to_string(error.line) + " 行目に NUL 文字があります";
        break;
    // A full disk gives "出力ファイルを書けません: out.png (ディスクに空きがありません: ...)", if display_path leaves the
    // name as it is and there is no detail.
    case ErrorKind::cannot_write:
        // "-" is standard output, as the command line names it.
        text += ": " + (error.path == "-" ? std::string("標準出力") : display_path(error.path));
        break;
    default:
        break;
    }
    if (!error.detail.empty())
        text += " (" + error.detail + ")";
    // Zero means no system error was recorded; passing it on would add the general words for
    // nothing.
    if (error.system_error != 0)
        text += " (" + system_error_words(error.system_error) + ")";
    return text;
}

// No newline is added, so the caller ends the line.
std::string failure_line(const std::filesystem::path& input, const Error& error)
{
    return "変換失敗: " + display_path(input) + " -> " + reason(error);
}

} // namespace dotart::messages
