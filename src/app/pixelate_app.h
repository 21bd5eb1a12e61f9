#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QString>
#include <QStringList>

#include <dotart/conversion.h>

#include "settings/settings_file.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QWidget;

namespace dotart {

class Dialogs;
class ValueSlider;

// The main window, its state and its button handlers. Constructing it builds
// the window from the saved settings without showing it or entering the
// event loop; main() shows `root` and runs the loop.
class PixelateApp {
public:
    explicit PixelateApp(Dialogs& dialogs);
    ~PixelateApp();
    PixelateApp(const PixelateApp&) = delete;
    PixelateApp& operator=(const PixelateApp&) = delete;

    void create_widgets();
    void select_files();
    void select_folder();
    void change_pixel_size();
    void change_color_reduce();
    void run_conversion();

    std::unique_ptr<QWidget> root;
    SettingsDocument config;
    QStringList input_paths;
    QString output_dir;

    // The values the next conversion uses. The tone factors and effects are
    // copied from the controls only when a batch run starts.
    int pixel_size = DEFAULT_PIXEL_SIZE;
    int color_reduce = DEFAULT_COLOR_REDUCE;
    double brightness = DEFAULT_TONE;
    double contrast = DEFAULT_TONE;
    double saturation = DEFAULT_TONE;
    std::vector<std::string> effects;

    QPushButton* btn_select_files = nullptr;
    QPushButton* btn_select_folder = nullptr;
    QPushButton* btn_pixel_size = nullptr;
    QPushButton* btn_color_reduce = nullptr;
    ValueSlider* brightness_var = nullptr;
    ValueSlider* contrast_var = nullptr;
    ValueSlider* saturation_var = nullptr;
    // One check box per name of effects_list, in that order.
    std::vector<std::pair<std::string, QCheckBox*>> effects_vars;
    QLabel* label_files = nullptr;
    QPushButton* btn_run = nullptr;

private:
    // The pieces of create_widgets, in the order it runs them.
    // The grid of buttons, sliders and effect boxes, in a frame of its own.
    QWidget* create_settings_grid();
    // One check box per name of effects_list, in a column.
    QWidget* create_effect_boxes();
    // The grid's frame, the files label and the run button, down `root`.
    void lay_out_window(QWidget* frame);
    void chain_focus();
    void connect_buttons();

    Dialogs& dialogs_;
};

} // namespace dotart
