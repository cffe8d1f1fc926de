/*
 * Draws the scope bar: a "Scope:" label followed by a sideways-scrolling strip of
 * ItemScopeBarButtons. Each button paints itself through ItemScopeBarButtonStyle from its
 * selected, pressed and hover state, and turns its click into scopeClicked with its scope, which
 * the bar forwards as scopeSelected. ScopeButtonStrip fixes its own height to what the buttons
 * need at its present width, refitting on every resize and whenever setScopes rebuilds the
 * buttons. setScopes keeps the existing buttons while the names match and then only moves the
 * selection.
 */
#include "browser/ItemScopeBarView.h"

#include "browser/VisualEffectBackground.h"
#include "platform/Text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

#include <cstdlib>

namespace lorvane {

namespace {

// 12 points on macOS, where a point is a pixel at the standard scale.
constexpr int kPixelSize = 12;

// Only the pixel size changes, so the family and weight stay those of base.
QFont scopeFont(const QFont& base) {
    QFont font = base;
    font.setPixelSize(kPixelSize);
    return font;
}

}  // namespace

QColor ItemScopeBarButtonStyle::fillColor(Appearance appearance, bool selected, bool pressed, bool hovered) {
    // Pressed counts like selected, so a button held down already shows the selected fill.
    const bool strong = selected || pressed;
    if (appearance == Appearance::light)
        return QColor::fromRgbF(0.1f, 0.1f, 0.1f, strong ? 0.25f : hovered ? 0.1f : 0.0f);
    return QColor::fromRgbF(1.0f, 1.0f, 1.0f, strong ? 0.15f : hovered ? 0.05f : 0.0f);
}

QColor ItemScopeBarButtonStyle::textColor(const QColor& primary, bool selected, bool pressed) {
    QColor color = primary;
    if (!selected && !pressed)
        color.setAlphaF(primary.alphaF() * 0.8f);
    return color;
}

ItemScopeBarButtonStyle::Appearance ItemScopeBarButtonStyle::appearanceOf(const QPalette& palette) {
    // Lightness runs from 0 to 255, so a window colour below the midpoint counts as dark.
    return palette.color(QPalette::Window).lightness() < 128 ? Appearance::dark : Appearance::light;
}

ItemScopeBarButton::ItemScopeBarButton(ItemScope scope, bool isSelected, QWidget* parent)
    : QAbstractButton(parent), m_scope(std::move(scope)), m_isSelected(isSelected) {
    setText(text::toQString(m_scope.name));
    setFont(scopeFont(font()));
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::ArrowCursor);
    setAccessibleName(text());
    // Reached with Tab; a click leaves the focus where it was.
    setFocusPolicy(Qt::TabFocus);
    // The signal carries the whole scope, not just its name, so a listener also gets the folder
    // path and predicate.
    connect(this, &QAbstractButton::clicked, this, [this] { Q_EMIT scopeClicked(m_scope); });
}

void ItemScopeBarButton::setSelected(bool selected) {
    // Skips the repaint when nothing changes, since setScopes calls this on every button on every
    // call.
    if (m_isSelected == selected)
        return;
    m_isSelected = selected;
    update();
}

QSize ItemScopeBarButton::sizeHint() const {
    const QFontMetrics metrics(font());
    // The 10 px and 4 px leave room for the 5 px side insets and the 2 px top and bottom insets
    // that paintEvent keeps around the text.
    return QSize(metrics.horizontalAdvance(text()) + 10, metrics.height() + 4);
}

void ItemScopeBarButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto appearance = ItemScopeBarButtonStyle::appearanceOf(palette());
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 4, 4);
    painter.fillPath(shape, ItemScopeBarButtonStyle::fillColor(appearance, m_isSelected, isDown(), m_isHovering));
    painter.setPen(ItemScopeBarButtonStyle::textColor(palette().color(QPalette::WindowText), m_isSelected, isDown()));
    painter.drawText(rect().adjusted(5, 2, -5, -2), Qt::AlignCenter | Qt::TextSingleLine, text());
    if (hasFocus()) {
        // Where the keyboard is: a ring in the highlight colour.
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        painter.setBrush(Qt::NoBrush);
        // Inset by 1 px so the 2 px pen lies inside the widget's rect instead of being clipped at
        // its edge.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
    }
}

void ItemScopeBarButton::enterEvent(QEnterEvent* event) {
    // Hover is tracked by hand for fillColor, and the button repaints because its fill depends on
    // it.
    m_isHovering = true;
    update();
    QAbstractButton::enterEvent(event);
}

void ItemScopeBarButton::leaveEvent(QEvent* event) {
    m_isHovering = false;
    update();
    QAbstractButton::leaveEvent(event);
}

// The strip of buttons: as wide as the bar allows, scrolling sideways when
// the buttons need more, so the bar never widens the window.
class ScopeButtonStrip : public QScrollArea {
public:
    explicit ScopeButtonStrip(QWidget* parent) : QScrollArea(parent) {
        setObjectName(QStringLiteral("scopeButtons"));
        setFrameShape(QFrame::NoFrame);
        // Resizable so the buttons' widget fills the viewport when it needs less width than the
        // strip has.
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        viewport()->setAutoFillBackground(false);
        // The buttons take the focus, not the strip that holds them.
        setFocusPolicy(Qt::NoFocus);
    }

    QSize sizeHint() const override {
        const QSize content = widget() ? widget()->sizeHint() : QSize();
        return {content.width(), heightFor(width())};
    }
    // A zero minimum width lets the layout shrink the strip below its buttons' width, so the strip
    // scrolls instead of widening the window.
    QSize minimumSizeHint() const override { return {0, heightFor(width())}; }

    // Room for the buttons, and for the scroll bar while they overflow.
    int heightFor(int width) const {
        const QSize content = widget() ? widget()->minimumSizeHint() : QSize();
        // Buttons needing 300 px in a 250 px strip overflow, so the scroll bar's height is added
        // to the buttons' height.
        const bool overflows = content.width() > width;
        return content.height() + (overflows ? horizontalScrollBar()->sizeHint().height() : 0);
    }

    // Fixes the height to what the buttons need at the present width: a
    // fixed height reaches the layouts above at once.
    void fitHeight() {
        const int wanted = heightFor(width());
        // setFixedHeight is called only when the bounds differ from the wanted height.
        if (minimumHeight() != wanted || maximumHeight() != wanted)
            setFixedHeight(wanted);
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QScrollArea::resizeEvent(event);
        // Refitting after each resize matters because a narrower strip can start to overflow and
        // need room for the scroll bar.
        fitHeight();
    }

    // A wheel turned over the strip scrolls it sideways.
    void wheelEvent(QWheelEvent* event) override {
        const QPoint delta = event->angleDelta();
        // Uses whichever axis the wheel moved more, so a plain vertical wheel also scrolls
        // sideways; angle deltas count 120 per notch, so one notch moves 30 px, and wheeling up
        // moves the strip left.
        const int steps = std::abs(delta.x()) > std::abs(delta.y()) ? delta.x() : delta.y();
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() - steps / 4);
        // The event is accepted so the wheel does not also reach the widgets behind the strip.
        event->accept();
    }
};

ItemScopeBarView::ItemScopeBarView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("scopeBar"));
    // As tall as its buttons and their scroll bar need, never squeezed.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* background = new VisualEffectBackground(VisualEffectBackground::Material::headerView,
                                                  VisualEffectBackground::BlendingMode::behindWindow, false, this);
    outer->addWidget(background);
    auto* row = new QHBoxLayout(background);
    row->setContentsMargins(0, 0, 8, 0);
    m_label = new QLabel(QStringLiteral("Scope:"), background);
    m_label->setFont(scopeFont(m_label->font()));
    m_label->setContentsMargins(17, 8, 0, 8);
    row->addWidget(m_label);
    m_strip = new ScopeButtonStrip(background);
    auto* buttons = new QWidget(m_strip);
    buttons->setAutoFillBackground(false);
    m_row = new QHBoxLayout(buttons);
    m_row->setContentsMargins(0, 4, 0, 4);
    // The stretch stays last: setScopes inserts each button at the count of buttons so far, ahead
    // of it, which keeps the buttons left-aligned and in order.
    m_row->addStretch(1);
    m_strip->setWidget(buttons);
    row->addWidget(m_strip, 1);
    // Fitted once with no buttons yet, so the bar has a height from the start.
    m_strip->fitHeight();
}

QScrollArea* ItemScopeBarView::buttonStrip() const { return m_strip; }

void ItemScopeBarView::setScopes(std::vector<ItemScope> scopes, const ItemScope& selected) {
    // Names are compared in order, so scopes with the same names but new predicates keep the old
    // buttons and the scopes those buttons hold.
    bool sameNames = scopes.size() == m_buttons.size();
    for (std::size_t index = 0; sameNames && index < scopes.size(); ++index)
        sameNames = m_buttons[index]->scope().name == scopes[index].name;
    if (!sameNames) {
        for (ItemScopeBarButton* button : m_buttons)
            delete button;
        m_buttons.clear();
        for (auto& scope : scopes) {
            auto* button = new ItemScopeBarButton(std::move(scope), false, m_strip->widget());
            connect(button, &ItemScopeBarButton::scopeClicked, this, &ItemScopeBarView::scopeSelected);
            m_row->insertWidget(int(m_buttons.size()), button);
            // Counted by the strip's height now, not when the layout would show it.
            button->show();
            m_buttons.push_back(button);
        }
    }
    for (ItemScopeBarButton* button : m_buttons)
        button->setSelected(button->scope().name == selected.name);
    if (!sameNames) {
        // The button container takes its new size before fitHeight reads its minimum size hint.
        m_strip->widget()->adjustSize();
        m_strip->fitHeight();
    }
}

}  // namespace lorvane
