/*
 * Small widgets and factory functions that build the wizard's panes. They include labels and a
 * radio button that elide their text to the room they get, an outlined frame, a spinning activity
 * indicator and the step-list button. The factories return labels, a command block, a progress
 * row, a file row with a reveal button, a divider and a pane's vertical layout. Each one creates
 * its widgets with the given parent, so the Qt parent owns and deletes them.
 */
#include "compiledb/window/WizardBlocks.h"

#include "platform/Text.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace lorvane::compiledb {

namespace {

// The icon is rendered at the label's exact fixed size and centred.
QLabel* iconLabel(const char* icon, QSize size, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(wizardIcon(icon).pixmap(size));
    label->setFixedSize(size);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

}  // namespace

// Example: "/a/b.swift" gives "b.swift" and "/a", while "/b.swift" gives "b.swift" and "/". When
// filePath yields nothing, the whole URL is the name and the folder is empty.
std::pair<std::string, std::string> fileNameAndFolder(const URL& url) {
    const auto path = filePath(url);
    if (!path)
        return {url, {}};
    const auto slash = path->find_last_of('/');
    if (slash == std::string::npos)
        return {*path, {}};
    return {path->substr(slash + 1), slash == 0 ? "/" : path->substr(0, slash)};
}

ElidedLabel::ElidedLabel(const QString& text, Qt::TextElideMode mode, QWidget* parent)
    : QWidget(parent), m_text(text), m_mode(mode) {
    // The tooltip carries the full text because painting may elide it; the fixed vertical policy
    // keeps the label one line tall.
    setToolTip(plainToolTip(text));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QString ElidedLabel::elidedText() const {
    // Elided at paint time against the current width, so a resize shows a new elision on the next
    // paint.
    return fontMetrics().elidedText(oneLine(text::fromQString(m_text)), m_mode, width());
}

QSize ElidedLabel::sizeHint() const {
    const QFontMetrics metrics = fontMetrics();
    // The preferred width is the whole line, capped at 2000 pixels; the height is one line plus 2.
    return {std::min(metrics.horizontalAdvance(oneLine(text::fromQString(m_text))), 2000), metrics.height() + 2};
}

QSize ElidedLabel::minimumSizeHint() const {
    // The minimum is three ellipsis widths, so layouts can shrink the label far below its text.
    return {fontMetrics().horizontalAdvance(QStringLiteral("…")) * 3, fontMetrics().height() + 2};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, elidedText());
}

QString ElidedRadioButton::shownText() const {
    QStyleOptionButton option;
    initStyleOption(&option);
    // The room is the style's contents area beside the indicator; max with 0 guards a negative
    // width. TextShowMnemonic measures "&" markers as the button draws them.
    const QRect room = style()->subElementRect(QStyle::SE_RadioButtonContents, &option, this);
    return fontMetrics().elidedText(text(), Qt::ElideRight, std::max(room.width(), 0), Qt::TextShowMnemonic);
}

QSize ElidedRadioButton::sizeHint() const {
    // A pane's scroll area widens its content to the preferred widths of
    // what it holds: a title wider than a pane asks for no more than one.
    const QSize whole = QRadioButton::sizeHint();
    return {std::min(whole.width(), 480), whole.height()};
}

QSize ElidedRadioButton::minimumSizeHint() const {
    QStyleOptionButton option;
    initStyleOption(&option);
    // The minimum leaves room for the indicator, its spacing and about two letters with an
    // ellipsis. It is never more than the full hint, so a short title is not made wider.
    const int indicator = style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, &option, this) +
                          style()->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, &option, this);
    const QSize whole = QRadioButton::sizeHint();
    return {std::min(whole.width(), indicator + fontMetrics().horizontalAdvance(QStringLiteral("Ww…")) + 4),
            whole.height()};
}

void ElidedRadioButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // Only the drawn option gets the elided text; text() keeps the full title.
    option.text = shownText();
    painter.drawControl(QStyle::CE_RadioButton, option);
}

void OutlinedFrame::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(secondaryColor(palette()));
    pen.setWidthF(0.5);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // Inset by half a pixel so the antialiased 0.5-pixel outline lies inside the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
}

ActivityIndicator::ActivityIndicator(QWidget* parent) : QWidget(parent) {
    setFixedSize(14, 14);
    // Eight phases at 80 ms each make one turn every 640 ms.
    m_timer.setInterval(80);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_phase = (m_phase + 1) % 8;
        update();
    });
}

void ActivityIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width() / 2.0, height() / 2.0);
    QColor color = palette().color(QPalette::WindowText);
    for (int i = 0; i < 8; ++i) {
        // Spoke i gets alpha 0.15 + 0.85 * ((i + 8 - phase) % 8) / 8. At phase 0, spoke 0 is 0.15
        // and spoke 7 is about 0.89; each tick moves that gradient round by one spoke.
        color.setAlphaF(0.15f + 0.85f * float((i + 8 - m_phase) % 8) / 8.0f);
        painter.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap));
        // Each spoke runs from radius 3 to 6, and the painter turns 45 degrees between spokes.
        painter.drawLine(QPointF(0, 3), QPointF(0, 6));
        painter.rotate(45);
    }
}

void ActivityIndicator::showEvent(QShowEvent*) {
    // The timer runs only while the indicator is shown, so a hidden one triggers no repaints.
    m_timer.start();
}

void ActivityIndicator::hideEvent(QHideEvent*) {
    m_timer.stop();
}

StepButton::StepButton(const QString& number, const QString& title, QWidget* parent) : QAbstractButton(parent) {
    setText(title);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(5);
    QFont font = wizardFont(WizardFont::title3);
    font.setBold(true);
    auto* numberLabel = new QLabel(number, this);
    numberLabel->setTextFormat(Qt::PlainText);
    numberLabel->setFont(font);
    QPalette secondary = numberLabel->palette();
    // The number takes the secondary colour, derived from the button's own palette.
    secondary.setColor(QPalette::WindowText, secondaryColor(palette()));
    numberLabel->setPalette(secondary);
    auto* titleLabel = new QLabel(title, this);
    titleLabel->setTextFormat(Qt::PlainText);
    titleLabel->setFont(font);
    titleLabel->setWordWrap(true);
    // Presses and hovers over the texts reach the button, which does the clicking and emits
    // hovered.
    for (QLabel* label : {numberLabel, titleLabel})
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(numberLabel, 0, Qt::AlignTop);
    layout->addWidget(titleLabel, 1, Qt::AlignTop);
}

void StepButton::setStepStyle(StepStyle style) {
    // Repaints only when the style changes.
    if (style == m_style)
        return;
    m_style = style;
    update();
}

QSize StepButton::sizeHint() const {
    // Both the preferred size and the height for a width come from the layout of the two labels,
    // margins included.
    return layout()->sizeHint();
}

// A long title wraps, and the button grows to hold it.
bool StepButton::hasHeightForWidth() const {
    return true;
}

int StepButton::heightForWidth(int width) const {
    return layout()->totalHeightForWidth(width);
}

void StepButton::paintEvent(QPaintEvent*) {
    const QColor fill = m_style.fill(palette());
    // A fully transparent fill paints nothing; the labels still draw themselves as children.
    if (fill.alpha() == 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(rect(), StepStyle::kCornerRadius, StepStyle::kCornerRadius);
}

void StepButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    Q_EMIT hovered(true);
}

void StepButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    Q_EMIT hovered(false);
}

QLabel* markdownLabel(const QString& markdown, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::MarkdownText);
    label->setText(markdown);
    label->setWordWrap(true);
    // Links neither open nor respond, and the text cannot be selected.
    label->setOpenExternalLinks(false);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    return label;
}

QLabel* markdownLabel(std::string_view markdown, QWidget* parent) {
    // Both narrower overloads funnel into the QString version.
    return markdownLabel(text::toQString(markdown), parent);
}

QLabel* markdownLabel(const char* markdown, QWidget* parent) {
    return markdownLabel(std::string_view(markdown), parent);
}

QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    // Plain text, so markup in the text is shown as written; it can be selected with the mouse for
    // copying.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QLabel* errorLabel(std::string_view message, QWidget* parent) {
    QLabel* label = plainLabel(text::toQString(message), parent);
    label->setFont(wizardFont(WizardFont::code));
    return label;
}

QWidget* commandBlock(std::string_view text, QWidget* parent) {
    auto* frame = new OutlinedFrame(parent);
    frame->setObjectName(QStringLiteral("commandBlock"));
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(5, 5, 5, 5);
    auto* label = new QLabel(frame);
    label->setTextFormat(Qt::PlainText);
    label->setText(text::toQString(text));
    label->setFont(wizardFont(WizardFont::code));
    // No wrapping, and fixed size policies keep the frame at the full width and height of the
    // command as written.
    label->setWordWrap(false);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(label);
    frame->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return frame;
}

QWidget* progressRow(const QString& markdown, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    // The indicator keeps its size, and the label takes the remaining width.
    layout->addWidget(new ActivityIndicator(row), 0, Qt::AlignVCenter);
    layout->addWidget(markdownLabel(markdown, row), 1, Qt::AlignVCenter);
    return row;
}

QWidget* fileRow(const URL& url, std::function<void(const URL&)> reveal, QWidget* parent) {
    const auto [name, folder] = fileNameAndFolder(url);
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("fileRow"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    layout->addWidget(iconLabel("doc", QSize(26, 32), row));

    auto* texts = new QVBoxLayout();
    texts->setSpacing(4);
    // Name and folder both elide in the middle, so each keeps its start and its end.
    auto* nameLabel = new ElidedLabel(text::toQString(name), Qt::ElideMiddle, row);
    nameLabel->setObjectName(QStringLiteral("fileName"));
    nameLabel->setFont(wizardFont(WizardFont::medium));
    texts->addWidget(nameLabel);
    auto* folderLine = new QHBoxLayout();
    folderLine->addWidget(iconLabel("folder", QSize(14, 11), row));
    auto* folderLabel = new ElidedLabel(text::toQString(folder), Qt::ElideMiddle, row);
    folderLabel->setObjectName(QStringLiteral("folderPath"));
    folderLabel->setFont(wizardFont(WizardFont::caption));
    QPalette secondary = folderLabel->palette();
    secondary.setColor(QPalette::WindowText, secondaryColor(row->palette()));
    folderLabel->setPalette(secondary);
    folderLine->addWidget(folderLabel, 1);
    texts->addLayout(folderLine);
    layout->addLayout(texts, 1);

    auto* show = new QToolButton(row);
    show->setObjectName(QStringLiteral("showInFolder"));
    show->setAutoRaise(true);
    show->setIcon(wizardIcon("arrow"));
    show->setToolTip(QStringLiteral("Show in Folder"));
    // The URL and reveal callback are captured by copy, and the connection ends when the row is
    // deleted.
    QObject::connect(show, &QToolButton::clicked, row, [url, reveal] { reveal(url); });
    layout->addWidget(show);
    return row;
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

QBoxLayout* paneStack(QWidget* widget, int spacing) {
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    // No margins: spacing between blocks is the only gap the pane adds.
    layout->setSpacing(spacing);
    return layout;
}

}  // namespace lorvane::compiledb
