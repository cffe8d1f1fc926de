/*
 * Draws a 16x16 progress indicator in one of two modes. With no value, it shows a 100-degree arc
 * that a timer moves 30 degrees every 50 ms. With a value, it shows a pie filled clockwise from
 * twelve o'clock. setValue, showEvent and hideEvent together keep the timer running only while the
 * widget is shown and has no value, and each value change repaints.
 */
#include "browser/ProgressCircle.h"

#include <QPainter>
#include <QTimer>

#include <algorithm>

namespace lorvane {

ProgressCircle::ProgressCircle(QWidget* parent) : QWidget(parent), m_timer(new QTimer(this)) {
    setFixedSize(sizeHint());
    m_timer->setInterval(50);
    connect(m_timer, &QTimer::timeout, this, [this] {
        // Twelve ticks make one turn, so a full turn takes 600 ms; the modulo keeps the angle
        // between 0 and 330.
        m_angle = (m_angle + 30) % 360;
        update();
    });
}

void ProgressCircle::setValue(std::optional<double> fraction) {
    if (fraction)
        fraction = std::clamp(*fraction, 0.0, 1.0);
    m_value = fraction;
    // Stops the timer on hidden widgets too; showEvent restarts it later if there is still no
    // value.
    if (isVisible() && !m_value)
        m_timer->start();
    else
        m_timer->stop();
    update();
}

void ProgressCircle::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_value)
        m_timer->start();
}

void ProgressCircle::hideEvent(QHideEvent* event) {
    m_timer->stop();
    QWidget::hideEvent(event);
}

void ProgressCircle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Insetting by 2 keeps the 2-pixel pen inside the widget's rect.
    const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
    QColor track = palette().color(QPalette::WindowText);
    track.setAlphaF(0.2f);
    painter.setPen(QPen(track, 2));
    painter.drawEllipse(box);
    QColor fill = palette().color(QPalette::WindowText);
    fill.setAlphaF(0.7f);
    if (!m_value) {
        painter.setPen(QPen(fill, 2, Qt::SolidLine, Qt::RoundCap));
        // Qt angles are sixteenths of a degree, counterclockwise; negating m_angle makes the arc
        // turn clockwise as it grows.
        painter.drawArc(box, -m_angle * 16, 100 * 16);
        return;
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    // Starting at 90 degrees with a negative span fills clockwise; 0.25 gives a span of -1440, a
    // quarter circle.
    painter.drawPie(box, 90 * 16, -int(*m_value * 360 * 16));
}

}  // namespace lorvane
