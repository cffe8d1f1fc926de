#pragma once

// The pieces the wizard's panes share. Every data text is set as plain text.

#include "compiledb/FileItem.h"
#include "compiledb/window/WizardStyle.h"

#include <QAbstractButton>
#include <QFrame>
#include <QLabel>
#include <QRadioButton>
#include <QTimer>

#include <functional>
#include <string>
#include <string_view>
#include <utility>

class QBoxLayout;

namespace lorvane::compiledb {

// One line of plain text elided to the width it gets, with the full text as
// its tooltip.
class ElidedLabel : public QWidget {
    Q_OBJECT
public:
    ElidedLabel(const QString& text, Qt::TextElideMode mode, QWidget* parent = nullptr);
    const QString& text() const { return m_text; }
    QString elidedText() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    Qt::TextElideMode m_mode;
};

// A radio button whose title is cut with "…" when the layout gives it less
// width than the title needs; text() stays the whole title.
class ElidedRadioButton : public QRadioButton {
    Q_OBJECT
public:
    using QRadioButton::QRadioButton;
    // The title as drawn at the button's width.
    QString shownText() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A frame outlined by a rounded rectangle (radius 4, 0.5 wide, secondary colour).
class OutlinedFrame : public QFrame {
    Q_OBJECT
public:
    using QFrame::QFrame;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A small spinning activity indicator; it runs only while shown.
class ActivityIndicator : public QWidget {
    Q_OBJECT
public:
    explicit ActivityIndicator(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer m_timer;
    int m_phase = 0;
};

// A step of the step list: "1." and the title in the title-3 font, bold,
// on the fill of its StepStyle. It reports the pointer's entering and leaving.
class StepButton : public QAbstractButton {
    Q_OBJECT
public:
    StepButton(const QString& number, const QString& title, QWidget* parent = nullptr);
    const StepStyle& stepStyle() const { return m_style; }
    void setStepStyle(StepStyle style);
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

Q_SIGNALS:
    void hovered(bool inside);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    StepStyle m_style;
};

// The file's name and the path of its folder; the URL's text as the name
// when it is not a file URL.
std::pair<std::string, std::string> fileNameAndFolder(const URL& url);

// A fixed text rendered as inline Markdown (backtick spans in the monospaced face).
QLabel* markdownLabel(const QString& markdown, QWidget* parent = nullptr);
QLabel* markdownLabel(std::string_view markdown, QWidget* parent = nullptr);
QLabel* markdownLabel(const char* markdown, QWidget* parent = nullptr);
// A data text, verbatim and wrapped.
QLabel* plainLabel(const QString& text, QWidget* parent = nullptr);
// An effect's message: verbatim, monospaced, 11 points, selectable.
QLabel* errorLabel(std::string_view message, QWidget* parent = nullptr);
// The text verbatim in the monospaced face, unwrapped and selectable, with
// 5 of padding inside an outline.
QWidget* commandBlock(std::string_view text, QWidget* parent = nullptr);
// An activity indicator followed by a fixed Markdown text.
QWidget* progressRow(const QString& markdown, QWidget* parent = nullptr);
// The file's icon, its name, its folder, and a button that shows the folder.
QWidget* fileRow(const URL& url, std::function<void(const URL&)> reveal, QWidget* parent = nullptr);
// A horizontal line between parts of a pane.
QFrame* divider(QWidget* parent = nullptr);
// A vertical stack with the given spacing; widgets that cannot grow sit at its leading edge.
QBoxLayout* paneStack(QWidget* widget, int spacing = 14);

}  // namespace lorvane::compiledb
