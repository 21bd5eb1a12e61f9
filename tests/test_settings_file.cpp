/*
 * Checks how settings documents are laid out as text, loaded from and saved to config.json, and
 * read by type with fallbacks. The load and save functions are given no path, only a stream for
 * messages, so each test using them first enters a temporary working directory and keeps it alive
 * to the end. An empty stream stands for success, and a failure is told there as a line with a
 * fixed Japanese prefix. Two table-driven suites cover the exact layout and the unreadable files;
 * the remaining tests cover round trips, wrong types and failed saves.
 */
#include <gtest/gtest.h>

#include <sstream>

#include <QDir>
#include <QFile>

#include "settings/settings_file.h"
#include "test_support.h"

using dotart::SettingsDocument;
using namespace dotart::testing;

namespace {

struct LayoutCase {
    const char* name;
    SettingsDocument document;
    // Written with LF; the test converts it to the system's line ends before comparing.
    std::string expected;
};

class SettingsLayout : public ::testing::TestWithParam<LayoutCase> { };

TEST_P(SettingsLayout, WritesExactly)
{
    EXPECT_EQ(dotart::format_config(GetParam().document), with_system_lines(GetParam().expected));
}

// Sets the members one at a time, so the document keeps the order given, which the exact text
// comparison depends on. A key given twice would keep its first place and take the later value.
SettingsDocument ordered(std::initializer_list<std::pair<const char*, SettingsDocument>> members)
{
    SettingsDocument document = SettingsDocument::object();
    for (const auto& [key, value] : members)
        document[key] = value;
    return document;
}

// Reals keep a decimal point even when whole, so 1.0 is not written as 1, and 12 / 10.0 comes out
// as 1.2 with no trailing digits. The effects list breaks over lines when filled but stays [] when
// empty.
INSTANTIATE_TEST_SUITE_P(Documents, SettingsLayout,
    ::testing::Values(
        LayoutCase { "SixLineExample",
            ordered({ { "pixel_size", 8 }, { "effects", SettingsDocument::array({ "反転" }) } }),
            "{\n  \"pixel_size\": 8,\n  \"effects\": [\n    \"反転\"\n  ]\n}" },
        LayoutCase { "EmptyEffectsOnOneLine",
            ordered({ { "brightness", 1.0 }, { "effects", SettingsDocument::array() } }),
            "{\n  \"brightness\": 1.0,\n  \"effects\": []\n}" },
        LayoutCase { "RealsShortestWithPoint",
            ordered({ { "a", 1.0 }, { "b", 0.1 }, { "c", 1.2 }, { "d", 3.0 }, { "e", 12 / 10.0 } }),
            "{\n  \"a\": 1.0,\n  \"b\": 0.1,\n  \"c\": 1.2,\n  \"d\": 3.0,\n  \"e\": 1.2\n}" },
        LayoutCase { "EmptyDocumentAndNestedObject",
            ordered(
                { { "x", SettingsDocument::object() }, { "y", ordered({ { "z", nullptr } }) } }),
            "{\n  \"x\": {},\n  \"y\": {\n    \"z\": null\n  }\n}" },
        LayoutCase { "TextsEscapedOnlyWhereJsonRequires",
            ordered({ { "カラフル反転", "a\"b\\c\nd" }, { "t", true } }),
            "{\n  \"カラフル反転\": \"a\\\"b\\\\c\\nd\",\n  \"t\": true\n}" }),
    [](const auto& info) { return std::string(info.param.name); });

// Having no file yet is a normal state, unlike the bad files below, so nothing may be printed.
TEST(SettingsFile, MissingFileGivesEmptyDocumentSilently)
{
    TemporaryWorkingDirectory cwd;
    std::ostringstream out;
    EXPECT_EQ(dotart::load_config(out), SettingsDocument::object());
    EXPECT_EQ(out.str(), "");
}

struct BadFileCase {
    const char* name;
    QByteArray bytes;
};

class SettingsLoadErrors : public ::testing::TestWithParam<BadFileCase> { };

TEST_P(SettingsLoadErrors, PrintOneLineAndGiveEmptyDocument)
{
    TemporaryWorkingDirectory cwd;
    write_bytes(cwd.file("config.json"), GetParam().bytes);
    std::ostringstream out;
    EXPECT_EQ(dotart::load_config(out), SettingsDocument::object());
    const std::string line = out.str();
    EXPECT_TRUE(line.starts_with("設定読み込みエラー: ")) << line;
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
    // The compared text is the prefix plus the newline; a line of just that length would carry no
    // reason.
    EXPECT_GT(line.size(), std::string("設定読み込みエラー: \n").size()) << "no description";
    // The reason is told in Japanese first; the parser's words may follow.
    const QString reason = QString::fromStdString(line).section(": ", 1);
    // The prefix was cut off at the first colon and space, since its own Japanese would otherwise
    // satisfy this check.
    EXPECT_TRUE(told_in_japanese(reason)) << line;
}

// Some cases are well-formed JSON refused for another reason: a top level that is not an object,
// 1e400 beyond a double's range of about 1.8e308, or 100 nested lists. NulByte passes its length
// because the array would otherwise end at the NUL, leaving only the valid 17-byte object.
INSTANTIATE_TEST_SUITE_P(Files, SettingsLoadErrors,
    ::testing::Values(BadFileCase { "Empty", "" },
        BadFileCase { "ByteOrderMark", "\xEF\xBB\xBF{\"pixel_size\": 8}" },
        BadFileCase { "InvalidJson", "{\"pixel_size\": }" },
        BadFileCase { "InvalidUtf8InText", "{\"effects\": [\"\xFF\xFE\"]}" },
        BadFileCase { "InvalidUtf8Outside", "{\xC3\x28: 1}" },
        BadFileCase { "NulByte", QByteArray("{\"pixel_size\": 8}\0 junk", 24) },
        BadFileCase { "TopLevelList", "[1, 2]" }, BadFileCase { "TopLevelNumber", "16" },
        BadFileCase { "TrailingGarbage", "{} {}" },
        BadFileCase { "NumberBeyondDouble", "{\"brightness\": 1e400}" },
        BadFileCase { "NestedTooDeep",
            QByteArray("{\"k\": ") + QByteArray(100, '[') + QByteArray(100, ']') + "}" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SettingsFile, UnreadableEntryIsAnError)
{
    TemporaryWorkingDirectory cwd;
    // A folder of that name exists but cannot be read as a file, so it must not pass for a missing
    // one.
    ASSERT_TRUE(QDir(cwd.path()).mkdir("config.json"));
    std::ostringstream out;
    EXPECT_EQ(dotart::load_config(out), SettingsDocument::object());
    EXPECT_TRUE(out.str().starts_with("設定読み込みエラー: ")) << out.str();
}

TEST(SettingsFile, ReadsCrLfAndKeepsKeyOrderThroughSaves)
{
    TemporaryWorkingDirectory cwd;
    write_bytes(cwd.file("config.json"),
        "{\r\n  \"custom\": {\"deep\": [1, 2.5]},\r\n  \"pixel_size\": 8,\r\n"
        "  \"color_reduce\": 4\r\n}");
    std::ostringstream out;
    SettingsDocument config = dotart::load_config(out);
    EXPECT_EQ(out.str(), "");

    // An existing key keeps its place; new keys are appended in the order set.
    config["brightness"] = 1.2;
    config["contrast"] = 0.1;
    config["saturation"] = 3.0;
    config["effects"] = SettingsDocument::array({ "ぼかし", "カラフル反転" });
    config["pixel_size"] = 32;
    dotart::save_config(config, out);
    EXPECT_EQ(out.str(), "");

    const SettingsDocument reread = dotart::load_config(out);
    std::vector<std::string> keys;
    for (const auto& item : reread.items())
        keys.push_back(item.key());
    // The first three keys come from the file and the other four from the assignments; pixel_size
    // was assigned last yet stays second.
    EXPECT_EQ(keys,
        (std::vector<std::string> { "custom", "pixel_size", "color_reduce", "brightness",
            "contrast", "saturation", "effects" }));
    EXPECT_EQ(reread, config);
    // Exact equality is intended: the digits written must read back as the very same double.
    EXPECT_EQ(reread["brightness"].get<double>(), 1.2);
    EXPECT_EQ(reread["contrast"].get<double>(), 0.1);
    EXPECT_EQ(reread["custom"], SettingsDocument::parse(R"({"deep": [1, 2.5]})"));
    EXPECT_FALSE(read_bytes(cwd.file("config.json")).endsWith('\n'));
}

TEST(SettingsFile, TypedReadsTreatWrongTypesAsAbsent)
{
    const SettingsDocument config = SettingsDocument::parse(R"({
        "pixel_size": "8", "color_reduce": 4.5, "big": 3000000000, "negative": -7,
        "brightness": 2, "contrast": "x", "saturation": null,
        "effects": ["ぼかし", 3, "unknown"], "not_list": "反転" })");
    // Nothing is converted to fit: the text "8" is not parsed, 4.5 is not truncated, and
    // 3000000000 exceeds a 32-bit int's 2147483647. Each gives the fallback 16, while -7 is
    // returned as it is.
    EXPECT_EQ(dotart::config_int(config, "pixel_size", 16), 16);
    EXPECT_EQ(dotart::config_int(config, "color_reduce", 16), 16);
    EXPECT_EQ(dotart::config_int(config, "big", 16), 16);
    EXPECT_EQ(dotart::config_int(config, "negative", 16), -7);
    EXPECT_EQ(dotart::config_int(config, "absent", 16), 16);
    // A whole number is accepted as a real, so 2 gives 2.0 and not the fallback.
    EXPECT_EQ(dotart::config_real(config, "brightness", 1.0), 2.0);
    EXPECT_EQ(dotart::config_real(config, "contrast", 1.0), 1.0);
    EXPECT_EQ(dotart::config_real(config, "saturation", 1.0), 1.0);
    // The number 3 is dropped without losing its neighbours, and "unknown" stays because names are
    // not checked here.
    EXPECT_EQ(dotart::config_texts(config, "effects"),
        (std::vector<std::string> { "ぼかし", "unknown" }));
    EXPECT_TRUE(dotart::config_texts(config, "not_list").empty());
}

// A save that cannot complete must leave the previous file as it was.
TEST(SettingsFileSave, FailureKeepsPreviousFileByteForByte)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no limit on a process's file size to make a full disk with";
#else
    TemporaryWorkingDirectory cwd;
    const QByteArray original = "{\n  \"pixel_size\": 8\n}";
    write_bytes(cwd.file("config.json"), original);

    SettingsDocument big = SettingsDocument::object();
    big["pixel_size"] = 4;
    // 64 KiB of padding takes the document far past the 1024-byte limit set below, while the
    // original file fits well within it.
    big["padding"] = std::string(64 * 1024, 'x');

    std::ostringstream out;
    {
        // The inner block lifts the limit again before the results are checked.
        FileSizeLimit limit(1024); // the save fails half way, as on a full disk
        dotart::save_config(big, out);
    }

    const std::string line = out.str();
    EXPECT_TRUE(line.starts_with("設定保存エラー: ")) << line;
    EXPECT_NE(line.find("File too large"), std::string::npos) << "the cause is named: " << line;
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
    EXPECT_EQ(read_bytes(cwd.file("config.json")), original);
    // Hidden files are listed too, so a leftover with a dot name would also raise the count above
    // config.json alone.
    EXPECT_EQ(QDir(cwd.path()).entryList(QDir::Files | QDir::Hidden).size(), 1)
        << "a temporary file was left behind";
#endif
}

TEST(SettingsFileSave, EntryThatIsAFolderIsReportedAndKept)
{
    TemporaryWorkingDirectory cwd;
    ASSERT_TRUE(QDir(cwd.path()).mkdir("config.json"));
    std::ostringstream out;
    dotart::save_config(SettingsDocument::object({ { "pixel_size", 8 } }), out);
    EXPECT_TRUE(out.str().starts_with("設定保存エラー: ")) << out.str();
    // The failed save must not have replaced the folder with a file.
    EXPECT_TRUE(QFileInfo(cwd.file("config.json")).isDir());
}

} // namespace
