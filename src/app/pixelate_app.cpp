/*
 * Builds the converter's main window from the saved settings and turns its clicks into setting
 * changes and a batch run. The constructor loads the settings into members first, because the
 * controls take their captions and starting positions from them. Pixel size and colour count are
 * saved as soon as they are chosen, while the sliders and check boxes are read back only when a
 * conversion starts. A conversion needs input files and an output folder, and it runs inside the
 * click handler, so the window handles no events until the batch returns.
 */
#include "app/pixelate_app.h"

#include <algorithm>
#include <iostream>

#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>
#include <QWidget>

#include "app/choosers.h"
#include "app/dialogs.h"
#include "app/value_slider.h"
#include "messages/error_words.h"
#include <dotart/batch.h>
#include <dotart/effects.h>

namespace dotart {

namespace {

const QString kNoFilesText = QStringLiteral("ファイルが選択されていません");

// A path as the system spells it, for the library: through UTF-8, which
// carries every name whole (Windows' ANSI code page would lose a name
// outside the system's language).
std::filesystem::path path_of(const QString& path)
{
    return path_from_utf8(path.toStdString());
}

// Wraps `widget` so that it keeps the given space around it inside its grid
// cell; the wrapper fills the cell and the widget fills the wrapper.
QWidget* padded(QWidget* widget, int left, int top, int right, int bottom)
{
    // Neither `new` needs a delete: the layout makes `cell` the parent of `widget`, and the layout
    // that receives the cell gives it a parent in turn.
    auto* cell = new QWidget;
    auto* layout = new QHBoxLayout(cell);
    layout->setContentsMargins(left, top, right, bottom);
    layout->setSpacing(0);
    layout->addWidget(widget);
    return cell;
}

QString pixel_size_text(int value)
{
    return QStringLiteral("ピクセルサイズ: %1").arg(value);
}

QString color_reduce_text(int value)
{
    return QStringLiteral("色数（パレット数）: %1").arg(value);
}

} // namespace

PixelateApp::PixelateApp(Dialogs& dialogs)
    : root(std::make_unique<QWidget>())
    , dialogs_(dialogs)
{
    root->setWindowTitle(QStringLiteral("写真をドット絵に変換"));
    config = load_config();
    pixel_size = config_int(config, "pixel_size", DEFAULT_PIXEL_SIZE);
    color_reduce = config_int(config, "color_reduce", DEFAULT_COLOR_REDUCE);
    brightness = config_real(config, "brightness", DEFAULT_TONE);
    contrast = config_real(config, "contrast", DEFAULT_TONE);
    saturation = config_real(config, "saturation", DEFAULT_TONE);
    effects = config_texts(config, "effects");
    create_widgets();
}

// Defined here because the header only forward-declares QWidget, and destroying the unique_ptr
// needs the complete type.
PixelateApp::~PixelateApp() = default;

// The order matters: lay_out_window makes the run button, and chain_focus and connect_buttons use
// the pointers that the first two steps fill in.
void PixelateApp::create_widgets()
{
    QWidget* frame = create_settings_grid();
    lay_out_window(frame);
    chain_focus();
    connect_buttons();
}

QWidget* PixelateApp::create_settings_grid()
{
    auto* frame = new QWidget;
    auto* grid = new QGridLayout(frame);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);

    btn_select_files = new QPushButton(QStringLiteral("画像ファイルを選択"));
    grid->addWidget(btn_select_files, 0, 0);
    btn_select_folder = new QPushButton(QStringLiteral("保存フォルダを選択"));
    grid->addWidget(padded(btn_select_folder, 5, 0, 5, 0), 0, 1);

    btn_pixel_size = new QPushButton(pixel_size_text(pixel_size));
    grid->addWidget(padded(btn_pixel_size, 0, 5, 0, 5), 1, 0);
    btn_color_reduce = new QPushButton(color_reduce_text(color_reduce));
    grid->addWidget(padded(btn_color_reduce, 5, 5, 5, 5), 1, 1);

    grid->addWidget(new QLabel(QStringLiteral("明るさ")), 2, 0, Qt::AlignHCenter);
    grid->addWidget(new QLabel(QStringLiteral("コントラスト")), 2, 1, Qt::AlignHCenter);

    // Both tone sliders run from 0.1 to 3.0 in tenths. set_value clamps, so a stored 5.0 shows as
    // 3.0, while the `brightness` member keeps 5.0 until a run reads the slider back.
    brightness_var = new ValueSlider(0.1, 3.0, 0.1, 1);
    brightness_var->set_value(brightness);
    grid->addWidget(padded(brightness_var, 0, 5, 0, 5), 3, 0);
    contrast_var = new ValueSlider(0.1, 3.0, 0.1, 1);
    contrast_var->set_value(contrast);
    grid->addWidget(padded(contrast_var, 5, 5, 5, 5), 3, 1);

    grid->addWidget(new QLabel(QStringLiteral("彩度")), 4, 0, Qt::AlignHCenter);
    grid->addWidget(new QLabel(QStringLiteral("エフェクト選択（複数可）")), 4, 1, Qt::AlignHCenter);

    // Saturation may go down to 0.0, unlike brightness and contrast, which stop at 0.1.
    saturation_var = new ValueSlider(0.0, 3.0, 0.1, 1);
    saturation_var->set_value(saturation);
    grid->addWidget(padded(saturation_var, 0, 5, 0, 5), 5, 0);

    grid->addWidget(create_effect_boxes(), 5, 1, Qt::AlignLeft);
    return frame;
}

QWidget* PixelateApp::create_effect_boxes()
{
    auto* effects_frame = new QWidget;
    auto* effects_layout = new QVBoxLayout(effects_frame);
    effects_layout->setContentsMargins(0, 0, 0, 0);
    effects_vars.clear();
    for (std::string_view name : effects_list) {
        // The length is passed along because a string_view need not end in a null character.
        auto* box = new QCheckBox(QString::fromUtf8(name.data(), qsizetype(name.size())));
        // A saved name that is not in effects_list gets no box, so it drops out of the settings at
        // the next run, which rebuilds `effects` from the boxes.
        box->setChecked(std::find(effects.begin(), effects.end(), name) != effects.end());
        effects_layout->addWidget(box, 0, Qt::AlignLeft);
        effects_vars.emplace_back(std::string(name), box);
    }
    return effects_frame;
}

// Installing the column on `root` makes the window the owner of the controls below it, so the
// class's raw pointers are valid only as long as `root` lives.
void PixelateApp::lay_out_window(QWidget* frame)
{
    label_files = new QLabel(kNoFilesText);
    label_files->setAlignment(Qt::AlignCenter);
    btn_run = new QPushButton(QStringLiteral("変換開始"));

    // The three items keep their natural size, centred at the top, however
    // the window is resized.
    auto* column = new QVBoxLayout(root.get());
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(padded(frame, 10, 10, 10, 10), 0, Qt::AlignHCenter);
    column->addWidget(label_files, 0, Qt::AlignHCenter);
    column->addWidget(padded(btn_run, 0, 10, 0, 10), 0, Qt::AlignHCenter);
    column->addStretch(1);
}

void PixelateApp::chain_focus()
{
    // Keyboard focus follows the order in which the controls were built.
    std::vector<QWidget*> focus_chain = { btn_select_files, btn_select_folder, btn_pixel_size,
        btn_color_reduce, brightness_var, contrast_var, saturation_var };
    // The number of boxes depends on effects_list, so they are added by loop, between the
    // saturation slider and the run button.
    for (const auto& entry : effects_vars)
        focus_chain.push_back(entry.second);
    focus_chain.push_back(btn_run);
    for (std::size_t i = 1; i < focus_chain.size(); ++i)
        QWidget::setTabOrder(focus_chain[i - 1], focus_chain[i]);
}

// `root` is the context object of each connection, so the lambdas holding `this` are disconnected
// when the window is destroyed.
void PixelateApp::connect_buttons()
{
    QObject::connect(
        btn_select_files, &QPushButton::clicked, root.get(), [this] { select_files(); });
    QObject::connect(
        btn_select_folder, &QPushButton::clicked, root.get(), [this] { select_folder(); });
    QObject::connect(
        btn_pixel_size, &QPushButton::clicked, root.get(), [this] { change_pixel_size(); });
    QObject::connect(
        btn_color_reduce, &QPushButton::clicked, root.get(), [this] { change_color_reduce(); });
    QObject::connect(btn_run, &QPushButton::clicked, root.get(), [this] { run_conversion(); });
}

void PixelateApp::select_files()
{
    // The answer replaces the earlier selection even when it is empty, so cancelling clears the
    // chosen files.
    input_paths = dialogs_.open_files(root.get(),
        QStringLiteral("ドット絵に変換したい画像を複数選択してください"),
        QStringLiteral("画像ファイル (*.png *.jpg *.jpeg *.bmp *.gif)"));
    if (input_paths.isEmpty()) {
        label_files->setText(kNoFilesText);
        return;
    }
    // The file name is inserted last, so a "%1" inside it is not mistaken for a place marker.
    label_files->setText(QStringLiteral("%1 件のファイルが選択されました\n%2")
                             .arg(input_paths.size())
                             .arg(QFileInfo(input_paths.first()).fileName()));
}

void PixelateApp::select_folder()
{
    const QString folder = dialogs_.choose_folder(
        root.get(), QStringLiteral("変換後の画像を保存するフォルダを選択してください"));
    // Cancelling keeps the folder chosen before, unlike select_files.
    if (!folder.isEmpty())
        output_dir = folder;
}

// Passes the current size as the default, so cancelling a manual entry returns that same size,
// which is then stored again unchanged. Only 0 leaves everything untouched.
void PixelateApp::change_pixel_size()
{
    const int val = ask_pixel_size_with_gui(dialogs_, root.get(), pixel_size);
    if (val == 0)
        return;
    pixel_size = val;
    config["pixel_size"] = val;
    save_config(config);
    btn_pixel_size->setText(pixel_size_text(pixel_size));
}

// Stores the choice as change_pixel_size does, but closing the chooser without OK still returns
// the slider's value, so that value is taken and saved too.
void PixelateApp::change_color_reduce()
{
    const int val = ask_color_reduce_with_gui(root.get(), color_reduce);
    if (val == 0)
        return;
    color_reduce = val;
    config["color_reduce"] = val;
    save_config(config);
    btn_color_reduce->setText(color_reduce_text(color_reduce));
}

void PixelateApp::run_conversion()
{
    if (input_paths.isEmpty()) {
        dialogs_.warning(root.get(), QStringLiteral("警告"),
            QStringLiteral("画像ファイルが選択されていません。"));
        return;
    }
    if (output_dir.isEmpty()) {
        dialogs_.warning(root.get(), QStringLiteral("警告"),
            QStringLiteral("保存先フォルダが選択されていません。"));
        return;
    }

    // From here the controls' values become the current ones. Both checks above return earlier, so
    // a refused run changes neither the members nor the settings file.
    brightness = brightness_var->value();
    contrast = contrast_var->value();
    saturation = saturation_var->value();
    // Refilled in the order of effects_list, whatever order the boxes were ticked in.
    effects.clear();
    for (const auto& [name, box] : effects_vars) {
        if (box->isChecked())
            effects.push_back(name);
    }
    config["brightness"] = brightness;
    config["contrast"] = contrast;
    config["saturation"] = saturation;
    config["effects"] = effects;
    // Saved before converting, so the settings are kept even if pictures fail.
    save_config(config);

    const ConversionSettings settings = ConversionSettings::of(
        pixel_size, color_reduce, brightness, contrast, saturation, EffectSet::from_names(effects));
    // The run holds the window until it ends; the cursor says so. Pictures
    // are converted on every core at once, which changes neither the files
    // nor the order of the failure lines.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    std::vector<std::filesystem::path> inputs;
    for (const QString& path : input_paths)
        inputs.push_back(path_of(path));
    BatchControl control;
    // The batch needs at least one job, even if the core count is not known.
    control.jobs = std::max(1, QThread::idealThreadCount());
    // Called on the batch's own thread in input order, so the output needs no lock. Only failures
    // print a line.
    control.done = [](const PictureResult& result) {
        if (result.error)
            std::cout << messages::failure_line(result.input, *result.error) << std::endl;
    };
    const BatchCounts counts = convert_batch(inputs, path_of(output_dir), settings, control);
    // Override cursors stack, so this undoes exactly the one set above. It comes before the
    // message box, which would otherwise show the wait cursor.
    QApplication::restoreOverrideCursor();

    // Shown whatever the outcome: with five files of which two fail, it reports 3 converted and 2
    // failed.
    dialogs_.information(root.get(), QStringLiteral("完了"),
        QStringLiteral("%1 件の変換が完了しました。\n失敗: %2 件")
            .arg(counts.count_success)
            .arg(counts.count_fail));
}

} // namespace dotart
