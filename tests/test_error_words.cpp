#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "messages/error_words.h"
#include <dotart/error.h>

using namespace dotart;

namespace {

// Every kind the library can return has words of its own, so the user is
// never told "unknown" for an error the library knows, and logs tell the
// kinds apart.
TEST(ErrorWords, EveryKindHasWordsAndANameOfItsOwn)
{
    std::set<std::string> words, names;
    for (const ErrorKind kind : kErrorKinds) {
        const std::string said = messages::kind_words(kind);
        EXPECT_TRUE(words.insert(said).second) << said;
        EXPECT_TRUE(names.insert(error_kind_name(kind)).second) << error_kind_name(kind);
        if (kind != ErrorKind::internal) {
            EXPECT_NE(said, messages::kind_words(ErrorKind::internal)) << error_kind_name(kind);
        }
        // In Japanese: kana or kanji (UTF-8 lead bytes from 0xE3).
        EXPECT_TRUE(std::any_of(said.begin(), said.end(), [](char c) {
            return static_cast<unsigned char>(c) >= 0xE3;
        })) << said;
    }
    EXPECT_EQ(words.size(), std::size(kErrorKinds));
}

// A reason says what, where and why, with the file's name escaped: a name
// is bytes, and a terminal must not take them for commands.
TEST(ErrorWords, ReasonsNameTheFileEscapedAndTheCause)
{
    Error full(ErrorKind::cannot_write, {}, ENOSPC);
#ifdef _WIN32
    // A Windows name is UTF-16, so never invalid UTF-8; a control
    // character can still be in it.
    full.path = path_from_utf8("/out/\x1b[2J.png");
    const char* shown = "/out/\\x1B[2J.png";
#else
    full.path = std::filesystem::path("/out/\x1b[2J\xff.png");
    const char* shown = "/out/\\x1B[2J\\xFF.png";
#endif
    const std::string reason = messages::reason(full);
    EXPECT_EQ(reason.find('\x1b'), std::string::npos) << reason;
    EXPECT_NE(reason.find(shown), std::string::npos) << reason;
    EXPECT_NE(reason.find("ディスクに空きがありません"), std::string::npos) << reason;

    Error line(ErrorKind::bad_line, "green");
    line.line = 3;
    EXPECT_EQ(messages::reason(line), "3 行目が読めません: green");

    Error same(ErrorKind::same_output);
    same.path = "out/cat_pixelated_16_16.png";
    same.other = "cat.jpg";
    EXPECT_EQ(messages::failure_line("cat.png", same),
        "変換失敗: cat.png -> 出力ファイル名が先の入力と同じです: "
        "out/cat_pixelated_16_16.png（先の入力: cat.jpg）");

    EXPECT_EQ(messages::reason(Error(ErrorKind::corrupt, "JPEG: bad Huffman code")),
        "画像が壊れています (JPEG: bad Huffman code)");
}

// The refusal of a file not read lists the formats that are, in the words
// users know; the list is made from the table of formats, so a row moved
// or renamed there shows here.
TEST(ErrorWords, RefusalListsTheFormatsRead)
{
    EXPECT_EQ(messages::reason(Error(ErrorKind::unsupported_format, "PPM: not read")),
        "対応していない画像形式です (PNG, JPEG, BMP, GIF, WebP, TIFF, HEIC, AVIF のみ) (PPM: "
        "not read)");
}

// What a caller gets from a Result without a value: the error, and a
// Failure carrying it when it asks for the value anyway.
TEST(ErrorWords, ResultWithoutAValueThrowsItsError)
{
    const Result<int> failed = Error(ErrorKind::truncated, "JPEG: the data breaks off");
    ASSERT_FALSE(failed);
    try {
        (void)failed.value();
        ADD_FAILURE() << "value() of an error returned";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.error().kind, ErrorKind::truncated);
        EXPECT_STREQ(failure.what(), "truncated: JPEG: the data breaks off");
    }
    const Result<int> fine = 7;
    EXPECT_EQ(*fine, 7);
}

} // namespace
