#pragma once

#include <QColor>
#include <QString>
#include <QTextCharFormat>

#include <functional>
#include <map>
#include <vector>

namespace lorvane {

namespace styled {

// A style of a run of text: the attribute key under which a text stores it,
// and what it does to the run's character format. (The fonts of the views are
// the other TextStyle, lorvane::TextStyle.)
struct TextStyle {
    QString key;
    std::function<QTextCharFormat(QTextCharFormat)> apply;

    // The run's text in colour, under "TextStyleForegroundColor".
    static TextStyle foregroundColor(const QColor& color);
    // The run's text bold, under "TextStyleBold".
    static TextStyle bold();
};

}  // namespace styled

// Plain text with styles over ranges of it, each range holding at most one
// style per key. Ranges count UTF-16 code units, as QString does.
class AttributedString {
public:
    struct Range {
        qsizetype start = 0;
        qsizetype length = 0;
    };
    // A run of the text that holds the same styles throughout.
    struct Run {
        qsizetype start = 0;
        qsizetype length = 0;
        std::map<QString, styled::TextStyle> styles;  // by key
    };

    // The text with the styles over its whole length; of styles that share a
    // key the later one is kept.
    explicit AttributedString(QString string = {}, const std::vector<styled::TextStyle>& styles = {});

    // A copy with the style over the range that range gives for the text (cut
    // to the text), replacing a style of the same key there. This string stays
    // as it is.
    AttributedString addingStyle(const styled::TextStyle& style,
                                 const std::function<Range(const QString& string)>& range) const;
    // The same for each range the function gives, in that order.
    AttributedString addingStyle(const styled::TextStyle& style,
                                 const std::function<std::vector<Range>(const QString& string)>& ranges) const;

    const QString& string() const { return m_string; }
    // The runs, first to last, covering the whole text; none for an empty text.
    const std::vector<Run>& runs() const { return m_runs; }

private:
    void addStyle(const styled::TextStyle& style, Range range);
    // Splits the run holding offset so that a run starts there.
    void splitAt(qsizetype offset);

    QString m_string;
    std::vector<Run> m_runs;
};

}  // namespace lorvane
