/*
 * Builds and drives the modal sheet that creates or edits a custom item type. The sheet holds a
 * name, a predicate, a case switch, and a preview of the matching symbols with their source text,
 * where the selected field match's regex hits are highlighted. Edits go into the sheet's own
 * copies and reach the type on commit: create builds a new type and update writes into the edited
 * one, before the mode's callback and dismiss run. The field-match list is rebuilt whole on each
 * change, with the selected row shown as two edits that commit on Return or focus change.
 * FieldMatchPatterns caches compiled regexes and stops running any that hit a limit.
 */
#include "browser/CustomItemTypeDefinition.h"

#include "browser/EditorSupport.h"
#include "browser/Icons.h"
#include "browser/ItemTypePreviewModel.h"
#include "browser/PredicateEditor.h"
#include "browser/TextStyles.h"
#include "platform/Log.h"
#include "platform/Text.h"
#include "project/ModelData.h"
#include "project/SymbolTexts.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QHeaderView>
#include <QListWidget>
#include <QPushButton>
#include <QShowEvent>
#include <QSplitter>
#include <QStackedWidget>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace lorvane {

namespace {

const Logger& logger() {
    static const Logger logger("com.orrelin.lorvane.browser", "CustomItemTypeDefinition");
    return logger;
}

// Fixed-pitch system font at 11 points, used for regexes and source text.
QFont monospaced11() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(11);
    return font;
}

// Plain text, so names and regexes that contain markup characters show literally.
QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Copies the palette and changes one role, so the widget's other roles stay as they were.
void setTextColour(QWidget* widget, QPalette::ColorRole role, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(role, colour);
    widget->setPalette(palette);
}

// A label in the title-3 font and the secondary colour, for an empty column.
QLabel* emptyColumnLabel(const QString& text, QWidget* parent) {
    auto* label = plainLabel(text, parent);
    label->setFont(fontFor(TextStyle::title3));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setMargin(8);
    setTextColour(label, QPalette::WindowText, secondaryTextColor(label->palette()));
    return label;
}

std::string newFieldMatchID() { return CustomItemTypeFieldMatch::newID(); }

}  // namespace

// Keyed by pattern text, so the first call compiles the pattern once with time and stack limits. A
// pattern that fails to compile, or that once hit a limit, yields no ranges on every later call
// without running again. Otherwise the whole range of each match is returned, in UTF-16 indices of
// text.
std::vector<RegexMatch::Range> FieldMatchPatterns::matchRanges(const std::string& pattern, const QString& text) {
    auto [entry, added] = m_entries.try_emplace(pattern);
    if (added)
        entry->second.regex = Regex::compile(pattern, nullptr, Regex::LimitTimeAndStack);
    Entry& compiled = entry->second;
    if (!compiled.regex || compiled.limited)
        return {};
    // One limit for the whole search, as the item list's cells have.
    bool timedOut = false;
    // The QString's UTF-16 buffer is viewed in place, so the ranges index the QString directly.
    const auto matches = compiled.regex->allMatches(
        std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), std::size_t(text.size())),
        Regex::timeLimit, timedOut);
    // Either a timeout or a stack report marks the entry for good. This call also returns nothing,
    // even for matches found before the limit.
    if (timedOut || compiled.regex->takeLimitReport()) {
        compiled.limited = true;
        logger().error("The field match " + pattern + " stopped at the time or stack limit; it is not run again");
        return {};
    }
    std::vector<RegexMatch::Range> ranges;
    for (const RegexMatch& match : matches)
        ranges.push_back(match.whole());
    return ranges;
}

// False for a pattern never searched, since it has no entry yet.
bool FieldMatchPatterns::reachedLimit(const std::string& pattern) const {
    const auto entry = m_entries.find(pattern);
    return entry != m_entries.end() && entry->second.limited;
}

// Splits source into runs: the text outside the ranges gets the base format and each range gets
// yellow with black text. A range is skipped if it is not found, ends past the source, or starts
// before the previous one ended. Example: 'abcdef' with ranges [1,3) and [2,4) gives 'a' base,
// 'bc' highlighted and 'def' base, and the second range is skipped.
StyledText highlightedSourceText(const QString& source, const std::vector<RegexMatch::Range>& ranges,
                                 const QColor& textColor) {
    QTextCharFormat base;
    base.setForeground(textColor);
    base.setFont(monospaced11());
    QTextCharFormat highlight = base;
    highlight.setBackground(QColor(Qt::yellow));
    highlight.setForeground(QColor(Qt::black));

    StyledText styled;
    qsizetype at = 0;
    // Adds the text from at up to end, if there is any, and never moves at backwards; an empty
    // range adds no run.
    auto append = [&](qsizetype end, const QTextCharFormat& format) {
        if (end > at)
            styled.runs.push_back({source.mid(at, end - at), format});
        at = std::max(at, end);
    };
    for (const RegexMatch::Range& range : ranges) {
        if (!range.found() || range.start < at || range.end() > source.size())
            continue;
        append(range.start, base);
        append(range.end(), highlight);
    }
    append(source.size(), base);
    return styled;
}

CustomItemTypeDefinition::CustomItemTypeDefinition(Mode mode, ModelData* modelData, QWidget* parent)
    : QDialog(parent), m_mode(std::move(mode)), m_modelData(modelData), m_predicate(Predicate::emptyAnd()) {
    setWindowTitle(m_mode.kind == Mode::Kind::create ? QStringLiteral("New Item Type")
                                                     : QStringLiteral("Edit Item Type"));
    setMinimumWidth(minimumSheetWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(16);

    auto* nameRow = new QHBoxLayout();
    nameRow->addWidget(plainLabel(QStringLiteral("Item Type Name:"), this));
    m_nameField = new QLineEdit(this);
    m_nameField->setPlaceholderText(QStringLiteral("Unnamed Item Type"));
    nameRow->addWidget(m_nameField, 1);
    layout->addLayout(nameRow);
    // textEdited does not fire for setText, so loadEditedType sets m_itemTypeName itself.
    connect(m_nameField, &QLineEdit::textEdited, this, [this](const QString& text) { m_itemTypeName = text; });

    m_predicateEditor = new PredicateEditor(PredicateEditor::itemPredicateShapes(), this);
    layout->addWidget(m_predicateEditor);

    m_caseSensitive = new QCheckBox(QStringLiteral("Case-sensitive"), this);
    layout->addWidget(m_caseSensitive);

    m_disclosure = new QToolButton(this);
    m_disclosure->setText(QStringLiteral("Preview results"));
    m_disclosure->setCheckable(true);
    m_disclosure->setChecked(m_showResults);
    m_disclosure->setAutoRaise(true);
    m_disclosure->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_disclosure->setArrowType(m_showResults ? Qt::DownArrow : Qt::RightArrow);
    layout->addWidget(m_disclosure);

    // The preview: results, the selected result's source, the field matches.
    m_preview = new QSplitter(Qt::Horizontal, this);
    m_preview->setChildrenCollapsible(false);
    m_preview->setMinimumHeight(100);
    m_preview->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_preview->resize(m_preview->width(), 200);

    m_previewModel = new ItemTypePreviewModel(modelData, this);
    // A table of one column: its rows are laid out lazily, whatever their
    // number (a list view lays out every row on each reset).
    m_resultList = new QTableView(m_preview);
    m_resultList->horizontalHeader()->hide();
    m_resultList->horizontalHeader()->setStretchLastSection(true);
    m_resultList->verticalHeader()->hide();
    m_resultList->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Every row is fixed at one line of the view's font plus 4 pixels.
    m_resultList->verticalHeader()->setDefaultSectionSize(m_resultList->fontMetrics().height() + 4);
    m_resultList->setShowGrid(false);
    m_resultList->setWordWrap(false);
    m_resultList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_resultList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_resultList->setModel(m_previewModel);
    m_resultList->setMinimumWidth(120);

    m_sourceStack = new QStackedWidget(m_preview);
    m_noResult = emptyColumnLabel(QStringLiteral("No result selected."), m_sourceStack);
    m_sourceView = new AttributedTextView(m_sourceStack);
    m_sourceView->setSelectable(true);
    m_sourceView->setInsetSize(QSize(4, 8));
    m_sourceView->setLineLimit(std::nullopt);
    // Added first, so the stack shows the empty label until a result is shown.
    m_sourceStack->addWidget(m_noResult);
    m_sourceStack->addWidget(m_sourceView);

    auto* fieldColumn = new QWidget(m_preview);
    auto* fieldLayout = new QVBoxLayout(fieldColumn);
    fieldLayout->setContentsMargins(0, 0, 0, 0);
    m_fieldStack = new QStackedWidget(fieldColumn);
    m_noFieldMatches = emptyColumnLabel(QStringLiteral("No field matches yet."), m_fieldStack);
    m_fieldList = new QListWidget(m_fieldStack);
    m_fieldList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_fieldList->setStyleSheet(QStringLiteral("QListWidget::item { border-bottom: 1px solid palette(mid); }"));
    m_fieldStack->addWidget(m_noFieldMatches);
    m_fieldStack->addWidget(m_fieldList);
    fieldLayout->addWidget(m_fieldStack, 1);
    auto* buttons = new QHBoxLayout();
    m_addFieldMatch = new QToolButton(fieldColumn);
    m_addFieldMatch->setIcon(themedIcon(QStringLiteral("list-add"), QStringLiteral("plus")));
    m_addFieldMatch->setAutoRaise(true);
    m_addFieldMatch->setToolTip(QStringLiteral("Add a field match"));
    m_removeFieldMatch = new QToolButton(fieldColumn);
    m_removeFieldMatch->setIcon(themedIcon(QStringLiteral("list-remove"), QStringLiteral("minus")));
    m_removeFieldMatch->setAutoRaise(true);
    m_removeFieldMatch->setToolTip(QStringLiteral("Remove the selected field match"));
    buttons->addWidget(m_addFieldMatch);
    buttons->addWidget(m_removeFieldMatch);
    buttons->addStretch(1);
    fieldLayout->addLayout(buttons);
    // Initial widths of the results, source and field-match columns.
    m_preview->setSizes({200, 360, 240});
    layout->addWidget(m_preview, 1);

    auto* commitRow = new QHBoxLayout();
    commitRow->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_commit = new QPushButton(m_mode.kind == Mode::Kind::create ? QStringLiteral("Create") : QStringLiteral("Update"),
                               this);
    // Return commits nothing: no button is the default.
    for (QPushButton* button : {m_cancel, m_commit}) {
        button->setAutoDefault(false);
        button->setDefault(false);
        commitRow->addWidget(button);
    }
    layout->addLayout(commitRow);

    connect(m_predicateEditor, &PredicateEditor::predicateChanged, this, [this] {
        m_predicate = m_predicateEditor->predicate();
        m_previewModel->setPredicate(m_predicate);
    });
    connect(m_caseSensitive, &QCheckBox::toggled, this, [this](bool on) {
        m_isCaseSensitive = on;
        m_previewModel->setCaseSensitive(on);
    });
    connect(m_disclosure, &QToolButton::toggled, this, &CustomItemTypeDefinition::setShowResults);
    // After the preview's rows are replaced, the remembered symbol is selected again if it is
    // still among them.
    connect(m_previewModel, &ItemTypePreviewModel::resultsReset, this, &CustomItemTypeDefinition::restoreResultSelection);
    // The user's choice is recorded as a symbol id, not a row, so it survives a reset. Changes
    // made by restoreResultSelection are ignored through m_syncingResults.
    connect(m_resultList->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                if (m_syncingResults)
                    return;
                const auto symbol = m_previewModel->symbolAt(current.row());
                m_resultSymbolSelection = symbol ? std::optional<std::string>(symbol->id()) : std::nullopt;
                showSelectedResult();
            });
    // Changes from rebuildFieldMatchList's own clear and setCurrentItem are ignored. A user's
    // choice is read as the field-match id stored in the row's UserRole data.
    connect(m_fieldList, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* current) {
        if (m_rebuildingFieldList)
            return;
        fieldMatchSelectionChanged(current ? std::optional<std::string>(text::fromQString(
                                                 current->data(Qt::UserRole).toString()))
                                           : std::nullopt);
    });
    connect(m_addFieldMatch, &QToolButton::clicked, this, &CustomItemTypeDefinition::addFieldMatch);
    connect(m_removeFieldMatch, &QToolButton::clicked, this, &CustomItemTypeDefinition::removeSelectedFieldMatch);
    connect(m_cancel, &QPushButton::clicked, this, &CustomItemTypeDefinition::cancel);
    connect(m_commit, &QPushButton::clicked, this, &CustomItemTypeDefinition::commit);

    // The model learns whether it is shown, and the empty field list is laid out before any type
    // is loaded.
    m_previewModel->setShown(m_showResults);
    rebuildFieldMatchList();
}

CustomItemTypeDefinition::~CustomItemTypeDefinition() {
    // The children go after this object's members: nothing they send may
    // reach it any more.
    FocusCommitFilter::removeAll(this);
    m_fieldList->disconnect(this);
    m_resultList->selectionModel()->disconnect(this);
    m_previewModel->disconnect(this);
}

// The width is the ideal sheet width but never below the minimum; the height is the dialog's own
// hint.
QSize CustomItemTypeDefinition::sizeHint() const {
    QSize size = QDialog::sizeHint();
    size.setWidth(std::max(idealSheetWidth, minimumSheetWidth));
    return size;
}

void CustomItemTypeDefinition::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Loads only once, on the first show sent by Qt itself rather than the window system, so a
    // later show keeps the user's edits.
    if (!event->spontaneous() && !m_loaded) {
        m_loaded = true;
        loadEditedType();
    }
}

void CustomItemTypeDefinition::loadEditedType() {
    // The name field gets focus in both modes, but only update mode with a type copies the type's
    // values into the sheet and its controls.
    m_nameField->setFocus(Qt::OtherFocusReason);
    if (m_mode.kind != Mode::Kind::update || !m_mode.type)
        return;
    const CustomItemType& type = *m_mode.type;
    m_itemTypeName = text::toQString(type.name());
    m_nameField->setText(m_itemTypeName);
    m_predicate = type.predicate();
    m_predicateEditor->setPredicate(m_predicate);
    m_previewModel->setPredicate(m_predicate);
    m_isCaseSensitive = type.isCaseSensitive();
    {
        // Blocked so the toggled handler does not run; the preview's case setting is passed once
        // below.
        const QSignalBlocker blocker(m_caseSensitive);
        m_caseSensitive->setChecked(m_isCaseSensitive);
    }
    m_previewModel->setCaseSensitive(m_isCaseSensitive);
    // A copy: edits change it, except where commitToSelected also writes into the type.
    m_fieldMatches = type.fieldMatches();
    rebuildFieldMatchList();
}

void CustomItemTypeDefinition::cancel() {
    // Shared with commit, so cancel and commit run at most once between them and dismiss is never
    // called twice.
    if (m_finished)
        return;
    m_finished = true;
    if (m_mode.dismiss)
        m_mode.dismiss();
    QDialog::reject();
}

// Escape and closing the window come through reject, so they dismiss the same way the Cancel
// button does.
void CustomItemTypeDefinition::reject() { cancel(); }

void CustomItemTypeDefinition::commit() {
    if (m_finished)
        return;
    m_finished = true;
    std::shared_ptr<CustomItemType> type;
    // Create builds a new type with a fresh id. Update writes into the shared edited type itself,
    // so every holder of that pointer sees the change before the callback runs.
    if (m_mode.kind == Mode::Kind::create) {
        type = std::make_shared<CustomItemType>(CustomItemType::newID(), text::fromQString(m_itemTypeName), m_predicate,
                                                m_isCaseSensitive, m_fieldMatches);
    } else {
        type = m_mode.type;
        if (type) {
            type->setName(text::fromQString(m_itemTypeName));
            type->setPredicate(m_predicate);
            type->setIsCaseSensitive(m_isCaseSensitive);
            type->setFieldMatches(m_fieldMatches);
        }
    }
    // The callback gets the type only if there is one, and dismiss runs after it.
    if (m_mode.callback && type)
        m_mode.callback(type);
    if (m_mode.dismiss)
        m_mode.dismiss();
    QDialog::accept();
}

void CustomItemTypeDefinition::setShowResults(bool show) {
    m_showResults = show;
    m_disclosure->setArrowType(show ? Qt::DownArrow : Qt::RightArrow);
    m_preview->setVisible(show);
    m_previewModel->setShown(show);
}

void CustomItemTypeDefinition::restoreResultSelection() {
    // Row -1 when nothing is remembered or the symbol is no longer in the results. The selection
    // is then cleared but the id is kept, so a later reset that brings the symbol back selects it
    // again.
    const int row = m_resultSymbolSelection ? m_previewModel->rowOf(*m_resultSymbolSelection) : -1;
    {
        // Keeps the currentChanged handler from overwriting the remembered id while the selection
        // is set here.
        m_syncingResults = true;
        QItemSelectionModel* selection = m_resultList->selectionModel();
        if (row >= 0) {
            const QModelIndex index = m_previewModel->index(row);
            selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
            m_resultList->scrollTo(index);
        } else {
            selection->clear();
        }
        m_syncingResults = false;
    }
    showSelectedResult();
}

std::shared_ptr<SymbolInformation> CustomItemTypeDefinition::selectedResult() const {
    if (!m_resultSymbolSelection)
        return nullptr;
    // Looks the symbol up again by id, so the row it had when selected does not matter.
    return m_previewModel->symbolAt(m_previewModel->rowOf(*m_resultSymbolSelection));
}

void CustomItemTypeDefinition::showSelectedResult() {
    const auto symbol = selectedResult();
    // With no selected result the empty label shows instead of the source.
    if (!symbol) {
        m_sourceStack->setCurrentWidget(m_noResult);
        return;
    }
    const QString source = text::toQString(symboltexts::sourceText(*symbol));
    std::vector<RegexMatch::Range> ranges;
    // No ranges when no field match is selected or its regex does not compile or was stopped at a
    // limit.
    if (CustomItemTypeFieldMatch* match = selectedIn(m_fieldMatches))
        ranges = m_patterns.matchRanges(match->regexString, source);
    // The text colour comes from the dialog's palette; the view leaves an equal styled text as it
    // is.
    m_sourceView->setAttributedText(highlightedSourceText(source, ranges, palette().color(QPalette::Text)));
    m_sourceStack->setCurrentWidget(m_sourceView);
}

// Finds the selected id in the given list each time, because rebuilds and erases move elements.
// Returns nullptr when nothing is selected or the id is not in list.
CustomItemTypeFieldMatch* CustomItemTypeDefinition::selectedIn(std::vector<CustomItemTypeFieldMatch>& list) const {
    if (!m_fieldMatchSelection)
        return nullptr;
    const auto found = std::find_if(list.begin(), list.end(),
                                    [&](const auto& match) { return match.id == *m_fieldMatchSelection; });
    return found == list.end() ? nullptr : &*found;
}

void CustomItemTypeDefinition::fieldMatchSelectionChanged(const std::optional<std::string>& id) {
    m_fieldMatchSelection = id;
    // Loads the selected match's name and regex into the edit buffers; selecting none keeps the
    // old buffers.
    if (CustomItemTypeFieldMatch* match = selectedIn(m_fieldMatches)) {
        m_editFieldMatchName = text::toQString(match->name);
        m_editFieldMatchRegex = text::toQString(match->regexString);
    }
    // The rebuild turns the chosen row into edits, and the source is shown again with that match's
    // hits.
    rebuildFieldMatchList();
    showSelectedResult();
}

// The member pointer picks name or regex, so both commits share one path. Does nothing during a
// rebuild or when no field match is selected.
void CustomItemTypeDefinition::commitToSelected(std::string CustomItemTypeFieldMatch::*member, const QString& value) {
    if (m_rebuildingFieldList)
        return;
    CustomItemTypeFieldMatch* match = selectedIn(m_fieldMatches);
    if (!match)
        return;
    const std::string text = text::fromQString(value);
    (*match).*member = text;
    // The type keeps its field matches by value: a committed edit reaches its
    // own field match of that id at once, as the list's elements would be
    // shared with it, and stays when the sheet is cancelled.
    if (m_mode.kind == Mode::Kind::update && m_mode.type) {
        if (CustomItemTypeFieldMatch* own = selectedIn(m_mode.type->fieldMatches()))
            (*own).*member = text;
    }
}

void CustomItemTypeDefinition::commitFieldMatchName() {
    commitToSelected(&CustomItemTypeFieldMatch::name, m_editFieldMatchName);
}

void CustomItemTypeDefinition::commitFieldMatchRegex() {
    commitToSelected(&CustomItemTypeFieldMatch::regexString, m_editFieldMatchRegex);
    // Only a regex commit changes the highlighting, so only it shows the source again.
    showSelectedResult();
}

void CustomItemTypeDefinition::validateRegex(const QString& text) {
    // Runs on every keystroke. The text is compiled with the same limits only to colour the edit,
    // and the compiled result is thrown away.
    m_editFieldMatchRegex = text;
    m_editFieldMatchRegexValid = true;
    if (!Regex::compile(text::fromQString(text), nullptr, Regex::LimitTimeAndStack))
        m_editFieldMatchRegexValid = false;
    applyRegexColour();
}

void CustomItemTypeDefinition::applyRegexColour() {
    // Does nothing when no row is shown as edits; otherwise red text marks a regex that does not
    // compile.
    if (!m_fieldRegexEdit)
        return;
    setTextColour(m_fieldRegexEdit, QPalette::Text,
                  m_editFieldMatchRegexValid ? palette().color(QPalette::Text) : QColor(Qt::red));
}

void CustomItemTypeDefinition::addFieldMatch() {
    // The match gets default name and regex strings, but the buffers are cleared, so the edits
    // show their placeholders while the match keeps the defaults until a commit.
    m_fieldMatches.emplace_back(newFieldMatchID(), "Untitled match", "(Regex)");
    m_fieldMatchSelection = m_fieldMatches.back().id;
    m_editFieldMatchName.clear();
    m_editFieldMatchRegex.clear();
    m_editFieldMatchRegexValid = true;
    rebuildFieldMatchList();
    // Focus moved here is not the user's: the new field match keeps its
    // name and expression until the user commits.
    if (m_fieldNameEdit) {
        const FocusCommitFilter::Pause pause(m_fieldNameFilter);
        m_fieldNameEdit->setFocus(Qt::OtherFocusReason);
    }
    showSelectedResult();
}

void CustomItemTypeDefinition::removeSelectedFieldMatch() {
    if (!m_fieldMatchSelection)
        return;
    // The selection id is kept. It names no match afterwards, so selectedIn gives nullptr and the
    // rebuilt list selects no row.
    std::erase_if(m_fieldMatches, [&](const auto& match) { return match.id == *m_fieldMatchSelection; });
    rebuildFieldMatchList();
    showSelectedResult();
}

void CustomItemTypeDefinition::rebuildFieldMatchList() {
    m_rebuildingFieldList = true;
    // The fields of the row that was selected go without committing: only
    // the user's focus changes commit.
    FocusCommitFilter::removeAll(m_fieldList);
    m_fieldNameEdit = nullptr;
    m_fieldRegexEdit = nullptr;
    m_fieldNameFilter = nullptr;
    // Rows are kept when the ids are the same and in the same order; only their widgets are
    // replaced. Example: rows a,b,c against matches a,c differ in count, so the list is refilled.
    // Rows a,b,c against a,b,c after an edit of b keep their items.
    bool sameRows = m_fieldList->count() == int(m_fieldMatches.size());
    for (int i = 0; sameRows && i < m_fieldList->count(); ++i)
        sameRows = m_fieldList->item(i)->data(Qt::UserRole).toString() == text::toQString(m_fieldMatches[i].id);
    // Rows are added and removed only by the buttons and on loading, never
    // while the list itself reports a selection.
    if (!sameRows) {
        m_fieldList->clear();
        for (const CustomItemTypeFieldMatch& match : m_fieldMatches)
            (new QListWidgetItem(m_fieldList))->setData(Qt::UserRole, text::toQString(match.id));
    }
    QListWidgetItem* selectedItem = nullptr;
    for (int i = 0; i < m_fieldList->count(); ++i) {
        // Indexing by row relies on the rows following m_fieldMatches in order, which the check
        // above ensures.
        const CustomItemTypeFieldMatch& match = m_fieldMatches[std::size_t(i)];
        // Only the first row with the selected id becomes editable.
        const bool selected = !selectedItem && m_fieldMatchSelection && match.id == *m_fieldMatchSelection;
        QListWidgetItem* item = m_fieldList->item(i);
        // The list would delete the old row later; until then it must not show.
        if (QWidget* old = m_fieldList->itemWidget(item)) {
            old->hide();
            m_fieldList->removeItemWidget(item);
        }
        QWidget* row = fieldMatchRow(match, selected);
        // The item takes the new widget's size, which differs between label rows and edit rows.
        item->setSizeHint(row->sizeHint());
        m_fieldList->setItemWidget(item, row);
        if (selected)
            selectedItem = item;
    }
    if (selectedItem) {
        m_fieldList->setCurrentItem(selectedItem);
    } else {
        m_fieldList->setCurrentItem(nullptr);
        m_fieldList->clearSelection();
    }
    // Both pointers are cast to QWidget* so the conditional has one type. The empty label shows
    // when there are no field matches.
    m_fieldStack->setCurrentWidget(m_fieldMatches.empty() ? static_cast<QWidget*>(m_noFieldMatches)
                                                          : static_cast<QWidget*>(m_fieldList));
    m_removeFieldMatch->setEnabled(m_fieldMatchSelection.has_value());
    m_rebuildingFieldList = false;
}

QWidget* CustomItemTypeDefinition::fieldMatchRow(const CustomItemTypeFieldMatch& match, bool selected) {
    auto* row = new QWidget(m_fieldList);
    auto* layout = new QVBoxLayout(row);
    layout->setContentsMargins(6, 4, 6, 4);
    layout->setSpacing(4);
    // Unselected rows are labels, with placeholder text in the secondary colour when the name or
    // regex is empty.
    if (!selected) {
        const QColor secondary = secondaryTextColor(row->palette());
        auto* name = plainLabel(match.name.empty() ? QStringLiteral("Unnamed field") : text::toQString(match.name), row);
        if (match.name.empty())
            setTextColour(name, QPalette::WindowText, secondary);
        auto* regex = plainLabel(
            match.regexString.empty() ? QStringLiteral("Undefined regex") : text::toQString(match.regexString), row);
        regex->setFont(monospaced11());
        if (match.regexString.empty())
            setTextColour(regex, QPalette::WindowText, secondary);
        layout->addWidget(name);
        layout->addWidget(regex);
        return row;
    }
    // The edits are filled from the edit buffers, not from match, and stay in these members until
    // the next rebuild clears them.
    m_fieldNameEdit = new QLineEdit(m_editFieldMatchName, row);
    m_fieldNameEdit->setPlaceholderText(QStringLiteral("Field name"));
    m_fieldRegexEdit = new QLineEdit(m_editFieldMatchRegex, row);
    m_fieldRegexEdit->setPlaceholderText(QStringLiteral("Match regex"));
    m_fieldRegexEdit->setFont(monospaced11());
    layout->addWidget(m_fieldNameEdit);
    layout->addWidget(m_fieldRegexEdit);
    // Colours the new regex edit by the last validity result, so an invalid expression stays red
    // across rebuilds.
    applyRegexColour();
    connect(m_fieldNameEdit, &QLineEdit::textEdited, this, [this](const QString& text) { m_editFieldMatchName = text; });
    connect(m_fieldRegexEdit, &QLineEdit::textEdited, this, &CustomItemTypeDefinition::validateRegex);
    connect(m_fieldNameEdit, &QLineEdit::returnPressed, this, &CustomItemTypeDefinition::commitFieldMatchName);
    connect(m_fieldRegexEdit, &QLineEdit::returnPressed, this, &CustomItemTypeDefinition::commitFieldMatchRegex);
    // Only the name filter is kept, for addFieldMatch to pause; both filters commit on a focus
    // change just as Return does.
    m_fieldNameFilter =
        FocusCommitFilter::install(m_fieldNameEdit, [this](FocusCommitFilter::Change) { commitFieldMatchName(); });
    FocusCommitFilter::install(m_fieldRegexEdit, [this](FocusCommitFilter::Change) { commitFieldMatchRegex(); });
    return row;
}

}  // namespace lorvane
