#pragma once

#include <QWidget>

class QLabel;
class QSlider;

namespace dotart {

// A horizontal slider that shows its current value above the handle, over a
// range of whole steps: value = step * tick. Used with step 0.1 for the tone
// factors and step 1 for the colour count.
class ValueSlider final : public QWidget {
    Q_OBJECT
public:
    ValueSlider(double from, double to, double step, int decimals, QWidget* parent = nullptr);

    double value() const;
    // Snaps to the nearest step and clamps to the range, so a hand-edited
    // stored value outside the range shows at the nearer end.
    void set_value(double value);

    QSlider* slider() const { return slider_; }

signals:
    void value_changed(double value);

private:
    void show_value();

    double step_;
    int decimals_;
    QSlider* slider_;
    QLabel* label_;
};

} // namespace dotart
