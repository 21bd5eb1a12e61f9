/*
 * Drives the pixel-size and colour-count choosers through their real widgets and checks the same
 * outcome in up to three places: the app's field, the button's label and config.json. A chooser
 * call does not return until its window closes, so each test first queues its clicks with
 * when_chooser_opens, then opens the chooser, then checks what is left behind. Text answers for
 * the manual entry are queued on ScriptedDialogs beforehand for the same reason. File names are
 * relative, so each test that touches config.json needs a temporary working directory in place
 * before it builds the app.
 */
#include <gtest/gtest.h>

#include <functional>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include "app/choosers.h"
#include "app/pixelate_app.h"
#include "app/value_slider.h"
#include "scripted_dialogs.h"
#include "test_support.h"

using namespace dotart;
using namespace dotart::testing;

namespace {

TEST(ManualPixelSize, AcceptsOnlyPositiveDecimalDigits)
{
    struct Case {
        QString text;
        std::optional<int> expected;
    };
    // Nothing is trimmed and no sign is accepted, but leading zeros are: "007" gives 7, while
    // "000" is refused because its value is zero. The upper edge is the largest 32-bit int:
    // 2147483647 passes and one more gives nullopt instead of wrapping.
    const Case cases[] = {
        { "10", 10 }, { "007", 7 }, { QString::fromUtf8("１２"), 12 }, { "2147483647", 2147483647 },
        { "abc", std::nullopt }, { "0", std::nullopt }, { "000", std::nullopt },
        { "", std::nullopt }, { "+5", std::nullopt }, { "-5", std::nullopt },
        { " 7", std::nullopt }, { "7 ", std::nullopt }, { "1.5", std::nullopt },
        { "2147483648", std::nullopt }, { "99999999999999999999", std::nullopt },
        { QString::fromUtf8("١٢"), 12 }, // Arabic-Indic digits are decimal digits too
        { QString::fromUtf8("Ⅻ"), std::nullopt }, // a numeral, but not a decimal digit
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_pixel_size(c.text), c.expected) << c.text.toStdString();
}

// Acts on the modal chooser once it is open, as a user would.
void when_chooser_opens(std::function<void(QDialog&)> act)
{
    // A zero-delay timer fires only when an event loop next runs, which here is the chooser's own
    // loop. This must therefore be called before the chooser is opened. The action is captured by
    // copy because this function has returned by the time it runs.
    QTimer::singleShot(0, [act] {
        auto* window = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!window) {
            ADD_FAILURE() << "no modal chooser opened";
            return;
        }
        act(*window);
    });
}

void click_radio(QDialog& window, const QString& label)
{
    // Labels must match exactly. A miss only records a failure, so the caller carries on and can
    // still close the window.
    for (auto* radio : window.findChildren<QRadioButton*>()) {
        if (radio->text() == label) {
            radio->click();
            return;
        }
    }
    ADD_FAILURE() << "no radio button " << label.toStdString();
}

void click_ok(QDialog& window)
{
    const auto buttons = window.findChildren<QPushButton*>();
    // A fatal assertion returns from this helper alone. It keeps buttons[0] from being read on an
    // empty list, but the chooser then stays open.
    ASSERT_EQ(buttons.size(), 1);
    ASSERT_EQ(buttons[0]->text(), "OK");
    buttons[0]->click();
}

class PixelSizeChooser : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Every chooser window must be gone once the handler returns.
        for (QWidget* widget : QApplication::topLevelWidgets())
            EXPECT_FALSE(qobject_cast<QDialog*>(widget) && widget->isVisible());
    }
    // Built before the test body runs, so the app and the relative "config.json" both resolve
    // inside it.
    TemporaryWorkingDirectory cwd;
    ScriptedDialogs dialogs;
};

TEST_F(PixelSizeChooser, ListedSizeIsAppliedSavedAndShown)
{
    PixelateApp app(dialogs);
    QWidget* root = app.root.get();
    when_chooser_opens([root](QDialog& window) {
        EXPECT_EQ(window.windowTitle(), "ピクセルサイズの選択");
        EXPECT_EQ(window.windowModality(), Qt::ApplicationModal);
        EXPECT_EQ(window.parentWidget(), root);
        QStringList labels;
        for (auto* radio : window.findChildren<QRadioButton*>())
            labels << radio->text();
        EXPECT_EQ(labels,
            (QStringList { "4 (非常に細かいドット)", "8 (細かめ)", "16 (標準)", "32 (やや粗い)",
                "64 (粗い)", "128 (非常に粗い)", "その他（手動入力）" }));
        const auto radios = window.findChildren<QRadioButton*>();
        // With no config.json the default of 16 applies, which is the third row.
        EXPECT_TRUE(radios[2]->isChecked()) << "16 is in force";
        EXPECT_EQ(window.findChild<QLabel*>()->text(),
            "ピクセルサイズを選択してください\n(小さいほど細かく、大きいほど粗くなります)");
        click_radio(window, "32 (やや粗い)");
        click_ok(window);
    });
    QTest::mouseClick(app.btn_pixel_size, Qt::LeftButton);
    EXPECT_EQ(app.pixel_size, 32);
    EXPECT_EQ(app.btn_pixel_size->text(), "ピクセルサイズ: 32");
    // Only the chosen setting is written; values still at their defaults are left out of the file.
    EXPECT_EQ(
        read_bytes("config.json").toStdString(), with_system_lines("{\n  \"pixel_size\": 32\n}"));
}

TEST_F(PixelSizeChooser, ManualEntryAsksAgainUntilValid)
{
    PixelateApp app(dialogs);
    // Five refused answers, followed by one in full-width digits that is accepted as 12.
    for (const char* bad : { "abc", "0", "", "+5", " 7" })
        dialogs.answer_text(QString::fromUtf8(bad));
    dialogs.answer_text(QString::fromUtf8("１２"));
    // Kept only to compare addresses after the chooser has closed; it must not be dereferenced
    // then.
    QDialog* chooser = nullptr;
    when_chooser_opens([&](QDialog& window) {
        chooser = &window;
        click_radio(window, "その他（手動入力）");
        click_ok(window);
    });
    app.change_pixel_size();
    EXPECT_EQ(app.pixel_size, 12);

    // Six prompts and five errors make 11 calls. They alternate, so prompts sit at even indices 0
    // to 10 and errors at odd indices 1 to 9.
    ASSERT_EQ(dialogs.calls().size(), 11u);
    for (std::size_t i = 0; i < dialogs.calls().size(); ++i) {
        const DialogCall& call = dialogs.calls()[i];
        EXPECT_EQ(call.owner, chooser) << "dialogs belong to the chooser";
        if (i % 2 == 0) {
            EXPECT_EQ(call.kind, "text_entry");
            EXPECT_EQ(call.title, "手動入力");
            EXPECT_EQ(call.text, "希望のピクセルサイズを整数で入力してください（例: 10）:");
        } else {
            EXPECT_EQ(call.kind, "error");
            EXPECT_EQ(call.title, "入力エラー");
            EXPECT_EQ(call.text, "正の整数を入力してください。");
        }
    }
}

TEST_F(PixelSizeChooser, CancelledEntryKeepsSizeButStillSavesAndRelabels)
{
    write_bytes("config.json", R"({"pixel_size": 8, "brightness": 2.0})");
    PixelateApp app(dialogs);
    // nullopt stands for a cancelled entry.
    dialogs.answer_text(std::nullopt);
    when_chooser_opens([](QDialog& window) {
        click_radio(window, "その他（手動入力）");
        click_ok(window);
    });
    app.change_pixel_size();
    EXPECT_EQ(app.pixel_size, 8);
    EXPECT_EQ(app.btn_pixel_size->text(), "ピクセルサイズ: 8");
    // Saving keeps the other stored key, its place in the file and its spelling as 2.0.
    EXPECT_EQ(read_bytes("config.json").toStdString(),
        with_system_lines("{\n  \"pixel_size\": 8,\n  \"brightness\": 2.0\n}"));
}

TEST_F(PixelSizeChooser, ManualSizeInForceSelectsNoRowAndOkKeepsIt)
{
    // 10 is not one of the listed sizes, so no row can stand for it.
    write_bytes("config.json", R"({"pixel_size": 10})");
    PixelateApp app(dialogs);
    when_chooser_opens([](QDialog& window) {
        for (auto* radio : window.findChildren<QRadioButton*>())
            EXPECT_FALSE(radio->isChecked()) << radio->text().toStdString();
        click_ok(window);
    });
    app.change_pixel_size();
    EXPECT_EQ(app.pixel_size, 10);
}

TEST_F(PixelSizeChooser, CloseControlAppliesSelectedRowOrNothingForManual)
{
    PixelateApp app(dialogs);
    when_chooser_opens([](QDialog& window) {
        click_radio(window, "64 (粗い)");
        window.close();
    });
    app.change_pixel_size();
    EXPECT_EQ(app.pixel_size, 64);

    // No text answer is queued: closing the window with the manual row selected must not open the
    // entry prompt.
    when_chooser_opens([](QDialog& window) {
        click_radio(window, "その他（手動入力）");
        window.close();
    });
    app.change_pixel_size();
    EXPECT_EQ(app.pixel_size, 64) << "closing with manual entry selected changes nothing";
    EXPECT_EQ(
        read_bytes("config.json").toStdString(), with_system_lines("{\n  \"pixel_size\": 64\n}"));
}

TEST_F(PixelSizeChooser, SavesLastRunTonesNotMovedSliders)
{
    write_bytes("config.json", R"({"brightness": 1.5})");
    PixelateApp app(dialogs);
    // Moves the slider without running a conversion, so the stored 1.5 has to survive the save
    // below.
    app.brightness_var->slider()->setValue(30);
    when_chooser_opens([](QDialog& window) {
        click_radio(window, "4 (非常に細かいドット)");
        click_ok(window);
    });
    app.change_pixel_size();
    // An existing key keeps its position and the new one is appended after it.
    EXPECT_EQ(read_bytes("config.json").toStdString(),
        with_system_lines("{\n  \"brightness\": 1.5,\n  \"pixel_size\": 4\n}"));
}

struct ColourCase {
    // Becomes the suffix of the test's name, so it must be unique and hold only letters, digits or
    // underscores.
    const char* name;
    const char* stored; // config.json before
    // 0 is free to mean "leave it" because the slider starts at 1.
    int move_to; // slider position to set, or 0 to leave it
    bool use_close_control;
    int expected;
};

class ColourCountChooser : public ::testing::TestWithParam<ColourCase> { };

TEST_P(ColourCountChooser, AppliesTheShownValue)
{
    const ColourCase& c = GetParam();
    TemporaryWorkingDirectory cwd;
    write_bytes("config.json", c.stored);
    ScriptedDialogs dialogs;
    PixelateApp app(dialogs);
    when_chooser_opens([&c](QDialog& window) {
        EXPECT_EQ(window.windowTitle(), "色数（パレット数）の選択");
        QStringList labels;
        for (auto* label : window.findChildren<QLabel*>())
            labels << label->text();
        EXPECT_TRUE(labels.contains("色数を選択してください\n（1～256）"));
        EXPECT_TRUE(labels.contains(
            "色数が少ないほど色数が減ってレトロ感アップ、\n色数が多いほど原画に近くなります。"));
        auto* slider = window.findChild<QSlider*>();
        // Ends only this callback, not the test, and guards the slider calls that follow.
        ASSERT_NE(slider, nullptr);
        EXPECT_EQ(slider->minimum(), 1);
        EXPECT_EQ(slider->maximum(), 256);
        if (c.move_to)
            slider->setValue(c.move_to);
        if (c.use_close_control)
            window.close();
        else
            click_ok(window);
    });
    QTest::mouseClick(app.btn_color_reduce, Qt::LeftButton);
    EXPECT_EQ(app.color_reduce, c.expected);
    EXPECT_EQ(
        app.btn_color_reduce->text(), QStringLiteral("色数（パレット数）: %1").arg(c.expected));
    // Read back from disk, so a clamped value must have replaced the stored one.
    EXPECT_EQ(dotart::load_config()["color_reduce"], c.expected);
}

// The clamped cases never move the slider: 999 is shown as 256 and -4 as 1, and leaving by OK or
// by the close control applies what is shown. Unlike the manual row of the pixel-size chooser,
// closing here always has a value to apply.
INSTANTIATE_TEST_SUITE_P(Cases, ColourCountChooser,
    ::testing::Values(
        ColourCase { "OkWithoutMovingKeepsValue", R"({"color_reduce": 32})", 0, false, 32 },
        ColourCase { "MoveTo256", "{}", 256, false, 256 },
        ColourCase { "CloseControlApplies", "{}", 2, true, 2 },
        ColourCase { "StoredAboveRangeShowsClamped", R"({"color_reduce": 999})", 0, false, 256 },
        ColourCase { "StoredBelowRangeShowsClamped", R"({"color_reduce": -4})", 0, true, 1 }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
