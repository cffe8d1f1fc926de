/*
 * Shows the exclusion patterns in a plain-text editor, one per line, and turns the text back into
 * a list for the onUpdate callback. The constructor fills the editor from the given patterns, and
 * each non-spontaneous show refills it from that same stored list. save runs when the button is
 * clicked and on every focus change of the editor through FocusCommitFilter. The destructor
 * removes that filter hookup.
 */
#include "browser/TypescriptProjectExclusionsView.h"

#include "browser/EditorSupport.h"
#include "browser/TextStyles.h"
#include "platform/Text.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QVBoxLayout>

namespace lorvane {

namespace {

bool isLineBreak(QChar c) {
    const char16_t u = c.unicode();
    // LF, VT, FF, CR, NEL, LS and PS.
    return (u >= 0x000A && u <= 0x000D) || u == 0x0085 || u == 0x2028 || u == 0x2029;
}

// The editor's lines 4 points apart.
void applyLineSpacing(QPlainTextEdit* editor) {
    QTextCursor cursor(editor->document());
    cursor.select(QTextCursor::Document);
    QTextBlockFormat format;
    // The format is merged into the blocks present now, so it must be applied again after each
    // setPlainText replaces them.
    format.setLineHeight(4, QTextBlockFormat::LineDistanceHeight);
    cursor.mergeBlockFormat(format);
}

}  // namespace

TypescriptProjectExclusionsView::TypescriptProjectExclusionsView(std::vector<std::string> exclusions,
                                                                 OnUpdate onUpdate, const QString& exclusionsText,
                                                                 QWidget* parent)
    : QWidget(parent), m_exclusions(std::move(exclusions)), m_onUpdate(std::move(onUpdate)) {
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(QStringLiteral("File & Folder Exclusions"), this);
    title->setTextFormat(Qt::PlainText);
    title->setFont(fontFor(TextStyle::headline));
    layout->addWidget(title, 0, Qt::AlignLeft);
    layout->addStretch(1);
    auto* explanation = new QLabel(QStringLiteral("Files that match an exclusion listed here will not be indexed. "
                                                  "Each line is a separate pattern and interpreted as a regex."),
                                   this);
    explanation->setTextFormat(Qt::PlainText);
    explanation->setWordWrap(true);
    QPalette palette = explanation->palette();
    palette.setColor(QPalette::WindowText, secondaryTextColor(palette));
    explanation->setPalette(palette);
    layout->addWidget(explanation);
    layout->addStretch(1);

    m_editor = new QPlainTextEdit(this);
    m_editor->setFont(fontFor(TextStyle::body));
    // Replaced by the patterns' text before the constructor returns.
    m_editor->setPlainText(exclusionsText);
    m_editor->setLineWrapMode(QPlainTextEdit::NoWrap);
    layout->addWidget(m_editor, 4);
    // Every kind of focus change saves.
    FocusCommitFilter::install(m_editor, [this](FocusCommitFilter::Change) { save(); });

    m_save = new QPushButton(QStringLiteral("Save"), this);
    m_save->setAutoDefault(false);
    layout->addWidget(m_save, 0, Qt::AlignLeft);
    connect(m_save, &QPushButton::clicked, this, &TypescriptProjectExclusionsView::save);

    // The text is there before the editor can take the focus, so the first
    // focus change hands out the given patterns.
    m_editor->setPlainText(textFromPatterns(m_exclusions));
    applyLineSpacing(m_editor);
}

// Runs before the child editor is destroyed with this widget.
TypescriptProjectExclusionsView::~TypescriptProjectExclusionsView() { FocusCommitFilter::removeAll(this); }

void TypescriptProjectExclusionsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A window coming back from being minimised shows nothing anew.
    if (event->spontaneous())
        return;
    // Refills from the list given at construction, which save never changes.
    m_editor->setPlainText(textFromPatterns(m_exclusions));
    applyLineSpacing(m_editor);
}

std::vector<std::string> TypescriptProjectExclusionsView::patternsFromText(const QString& text) {
    std::vector<std::string> patterns;
    qsizetype start = 0;
    // Each break character ends one pattern: "a\r\nb" gives "a", "" and "b".
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!isLineBreak(text[i]))
            continue;
        patterns.push_back(text::fromQString(text.mid(start, i - start)));
        start = i + 1;
    }
    // The last piece is always added, so "" gives one empty pattern and "a\n" gives "a" and "".
    patterns.push_back(text::fromQString(text.mid(start)));
    return patterns;
}

QString TypescriptProjectExclusionsView::textFromPatterns(const std::vector<std::string>& patterns) {
    QString text;
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        // With LF between patterns, patternsFromText gives the list back when no pattern holds a
        // break; an empty list becomes "", which reads back as one empty pattern.
        if (i > 0)
            text += QLatin1Char('\n');
        text += text::toQString(patterns[i]);
    }
    return text;
}

void TypescriptProjectExclusionsView::save() {
    // With an empty callback save does nothing.
    if (m_onUpdate)
        m_onUpdate(patternsFromText(m_editor->toPlainText()));
}

}  // namespace lorvane
