#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <sstream>

#include <QDir>
#include <QFile>
#include <QImage>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "library_support.h"
#include "qt_fixtures.h"
#include "settings/settings_file.h"
#include "test_support.h"
#include <dotart/batch.h>

using namespace dotart;
using namespace dotart::testing;

namespace {

// Runs `body` without the power to write into read-only folders. Root
// ignores permissions, so as root the body runs in a child process that has
// become the unprivileged user "nobody". Returns what the body returned.
bool without_privileges(const std::function<bool()>& body)
{
    if (geteuid() != 0)
        return body();
    std::cout.flush();
    const pid_t child = fork();
    if (child == 0) {
        const bool dropped = setgid(65534) == 0 && setuid(65534) == 0;
        _exit(dropped && body() ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class ReadOnlyFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Open for others to enter, closed to writing once filled.
        chmod(QFile::encodeName(root_.path()).constData(), 0755);
        folder_ = root_.filePath("locked");
        QDir().mkdir(folder_);
    }
    void lock() { chmod(QFile::encodeName(folder_).constData(), 0555); }

    // Saves {"pixel_size": 32} as the unprivileged user, from inside the
    // folder; true when what the save printed is as `expected` says.
    bool save_without_privileges(const std::function<bool(const std::string&)>& expected) const
    {
        const QString folder = folder_;
        return without_privileges([folder, expected] {
            QDir::setCurrent(folder);
            std::ostringstream out;
            save_config(SettingsDocument::parse(R"({"pixel_size": 32})"), out);
            if (!expected(out.str()))
                std::cerr << "unexpected diagnostics: \"" << out.str() << "\"\n";
            return expected(out.str());
        });
    }
    void TearDown() override { chmod(QFile::encodeName(folder_).constData(), 0755); }

    QTemporaryDir root_;
    QString folder_;
};

TEST_F(ReadOnlyFolder, SettingsSaveReportsAndKeepsTheOldFile)
{
    const QByteArray original = "{\n  \"pixel_size\": 8\n}";
    write_bytes(folder_ + "/config.json", original);
    lock();
    EXPECT_TRUE(save_without_privileges(
        [](const std::string& out) { return out.starts_with("設定保存エラー: "); }));
    EXPECT_EQ(read_bytes(folder_ + "/config.json"), original);
    EXPECT_EQ(QDir(folder_).entryList(QDir::Files | QDir::Hidden), QStringList { "config.json" });
}

// A folder that takes no new files, but whose config.json may be written:
// the settings are rewritten in place.
TEST_F(ReadOnlyFolder, SettingsSaveRewritesAWritableFileInPlace)
{
    write_bytes(folder_ + "/config.json", "{\n  \"pixel_size\": 8\n}");
    chmod(QFile::encodeName(folder_ + "/config.json").constData(), 0666);
    lock();
    EXPECT_TRUE(save_without_privileges([](const std::string& out) { return out.empty(); }));
    EXPECT_EQ(read_bytes(folder_ + "/config.json"), "{\n  \"pixel_size\": 32\n}");
    EXPECT_EQ(QDir(folder_).entryList(QDir::Files | QDir::Hidden), QStringList { "config.json" });
}

TEST_F(ReadOnlyFolder, EveryPictureFailsAndNothingIsLeft)
{
    const QString input = root_.filePath("photo.png");
    save_photo(input, "PNG", 64, 48);
    chmod(QFile::encodeName(input).constData(), 0644);
    lock();
    const QString folder = folder_;
    EXPECT_TRUE(without_privileges([folder, input] {
        std::ostringstream lines;
        const BatchCounts counts
            = run_batch({ input, input }, folder, ConversionSettings {}, lines);
        return counts.count_fail == 2 && counts.count_success == 0;
    }));
    EXPECT_TRUE(QDir(folder_).isEmpty());
}

TEST(FullDisk, EveryPictureFailsAndNothingIsLeft)
{
    QTemporaryDir in, out;
    save_photo(in.filePath("photo.png"), "PNG", 64, 48);
    std::ostringstream lines;
    BatchCounts counts;
    {
        FileSizeLimit limit(48); // room for the PNG signature and header only
        counts = run_batch({ in.filePath("photo.png") }, out.path(), ConversionSettings {}, lines);
    }
    EXPECT_EQ(counts.count_fail, 1);
    EXPECT_TRUE(lines.str().starts_with("変換失敗: ")) << lines.str();
    EXPECT_NE(lines.str().find("出力ファイルを書けません: "), std::string::npos) << lines.str();
    // The cause is named even when the disk fills part way through a write.
    EXPECT_NE(lines.str().find("File too large)"), std::string::npos) << lines.str();
    EXPECT_TRUE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

} // namespace
