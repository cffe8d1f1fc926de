/*
 * A widget that fills its whole rectangle with one palette colour chosen by the material. The
 * colour is then lightened for behind-window blending and tinted towards the highlight colour when
 * emphasised. Each of the three settings comes from the nearest widget, this one included, that
 * sets the matching dynamic property, and otherwise from the constructor's value. The lookups run
 * on every paint, so a changed property shows at the next repaint.
 */
#include "browser/VisualEffectBackground.h"

#include <QPainter>
#include <QVariant>

namespace lorvane {

VisualEffectBackground::VisualEffectBackground(Material material, BlendingMode blendingMode, bool isEmphasized,
                                               QWidget* parent)
    : QWidget(parent), m_material(material), m_blendingMode(blendingMode), m_isEmphasized(isEmphasized) {
    // The widget paints its own background in paintEvent, so no styled background is drawn under
    // that fill.
    setAttribute(Qt::WA_StyledBackground, false);
}

std::optional<QVariant> VisualEffectBackground::override(const char* name) const {
    // The walk starts at this widget, so a property set on the background itself beats one set on
    // any ancestor.
    for (const QWidget* widget = this; widget; widget = widget->parentWidget()) {
        const QVariant value = widget->property(name);
        if (value.isValid())
            return value;
    }
    return std::nullopt;
}

VisualEffectBackground::Material VisualEffectBackground::effectiveMaterial() const {
    const auto value = override("visualEffectMaterial");
    // The stored integer is cast without a range check. A material value not listed in fillColor's
    // switch lands in its default branch, which uses the Window colour.
    return value ? Material(value->toInt()) : m_material;
}

VisualEffectBackground::BlendingMode VisualEffectBackground::effectiveBlendingMode() const {
    const auto value = override("visualEffectBlending");
    return value ? BlendingMode(value->toInt()) : m_blendingMode;
}

bool VisualEffectBackground::effectiveEmphasis() const {
    const auto value = override("visualEffectEmphasized");
    return value ? value->toBool() : m_isEmphasized;
}

QColor VisualEffectBackground::fillColor() const {
    const QPalette& colors = palette();
    QColor fill;
    switch (effectiveMaterial()) {
    case Material::sidebar:
        fill = colors.color(QPalette::AlternateBase);
        break;
    case Material::headerView:
    case Material::titlebar:
        // darker(104) divides the colour's value by 1.04, a slight shade below the window.
        fill = colors.color(QPalette::Window).darker(104);
        break;
    case Material::selection:
        fill = colors.color(QPalette::Highlight);
        break;
    case Material::menu:
    case Material::popover:
    case Material::sheet:
        fill = colors.color(QPalette::Base);
        break;
    case Material::windowBackground:
    default:
        fill = colors.color(QPalette::Window);
        break;
    }
    // Drawn behind the window, the material lets a little of the desktop
    // through: a touch lighter than the window's own fill.
    if (effectiveBlendingMode() == BlendingMode::behindWindow)
        fill = fill.lighter(102);
    if (effectiveEmphasis()) {
        const QColor accent = colors.color(QPalette::Highlight);
        // Each channel is 85% fill and 15% accent. For example, a red of 0.9 with an accent red of
        // 0.1 becomes 0.9 × 0.85 + 0.1 × 0.15 = 0.78.
        fill = QColor::fromRgbF(fill.redF() * 0.85 + accent.redF() * 0.15, fill.greenF() * 0.85 + accent.greenF() * 0.15,
                                fill.blueF() * 0.85 + accent.blueF() * 0.15);
    }
    return fill;
}

void VisualEffectBackground::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), fillColor());
}

}  // namespace lorvane
