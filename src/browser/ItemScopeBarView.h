#pragma once

#include "browser/ItemScope.h"

#include <QAbstractButton>
#include <QColor>
#include <QWidget>

#include <functional>
#include <vector>

class QHBoxLayout;
class QLabel;
class QScrollArea;

namespace lorvane {

class ScopeButtonStrip;

// The colours of a scope button, from its state alone.
struct ItemScopeBarButtonStyle {
    enum class Appearance { light, dark };

    // The fill behind the label: light 0.1 grey, dark white, at an opacity
    // that grows from plain to hovered to selected or pressed.
    static QColor fillColor(Appearance appearance, bool selected, bool pressed, bool hovered);
    // The label's colour: the primary text colour, at 0.8 opacity unless
    // selected or pressed.
    static QColor textColor(const QColor& primary, bool selected, bool pressed);
    // Dark when the palette's window colour is dark.
    static Appearance appearanceOf(const QPalette& palette);
};

// One button of the scope bar: the scope's name verbatim in the system font
// at 12 points on a rounded fill.
class ItemScopeBarButton : public QAbstractButton {
    Q_OBJECT

public:
    ItemScopeBarButton(ItemScope scope, bool isSelected, QWidget* parent = nullptr);

    const ItemScope& scope() const { return m_scope; }
    bool isSelected() const { return m_isSelected; }
    void setSelected(bool selected);
    bool isHovering() const { return m_isHovering; }

    QSize sizeHint() const override;

Q_SIGNALS:
    void scopeClicked(const ItemScope& scope);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    ItemScope m_scope;
    bool m_isSelected;
    bool m_isHovering = false;
};

// The bar atop the item list: "Scope:" and one button per scope; clicking a
// button selects its scope. The buttons scroll sideways when they need more
// width than the bar has: the bar never widens the window. The button whose scope has the selected scope's
// name shows as selected.
class ItemScopeBarView : public QWidget {
    Q_OBJECT

public:
    explicit ItemScopeBarView(QWidget* parent = nullptr);

    // Shows scopes with the one named like selected as selected; the buttons
    // are made anew only when the names change.
    void setScopes(std::vector<ItemScope> scopes, const ItemScope& selected);
    const std::vector<ItemScopeBarButton*>& buttons() const { return m_buttons; }
    QLabel* label() const { return m_label; }
    // The scrolling strip that holds the buttons.
    QScrollArea* buttonStrip() const;

Q_SIGNALS:
    void scopeSelected(const ItemScope& scope);

private:
    QHBoxLayout* m_row;
    QLabel* m_label;
    ScopeButtonStrip* m_strip;
    std::vector<ItemScopeBarButton*> m_buttons;
};

}  // namespace lorvane
