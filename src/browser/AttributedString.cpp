/*
 * Keeps a text as ordered runs that cover it end to end, each holding its styles by key. Adding a
 * style over a range splits runs at the range's two ends and sets the style on every run between,
 * so a later style with the same key replaces an earlier one there. addingStyle does this on a
 * copy and leaves the original unchanged.
 */
#include "browser/AttributedString.h"

#include <QFont>

#include <algorithm>

namespace lorvane {

namespace styled {

TextStyle TextStyle::foregroundColor(const QColor& color) {
    return {QStringLiteral("TextStyleForegroundColor"), [color](QTextCharFormat format) {
                format.setForeground(color);
                return format;
            }};
}

TextStyle TextStyle::bold() {
    return {QStringLiteral("TextStyleBold"), [](QTextCharFormat format) {
                format.setFontWeight(QFont::Bold);
                return format;
            }};
}

}  // namespace styled

AttributedString::AttributedString(QString string, const std::vector<styled::TextStyle>& styles)
    : m_string(std::move(string)) {
    // An empty text keeps no runs; any later range is then clamped to empty and adds nothing.
    if (m_string.isEmpty())
        return;
    Run whole{0, m_string.size(), {}};
    for (const styled::TextStyle& style : styles)
        whole.styles.insert_or_assign(style.key, style);
    m_runs.push_back(std::move(whole));
}

AttributedString AttributedString::addingStyle(const styled::TextStyle& style,
                                               const std::function<Range(const QString& string)>& range) const {
    AttributedString copy = *this;
    copy.addStyle(style, range(m_string));
    return copy;
}

AttributedString AttributedString::addingStyle(
    const styled::TextStyle& style, const std::function<std::vector<Range>(const QString& string)>& ranges) const {
    AttributedString copy = *this;
    for (const Range& range : ranges(m_string))
        copy.addStyle(style, range);
    return copy;
}

void AttributedString::splitAt(qsizetype offset) {
    for (auto it = m_runs.begin(); it != m_runs.end(); ++it) {
        // An offset at a run's start or end already begins a run, so no split is needed.
        if (offset <= it->start || offset >= it->start + it->length)
            continue;
        Run tail{offset, it->start + it->length - offset, it->styles};
        it->length = offset - it->start;
        m_runs.insert(it + 1, std::move(tail));
        return;
    }
}

void AttributedString::addStyle(const styled::TextStyle& style, Range range) {
    // Example: text of 10, range {8, 5} gives start 8, end 10; a negative length gives end equal
    // to start, so nothing is added.
    const qsizetype start = std::clamp<qsizetype>(range.start, 0, m_string.size());
    const qsizetype end = std::clamp<qsizetype>(range.start + std::max<qsizetype>(range.length, 0), start,
                                                m_string.size());
    if (start == end)
        return;
    // Runs [0,10) with range {3,4}: splitting at 3 then 7 gives [0,3), [3,7), [7,10); only [3,7)
    // takes the style.
    splitAt(start);
    splitAt(end);
    // After both splits, every run lies wholly inside or wholly outside the range.
    for (Run& run : m_runs) {
        if (run.start >= start && run.start + run.length <= end)
            run.styles.insert_or_assign(style.key, style);
    }
}

}  // namespace lorvane
