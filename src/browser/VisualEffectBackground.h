#pragma once

#include <QWidget>

#include <optional>

namespace lorvane {

// A background drawn behind other views in place of the desktop's
// translucent materials: a fill from the palette chosen by the material.
// Each of the three settings can be overridden for every background below a
// widget, by setting that widget's property "visualEffectMaterial",
// "visualEffectBlending" or "visualEffectEmphasized"; the nearest one
// counts, and is read afresh on every paint.
class VisualEffectBackground : public QWidget {
    Q_OBJECT

public:
    // The materials and blending modes, with the platform's raw values.
    enum class Material { titlebar = 3, selection = 4, menu = 5, popover = 6, sidebar = 7, headerView = 10,
                          sheet = 11, windowBackground = 12 };
    enum class BlendingMode { behindWindow = 0, withinWindow = 1 };

    VisualEffectBackground(Material material, BlendingMode blendingMode, bool isEmphasized,
                           QWidget* parent = nullptr);

    Material material() const { return m_material; }
    BlendingMode blendingMode() const { return m_blendingMode; }
    bool isEmphasized() const { return m_isEmphasized; }

    // The values in force: an override above this view, else the field.
    Material effectiveMaterial() const;
    BlendingMode effectiveBlendingMode() const;
    bool effectiveEmphasis() const;

    // The fill for the effective values.
    QColor fillColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<QVariant> override(const char* name) const;

    Material m_material;
    BlendingMode m_blendingMode;
    bool m_isEmphasized;
};

}  // namespace lorvane
