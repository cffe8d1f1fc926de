#pragma once

#include <QSize>
#include <QString>
#include <QTextCharFormat>
#include <QTextEdit>

#include <optional>
#include <vector>

namespace lorvane {

class AttributedString;

// A styled text: runs of plain text, each with its character format.
struct StyledText {
    // The runs of an attributed string, in order, each with the format that
    // its styles give one after the other (by key); a run without styles has
    // the default format.
    static StyledText from(const AttributedString& string);

    struct Run {
        QString text;
        QTextCharFormat format;
        bool operator==(const Run&) const = default;
    };
    std::vector<Run> runs;

    bool operator==(const StyledText&) const = default;
    QString plainText() const;
};

// Shows a styled text, read-only (the next update replaces whatever a user
// would type), without background and without wrapping lines; it scrolls
// when the text is larger than the view. Texts are inserted as plain runs,
// never read as markup.
class AttributedTextView : public QTextEdit {
    Q_OBJECT

public:
    explicit AttributedTextView(QWidget* parent = nullptr);

    // Replaces the whole text unless text is none or equal to what is shown.
    void setAttributedText(const std::optional<StyledText>& text);
    const StyledText& attributedText() const { return m_text; }

    // Whether the user can select (and copy) the text.
    void setSelectable(bool selectable);
    bool isSelectable() const;

    // The distance of the text from the view's edges.
    void setInsetSize(QSize inset);
    QSize insetSize() const { return m_inset; }

    // At most this many lines tall; none or 0 for no limit.
    void setLineLimit(std::optional<int> lines);
    std::optional<int> lineLimit() const { return m_lineLimit; }

private:
    void applyHeightCap();

    StyledText m_text;
    QSize m_inset;
    std::optional<int> m_lineLimit;
};

}  // namespace lorvane
