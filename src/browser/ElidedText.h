#pragma once

#include <QLabel>
#include <QPushButton>

namespace lorvane {

// The text on one line: line breaks and other control characters become
// blanks.
QString singleLine(const QString& text);

// A label of one line of plain text that the layout may make narrower than
// its text: the text is then cut with "…" (at the end, or where mode says)
// and the whole text is its tooltip. text() stays the whole text.
class ElidedLabel : public QLabel {
    Q_OBJECT

public:
    explicit ElidedLabel(const QString& text = QString(), QWidget* parent = nullptr,
                         Qt::TextElideMode mode = Qt::ElideRight);

    // Sets the whole text (QLabel::setText is not virtual: set it here).
    void setText(const QString& text);
    // The text as drawn at the label's width.
    QString shownText() const;
    bool isElided() const { return shownText() != singleLine(text()); }

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateToolTip();

    Qt::TextElideMode m_mode;
};

// A flat button that reads as a link and whose title is cut with "…" when
// the layout makes it narrower than the title; the whole title is then its
// tooltip. text() stays the whole title; "&" in it shows as itself.
class LinkButton : public QPushButton {
    Q_OBJECT

public:
    explicit LinkButton(QWidget* parent = nullptr);

    void setLinkText(const QString& text);
    const QString& linkText() const { return m_text; }
    // The title as drawn at the button's width.
    QString shownText() const;
    bool isElided() const { return shownText() != singleLine(m_text); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateToolTip();

    QString m_text;
};

}  // namespace lorvane
