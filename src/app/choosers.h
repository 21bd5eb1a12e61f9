#pragma once

#include <optional>

#include <QString>

#include <dotart/conversion.h>

class QWidget;

namespace dotart {

class Dialogs;

// The block size typed into the manual entry: decimal digits only (any
// Unicode decimal digits, such as full-width ones), leading zeros allowed,
// within kPixelSizeRange. Anything else gives nothing.
std::optional<int> parse_pixel_size(const QString& text);

// Opens the modal pixel-size chooser over `root` and waits until it is
// closed. Returns the chosen block size, `default_value` when a manual entry
// is cancelled, or 0 for no change (manual entry selected and the window
// closed without OK).
int ask_pixel_size_with_gui(
    Dialogs& dialogs, QWidget* root, int default_value = DEFAULT_PIXEL_SIZE);

// Opens the modal colour-count chooser over `root` and waits until it is
// closed by OK or its close control; returns the slider's value, 1 to 256.
int ask_color_reduce_with_gui(QWidget* root, int default_value = DEFAULT_COLOR_REDUCE);

} // namespace dotart
