#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QPlainTextEdit;
class QPushButton;

namespace lorvane {

// Edits the project's exclusion patterns as plain text, one regular
// expression per line, and hands the edited list to its creator on "Save" and
// whenever the text editor gains or loses the keyboard focus. It reads and
// writes no configuration itself and never validates a pattern.
class TypescriptProjectExclusionsView : public QWidget {
    Q_OBJECT

public:
    using OnUpdate = std::function<void(const std::vector<std::string>& exclusions)>;

    TypescriptProjectExclusionsView(std::vector<std::string> exclusions, OnUpdate onUpdate,
                                    const QString& exclusionsText = {}, QWidget* parent = nullptr);
    ~TypescriptProjectExclusionsView() override;

    // The text split at every line break (LF, VT, FF, CR, NEL, LS, PS), each
    // piece one pattern, kept as it is: a break at the end adds an empty
    // pattern, CR LF gives an empty one between the lines, and the empty text
    // gives one empty pattern.
    static std::vector<std::string> patternsFromText(const QString& text);
    // The patterns joined with one LF between neighbours.
    static QString textFromPatterns(const std::vector<std::string>& patterns);

    QPlainTextEdit* editor() const { return m_editor; }
    QPushButton* saveButton() const { return m_save; }

    // Hands the patterns of the current text to onUpdate.
    void save();

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::vector<std::string> m_exclusions;
    OnUpdate m_onUpdate;
    QPlainTextEdit* m_editor;
    QPushButton* m_save;
};

}  // namespace lorvane
