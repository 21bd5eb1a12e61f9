/*
 * Shows a decimal range on a QSlider, which holds only whole numbers, by counting in steps;
 * value() and set_value() convert between the two. Each tick change refreshes the label and then
 * emits value_changed.
 */
#include "app/value_slider.h"

#include <cmath>

#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>

namespace dotart {

ValueSlider::ValueSlider(double from, double to, double step, int decimals, QWidget* parent)
    : QWidget(parent)
    , step_(step)
    , decimals_(decimals)
    , slider_(new QSlider(Qt::Horizontal, this))
    , label_(new QLabel(this))
{
    // From 0.1 to 3.0 by 0.1 gives ticks 1 to 30. Rounding keeps a quotient just under a whole
    // number from losing a tick.
    slider_->setRange(int(std::lround(from / step)), int(std::lround(to / step)));
    slider_->setSingleStep(1);
    // A page moves by 1.0, ten ticks at step 0.1, and never by less than one tick.
    slider_->setPageStep(std::max(1, int(std::lround(1.0 / step))));
    slider_->setMinimumWidth(160);
    label_->setAlignment(Qt::AlignCenter);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(label_);
    layout->addWidget(slider_);
    setFocusProxy(slider_);
    // In a tall grid cell the slider stays centred instead of spreading out.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    connect(slider_, &QSlider::valueChanged, this, [this] {
        show_value();
        emit value_changed(value());
    });
    show_value();
}

double ValueSlider::value() const
{
    // Dividing the whole tick count gives the double nearest to the decimal
    // value (12 / 10.0 == 1.2), so saved settings read "1.2", not "1.2000000000000002".
    const double inverse = 1.0 / step_;
    if (std::abs(inverse - std::round(inverse)) < 1e-9)
        return slider_->value() / std::round(inverse);
    return slider_->value() * step_;
}

void ValueSlider::set_value(double value)
{
    if (std::isnan(value))
        return;
    // Clamped while still a double, since a huge value would not fit an int.
    const double ticks = std::clamp(
        std::round(value / step_), double(slider_->minimum()), double(slider_->maximum()));
    slider_->setValue(int(ticks));
    // setValue emits nothing when the tick is unchanged, so the label is refreshed here.
    show_value();
}

void ValueSlider::show_value()
{
    label_->setText(QString::number(value(), 'f', decimals_));
}

} // namespace dotart
