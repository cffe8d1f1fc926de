#pragma once

#include <QWidget>

#include <optional>

class QTimer;

namespace lorvane {

// A small circular progress indicator: a turning arc while the amount is
// unknown, else a circle filled to the fraction done.
class ProgressCircle : public QWidget {
    Q_OBJECT

public:
    explicit ProgressCircle(QWidget* parent = nullptr);

    // None: indeterminate. A fraction is clamped to 0...1.
    void setValue(std::optional<double> fraction);
    std::optional<double> value() const { return m_value; }
    bool isIndeterminate() const { return !m_value; }

    QSize sizeHint() const override { return QSize(16, 16); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    std::optional<double> m_value;
    int m_angle = 0;
    QTimer* m_timer;
};

}  // namespace lorvane
