/*
 * Two modal dialogs ask for a pixel size and a colour count, and each hands the answer back as a
 * plain int. Each dialog is built on the stack and blocks in exec(), so the slots can safely
 * change locals by reference, and the answer is read once exec() returns. Neither reports whether
 * the user pressed OK or dismissed the window. A typed pixel size becomes a number only through
 * parse_pixel_size, which the OK handler calls until the text is accepted or the entry is
 * cancelled.
 */
#include "app/choosers.h"

#include <QButtonGroup>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/dialogs.h"
#include "app/value_slider.h"

namespace dotart {

namespace {

struct PixelSizeOption {
    int value; // 0 stands for manual entry
    const char* label;
};

// Each value doubles as its button's id in the QButtonGroup, so values must stay distinct and must
// not be -1, which asks Qt to assign an id itself.
constexpr PixelSizeOption kOptions[] = {
    { 4, "4 (非常に細かいドット)" },
    { 8, "8 (細かめ)" },
    { 16, "16 (標準)" },
    { 32, "32 (やや粗い)" },
    { 64, "64 (粗い)" },
    { 128, "128 (非常に粗い)" },
    { 0, "その他（手動入力）" },
};

QLabel* add_label(QVBoxLayout* column, const QString& text, QMargins margins)
{
    // Made without a parent: adding it to the window's layout gives it to the window, which
    // deletes it.
    auto* label = new QLabel(text);
    label->setContentsMargins(margins);
    column->addWidget(label, 0, Qt::AlignHCenter);
    return label;
}

QPushButton* add_ok_button(QVBoxLayout* column)
{
    column->addSpacing(10);
    auto* ok = new QPushButton(QStringLiteral("OK"));
    ok->setDefault(true);
    column->addWidget(ok, 0, Qt::AlignHCenter);
    column->addSpacing(10);
    return ok;
}

// A window owned by `root` that holds the input grab while it is open.
void make_modal(QDialog& window, const QString& title)
{
    window.setWindowTitle(title);
    window.setWindowModality(Qt::ApplicationModal);
}

} // namespace

// Takes decimal digits of any script, so full-width "１６" gives 16 and "008" gives 8; a sign, space
// or decimal point gives nothing. Going by code points keeps digits stored as surrogate pairs
// whole.
std::optional<int> parse_pixel_size(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    long long value = 0;
    for (char32_t code_point : text.toUcs4()) {
        if (!QChar::isDigit(code_point))
            return std::nullopt;
        value = value * 10 + QChar::digitValue(code_point);
        // Past the range no digit brings it back (and none can overflow).
        if (value > kPixelSizeRange.high)
            return std::nullopt;
    }
    // The loop has checked only the upper end of the range; this also refuses values below the
    // lower end.
    if (!kPixelSizeRange.contains(int(value)))
        return std::nullopt;
    return int(value);
}

int ask_pixel_size_with_gui(Dialogs& dialogs, QWidget* root, int default_value)
{
    int pixel_size_var = default_value;

    QDialog window(root);
    make_modal(window, QStringLiteral("ピクセルサイズの選択"));
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    add_label(column,
        QStringLiteral(
            "ピクセルサイズを選択してください\n(小さいほど細かく、大きいほど粗くなります)"),
        QMargins(10, 10, 10, 10));

    auto* group = new QButtonGroup(&window);
    for (const PixelSizeOption& option : kOptions) {
        auto* radio = new QRadioButton(QString::fromUtf8(option.label));
        radio->setContentsMargins(20, 0, 20, 0);
        // A default that is not listed, such as 10, leaves every button unchecked, yet OK still
        // returns 10 because pixel_size_var starts from it.
        radio->setChecked(option.value == default_value);
        group->addButton(radio, option.value);
        column->addWidget(radio, 0, Qt::AlignLeft);
    }
    QObject::connect(
        group, &QButtonGroup::idClicked, &window, [&](int id) { pixel_size_var = id; });

    QPushButton* ok = add_ok_button(column);
    // The loop runs only while manual entry (0) is selected. Cancelling the entry falls back to
    // default_value and still closes the chooser, while unusable text shows the error and asks
    // again.
    const auto on_ok = [&] {
        while (pixel_size_var == 0) {
            const std::optional<QString> text
                = dialogs.text_entry(&window, QStringLiteral("手動入力"),
                    QStringLiteral("希望のピクセルサイズを整数で入力してください（例: 10）:"));
            if (!text) {
                pixel_size_var = default_value;
                break;
            }
            if (const std::optional<int> value = parse_pixel_size(*text)) {
                pixel_size_var = *value;
                break;
            }
            dialogs.error(&window, QStringLiteral("入力エラー"),
                QStringLiteral("正の整数を入力してください。"));
        }
        window.accept();
    };
    QObject::connect(ok, &QPushButton::clicked, &window, on_ok);

    // Closing the window any other way keeps the value selected at that moment.
    window.exec();
    return pixel_size_var;
}

int ask_color_reduce_with_gui(QWidget* root, int default_value)
{
    QDialog window(root);
    make_modal(window, QStringLiteral("色数（パレット数）の選択"));
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    add_label(
        column, QStringLiteral("色数を選択してください\n（1～256）"), QMargins(10, 10, 10, 0));
    add_label(column,
        QStringLiteral(
            "色数が少ないほど色数が減ってレトロ感アップ、\n色数が多いほど原画に近くなります。"),
        QMargins(10, 0, 10, 10));

    // A stored count outside 1..256 shows at the nearer end of the slider.
    auto* color_var = new ValueSlider(1, 256, 1, 0);
    color_var->set_value(default_value);
    color_var->setContentsMargins(20, 10, 20, 10);
    column->addWidget(color_var);

    QPushButton* ok = add_ok_button(column);
    QObject::connect(ok, &QPushButton::clicked, &window, &QDialog::accept);

    window.exec();
    // Read however the window was closed, so dismissing it without OK also returns the slider's
    // current position.
    return int(color_var->value());
}

} // namespace dotart
