#pragma once

#include "browser/AttributedTextView.h"
#include "platform/Regex.h"
#include "project/CustomItemType.h"

#include <QDialog>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QTableView;
class QListWidget;
class QPushButton;
class QSplitter;
class QStackedWidget;
class QToolButton;

namespace lorvane {

class FocusCommitFilter;
class ItemTypePreviewModel;
class ModelData;
class PredicateEditor;
class SymbolInformation;

// The compiled field-match expressions of one editor, each compiled once.
// Expressions run under the engine's time and stack limits like the item
// list's columns; one that reached a limit is logged once and not run again
// until its text changes.
class FieldMatchPatterns {
public:
    // The ranges (UTF-16) of all matches of pattern in text, in order and
    // without overlap; none when the pattern does not compile or reached a
    // limit.
    std::vector<RegexMatch::Range> matchRanges(const std::string& pattern, const QString& text);
    bool reachedLimit(const std::string& pattern) const;

private:
    struct Entry {
        std::optional<Regex> regex;
        bool limited = false;
    };
    std::map<std::string, Entry> m_entries;
};

// The source text of an item as the preview shows it: the text colour and the
// 11-point monospaced font over all of it, and each range with a yellow
// background behind black text.
StyledText highlightedSourceText(const QString& source, const std::vector<RegexMatch::Range>& ranges,
                                 const QColor& textColor);

// The sheet in which the user creates an item type or changes one: its name,
// predicate, case switch and field matches, with a preview of the items the
// predicate selects. It hands its result to its creator's callbacks and
// never writes a file. "Cancel", Escape and closing the window cancel.
class CustomItemTypeDefinition : public QDialog {
    Q_OBJECT

public:
    using Dismiss = std::function<void()>;
    using Callback = std::function<void(const std::shared_ptr<CustomItemType>& type)>;

    struct Mode {
        enum class Kind { create, update };
        Kind kind = Kind::create;
        Dismiss dismiss;
        // update only: the type edited in place
        std::shared_ptr<CustomItemType> type;
        // onCreate or onUpdate
        Callback callback;

        static Mode create(Dismiss dismiss, Callback onCreate) {
            return {Kind::create, std::move(dismiss), nullptr, std::move(onCreate)};
        }
        static Mode update(Dismiss dismiss, std::shared_ptr<CustomItemType> type, Callback onUpdate) {
            return {Kind::update, std::move(dismiss), std::move(type), std::move(onUpdate)};
        }
    };

    static constexpr int minimumSheetWidth = 500;
    static constexpr int idealSheetWidth = 800;

    CustomItemTypeDefinition(Mode mode, ModelData* modelData, QWidget* parent = nullptr);
    ~CustomItemTypeDefinition() override;

    QSize sizeHint() const override;

    // The edited state.
    const QString& itemTypeName() const { return m_itemTypeName; }
    const Predicate& predicate() const { return m_predicate; }
    bool isCaseSensitive() const { return m_isCaseSensitive; }
    const std::vector<CustomItemTypeFieldMatch>& fieldMatches() const { return m_fieldMatches; }
    bool showResults() const { return m_showResults; }
    const std::optional<std::string>& resultSymbolSelection() const { return m_resultSymbolSelection; }
    const std::optional<std::string>& fieldMatchSelection() const { return m_fieldMatchSelection; }
    const QString& editFieldMatchName() const { return m_editFieldMatchName; }
    const QString& editFieldMatchRegex() const { return m_editFieldMatchRegex; }
    bool editFieldMatchRegexValid() const { return m_editFieldMatchRegexValid; }

    // The actions.
    void cancel();
    void commit();
    void addFieldMatch();
    void removeSelectedFieldMatch();
    void commitFieldMatchName();
    void commitFieldMatchRegex();
    // A selection made in the field-match list.
    void fieldMatchSelectionChanged(const std::optional<std::string>& id);
    // The selected preview item, when it is among the current results.
    std::shared_ptr<SymbolInformation> selectedResult() const;

    // The parts, for tests and for the window's benchmarks.
    QLineEdit* nameField() const { return m_nameField; }
    PredicateEditor* predicateEditor() const { return m_predicateEditor; }
    QCheckBox* caseSensitiveBox() const { return m_caseSensitive; }
    QToolButton* previewDisclosure() const { return m_disclosure; }
    QSplitter* previewSplitter() const { return m_preview; }
    QTableView* resultList() const { return m_resultList; }
    ItemTypePreviewModel* previewModel() const { return m_previewModel; }
    AttributedTextView* sourceView() const { return m_sourceView; }
    QLabel* noResultLabel() const { return m_noResult; }
    QListWidget* fieldMatchList() const { return m_fieldList; }
    QLabel* noFieldMatchesLabel() const { return m_noFieldMatches; }
    QToolButton* addFieldMatchButton() const { return m_addFieldMatch; }
    QToolButton* removeFieldMatchButton() const { return m_removeFieldMatch; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* commitButton() const { return m_commit; }
    // The two fields of the selected field match's row, or nullptr.
    QLineEdit* fieldMatchNameField() const { return m_fieldNameEdit; }
    QLineEdit* fieldMatchRegexField() const { return m_fieldRegexEdit; }

    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void loadEditedType();
    void setShowResults(bool show);
    void restoreResultSelection();
    void showSelectedResult();
    void rebuildFieldMatchList();
    QWidget* fieldMatchRow(const CustomItemTypeFieldMatch& match, bool selected);
    void validateRegex(const QString& text);
    void applyRegexColour();
    // The field match with the selected id in list, or nullptr.
    CustomItemTypeFieldMatch* selectedIn(std::vector<CustomItemTypeFieldMatch>& list) const;
    // Writes one committed member into the selected field match, in the
    // sheet's list and, when updating, in the type's own list.
    void commitToSelected(std::string CustomItemTypeFieldMatch::*member, const QString& value);

    Mode m_mode;
    ModelData* m_modelData;
    bool m_loaded = false;
    bool m_finished = false;

    QString m_itemTypeName;
    Predicate m_predicate;
    bool m_isCaseSensitive = false;
    std::vector<CustomItemTypeFieldMatch> m_fieldMatches;
    bool m_showResults = true;
    std::optional<std::string> m_resultSymbolSelection;
    std::optional<std::string> m_fieldMatchSelection;
    QString m_editFieldMatchName;
    QString m_editFieldMatchRegex;
    bool m_editFieldMatchRegexValid = true;

    FieldMatchPatterns m_patterns;
    bool m_syncingResults = false;
    bool m_rebuildingFieldList = false;

    QLineEdit* m_nameField;
    PredicateEditor* m_predicateEditor;
    QCheckBox* m_caseSensitive;
    QToolButton* m_disclosure;
    QSplitter* m_preview;
    QTableView* m_resultList;
    ItemTypePreviewModel* m_previewModel;
    QStackedWidget* m_sourceStack;
    QLabel* m_noResult;
    AttributedTextView* m_sourceView;
    QStackedWidget* m_fieldStack;
    QLabel* m_noFieldMatches;
    QListWidget* m_fieldList;
    QToolButton* m_addFieldMatch;
    QToolButton* m_removeFieldMatch;
    QPushButton* m_cancel;
    QPushButton* m_commit;
    QLineEdit* m_fieldNameEdit = nullptr;
    QLineEdit* m_fieldRegexEdit = nullptr;
    FocusCommitFilter* m_fieldNameFilter = nullptr;
};

}  // namespace lorvane
