/*
 * Drives the application window through its own widgets and checks the texts and values shown, the
 * fields behind them and the settings file on disk. Every test creates a temporary working
 * directory first, writes config.json into it when stored settings are wanted, and only then
 * builds PixelateApp, because the stored values must be there at construction. Dialogs are
 * scripted: an answer is given before the click or call that asks for it, and the recorded calls
 * can be inspected afterwards. No test presses the start button, so control values and fields are
 * compared without a batch run in between.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include "app/pixelate_app.h"
#include "app/value_slider.h"
#include "scripted_dialogs.h"
#include "test_support.h"

using namespace dotart;
using namespace dotart::testing;

namespace {

// The result follows the order of effects_vars, so callers compare ticks by position, not by name.
std::vector<bool> ticked(const PixelateApp& app)
{
    std::vector<bool> result;
    for (const auto& [name, box] : app.effects_vars)
        result.push_back(box->isChecked());
    return result;
}

TEST(MainWindow, StartsFromDefaultsWithoutSettingsFile)
{
    // Declared before the app, so it is destroyed after it; config.json is a relative path
    // throughout these tests.
    TemporaryWorkingDirectory cwd;
    ScriptedDialogs dialogs;
    PixelateApp app(dialogs);

    EXPECT_EQ(app.root->windowTitle(), "写真をドット絵に変換");
    EXPECT_EQ(app.btn_pixel_size->text(), "ピクセルサイズ: 16");
    EXPECT_EQ(app.btn_color_reduce->text(), "色数（パレット数）: 16");
    EXPECT_EQ(app.btn_select_files->text(), "画像ファイルを選択");
    EXPECT_EQ(app.btn_select_folder->text(), "保存フォルダを選択");
    EXPECT_EQ(app.btn_run->text(), "変換開始");
    EXPECT_EQ(app.label_files->text(), "ファイルが選択されていません");
    for (ValueSlider* slider : { app.brightness_var, app.contrast_var, app.saturation_var })
        EXPECT_EQ(slider->value(), 1.0);
    // Comparing whole vectors also fixes the number of boxes at five.
    EXPECT_EQ(ticked(app), std::vector<bool>(5, false));
    std::vector<std::string> names;
    for (const auto& entry : app.effects_vars)
        names.push_back(entry.first);
    // The order matters too: the next test expects ticks at positions in this list.
    EXPECT_EQ(names,
        (std::vector<std::string> {
            "反転", "グレースケール", "ぼかし", "シャープ", "カラフル反転" }));
    EXPECT_TRUE(app.input_paths.isEmpty());
    EXPECT_TRUE(app.output_dir.isEmpty());
    EXPECT_FALSE(QFileInfo::exists("config.json")) << "start-up must not write settings";
}

TEST(MainWindow, StartsFromStoredSettings)
{
    TemporaryWorkingDirectory cwd;
    // The stored effects are out of display order and include a name that has no box, which must
    // be ignored without losing the others.
    write_bytes("config.json",
        R"({"effects": ["カラフル反転", "unknown", "ぼかし"], "pixel_size": 8, "color_reduce": 32,
            "brightness": 1.2, "contrast": 0.5, "saturation": 0.0})");
    ScriptedDialogs dialogs;
    PixelateApp app(dialogs);

    EXPECT_EQ(app.pixel_size, 8);
    EXPECT_EQ(app.color_reduce, 32);
    EXPECT_EQ(app.btn_pixel_size->text(), "ピクセルサイズ: 8");
    EXPECT_EQ(app.btn_color_reduce->text(), "色数（パレット数）: 32");
    // Compared exactly, so a rounding error such as that of 12 * 0.1, which is slightly more than
    // 1.2 in doubles, would fail.
    EXPECT_EQ(app.brightness_var->value(), 1.2);
    EXPECT_EQ(app.contrast_var->value(), 0.5);
    EXPECT_EQ(app.saturation_var->value(), 0.0);
    // ぼかし is third and カラフル反転 fifth in display order, whatever their order in the file.
    EXPECT_EQ(ticked(app), (std::vector<bool> { false, false, true, false, true }));
}

TEST(MainWindow, OutOfRangeStoredValuesOpenClampedWithFieldsUnchanged)
{
    TemporaryWorkingDirectory cwd;
    // Covers a number above the range, one below it, and a value of the wrong type, which falls
    // back to the default of 16.
    write_bytes("config.json", R"({"brightness": 9.5, "saturation": -1, "pixel_size": "big"})");
    ScriptedDialogs dialogs;
    PixelateApp app(dialogs);
    EXPECT_EQ(app.brightness, 9.5);
    EXPECT_EQ(app.brightness_var->value(), 3.0);
    EXPECT_EQ(app.saturation_var->value(), 0.0);
    EXPECT_EQ(app.pixel_size, 16);
}

TEST(MainWindow, ChoosingFilesShowsCountAndFirstName)
{
    TemporaryWorkingDirectory cwd;
    ScriptedDialogs dialogs;
    PixelateApp app(dialogs);
    // These files are never created, so choosing them must not depend on their being readable.
    dialogs.answer_files({ "/photos/夏/cat.jpg", "/photos/b.png", "/photos/c.gif" });
    QTest::mouseClick(app.btn_select_files, Qt::LeftButton);

    EXPECT_EQ(app.input_paths.size(), 3);
    EXPECT_EQ(app.label_files->text(), "3 件のファイルが選択されました\ncat.jpg");
    // Stops the test here if no call was recorded, since indexing an empty list below would be
    // undefined.
    ASSERT_EQ(dialogs.calls().size(), 1u);
    EXPECT_EQ(dialogs.calls()[0].title, "ドット絵に変換したい画像を複数選択してください");
    EXPECT_EQ(dialogs.calls()[0].text, "画像ファイル (*.png *.jpg *.jpeg *.bmp *.gif)");
    EXPECT_EQ(dialogs.calls()[0].owner, app.root.get());
}

TEST(MainWindow, CancellingFileDialogClearsSelection)
{
    TemporaryWorkingDirectory cwd;
    ScriptedDialogs dialogs;
    PixelateApp app(dialogs);
    // A first selection is needed, or the emptiness checked below would hold from the start.
    dialogs.answer_files({ "/a.png" });
    app.select_files();
    dialogs.answer_files({});
    app.select_files();
    EXPECT_TRUE(app.input_paths.isEmpty());
    EXPECT_EQ(app.label_files->text(), "ファイルが選択されていません");
}

TEST(MainWindow, CancellingFolderDialogKeepsFolder)
{
    TemporaryWorkingDirectory cwd;
    ScriptedDialogs dialogs;
    PixelateApp app(dialogs);
    dialogs.answer_folder("/out/first");
    QTest::mouseClick(app.btn_select_folder, Qt::LeftButton);
    dialogs.answer_folder("");
    app.select_folder();
    // Unlike the file selection, which a cancelled dialog empties, the earlier folder survives.
    EXPECT_EQ(app.output_dir, "/out/first");
    EXPECT_EQ(dialogs.calls().back().title, "変換後の画像を保存するフォルダを選択してください");
}

TEST(MainWindow, MovingControlsWritesNothing)
{
    TemporaryWorkingDirectory cwd;
    write_bytes("config.json", R"({"brightness": 1.0})");
    const QByteArray before = read_bytes("config.json");
    ScriptedDialogs dialogs;
    PixelateApp app(dialogs);
    // The inner slider counts in tenths: position 25 reads as 2.5.
    app.brightness_var->slider()->setValue(25);
    app.effects_vars[0].second->setChecked(true);
    EXPECT_EQ(app.brightness_var->value(), 2.5);
    EXPECT_EQ(app.brightness, 1.0) << "fields change only when a batch run starts";
    EXPECT_EQ(read_bytes("config.json"), before);
}

TEST(MainWindow, SliderRangesAndFocusOrder)
{
    TemporaryWorkingDirectory cwd;
    ScriptedDialogs dialogs;
    PixelateApp app(dialogs);
    struct Range {
        ValueSlider* slider;
        double low, high;
    };
    // Saturation alone reaches 0.0, so it has 30 steps where the other two have 29.
    for (const Range& r : { Range { app.brightness_var, 0.1, 3.0 },
             Range { app.contrast_var, 0.1, 3.0 }, Range { app.saturation_var, 0.0, 3.0 } }) {
        r.slider->slider()->setValue(r.slider->slider()->minimum());
        EXPECT_DOUBLE_EQ(r.slider->value(), r.low);
        r.slider->slider()->setValue(r.slider->slider()->maximum());
        EXPECT_DOUBLE_EQ(r.slider->value(), r.high);
        // Rounding is needed because the product of doubles may fall just short of a whole number,
        // which a plain cast would cut down by one.
        EXPECT_EQ(r.slider->slider()->maximum() - r.slider->slider()->minimum(),
            int(std::lround((r.high - r.low) * 10)))
            << "one tick per 0.1";
    }

    std::vector<QWidget*> expected = { app.btn_select_files, app.btn_select_folder,
        app.btn_pixel_size, app.btn_color_reduce, app.brightness_var->slider(),
        app.contrast_var->slider(), app.saturation_var->slider() };
    for (const auto& entry : app.effects_vars)
        expected.push_back(entry.second);
    expected.push_back(app.btn_run);
    // Tabbing visits the controls that take focus, in the order they were built.
    std::vector<QWidget*> visited;
    // Qt's focus chain is a ring that also holds widgets that take no focus, so the walk ends on
    // returning to its start and the policy test filters out the rest.
    QWidget* widget = app.btn_select_files;
    do {
        if (widget->focusPolicy() & Qt::TabFocus)
            visited.push_back(widget);
        widget = widget->nextInFocusChain();
    } while (widget != app.btn_select_files);
    EXPECT_EQ(visited, expected);
}

TEST(MainWindow, ControlsKeepTheirSizeWhenWindowGrows)
{
    TemporaryWorkingDirectory cwd;
    ScriptedDialogs dialogs;
    PixelateApp app(dialogs);
    app.root->show();
    // Sizes are read only after the window is exposed, when its layout has been applied.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app.root.get()));
    const QSize button = app.btn_run->size();
    const int files_width = app.btn_select_files->width();
    app.root->resize(app.root->width() + 400, app.root->height() + 300);
    // Lets the event loop handle the resize and any new layout before measuring.
    QTest::qWait(20);
    EXPECT_EQ(app.btn_run->size(), button);
    EXPECT_EQ(app.btn_select_files->width(), files_width);
    // The button's centre is converted to window coordinates. One pixel of tolerance absorbs
    // integer rounding: the centre of a rectangle 100 pixels wide is x = 49, while half its width
    // is 50.
    const QPoint centre = app.btn_run->mapTo(app.root.get(), app.btn_run->rect().center());
    EXPECT_NEAR(centre.x(), app.root->width() / 2, 1) << "start button stays centred";
}

} // namespace
