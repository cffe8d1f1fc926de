#pragma once

#include "browser/ElidedText.h"
#include "browser/ItemInspectorReferences.h"

#include <QPlainTextEdit>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class QFrame;
class QLabel;
class QPushButton;
class QScrollArea;

namespace lorvane {


class ModelData;
class ProjectManager;
class SymbolInformation;

// How many characters the source box shows.
inline constexpr std::size_t sourceBoxCharacterLimit = 1000;

// The source box's text: the first 1000 characters as the user sees them
// (grapheme clusters), then "… (truncated)" when there are more.
QString sourceBoxText(std::string_view sourceText);

// The header's location caption: the item's decoded path without the
// project folder's path in front (the whole path outside the folder; the
// undecoded text when it does not decode), ":", the one-based line, ":", the
// one-based column.
QString locationCaption(const SymbolInformation& symbol, std::string_view projectDirectory);

// Where the item sits: "Top-level item", or "Parent: " and a link with the
// parent's name that calls selectParent with the shown item; the item's name;
// its kind and location as captions.
class ItemInspectorHeader : public QWidget {
    Q_OBJECT

public:
    using SelectParent = std::function<void(const std::shared_ptr<SymbolInformation>& symbol)>;

    explicit ItemInspectorHeader(SelectParent selectParent, QWidget* parent = nullptr);

    void setSymbol(const std::shared_ptr<SymbolInformation>& symbol, std::string_view projectDirectory);

    QLabel* parentLine() const { return m_topLevel; }
    QPushButton* parentLink() const { return m_parentLink; }
    QLabel* nameLabel() const { return m_name; }
    QLabel* kindCaption() const { return m_kind; }
    QLabel* locationCaption() const { return m_location; }

private:
    SelectParent m_selectParent;
    std::shared_ptr<SymbolInformation> m_symbol;
    QWidget* m_parentRow;
    QLabel* m_topLevel;
    LinkButton* m_parentLink;
    ElidedLabel* m_name;
    QLabel* m_kind;
    ElidedLabel* m_location;
};

// The item's source lines in a read-only box of at most 200 pixels' height
// that scrolls both ways; its text cannot be selected.
class ItemInspectorSource : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit ItemInspectorSource(QWidget* parent = nullptr);

    void setSymbol(const SymbolInformation& symbol);
    void setSourceText(std::string_view sourceText);

    static constexpr int maximumBoxHeight = 200;
};

// A section of a feature to come: its title, "Not built yet." and a
// "Learn more…" link that opens a popup with the paragraphs.
class LearnMoreNotice : public QWidget {
    Q_OBJECT

public:
    LearnMoreNotice(const QString& title, const QStringList& paragraphs, QWidget* parent = nullptr);

    QPushButton* learnMoreButton() const { return m_button; }
    // The popup; null before it was first opened.
    QFrame* popover() const { return m_popover; }
    bool showLearnMore() const;
    void setShowLearnMore(bool show);

private:
    QStringList m_paragraphs;
    LinkButton* m_button;
    QPointer<QFrame> m_popover;
};

// "Actions": custom actions per item type, to come.
class ItemInspectorActions final : public LearnMoreNotice {
    Q_OBJECT

public:
    explicit ItemInspectorActions(QWidget* parent = nullptr);
};

// "Documentation References": documentation that refers to items, to come.
class ItemInspectorDocumentationReferences final : public LearnMoreNotice {
    Q_OBJECT

public:
    explicit ItemInspectorDocumentationReferences(QWidget* parent = nullptr);
};

// The inspector of the selected item: "Nothing selected." without one,
// otherwise a scrolling column of its header, its source, its callers and
// callees and the two sections to come. The selected identifier is resolved
// through the model's identifier index (the first item in stored order) each
// time the inspector redraws: on a new selection, a change of the model and
// a change of a loader's stage. The sections' own states (filter texts,
// popups) stay while the inspector goes on showing some item and start
// afresh after it has shown "Nothing selected.". Main thread only.
class ItemInspector : public QWidget {
    Q_OBJECT

public:
    using OpenUrl = std::function<void(const QUrl& url)>;
    using Reload = ItemInspectorReferences::Reload;

    // What the column host hands over with each selection.
    struct Inputs {
        // The selected item's loaders, observed for their stages; not owned.
        QPointer<LoadReferencesForSymbolAction> loadIncomingReferencesForSymbolAction;
        QPointer<LoadReferencesForSymbolAction> loadOutgoingReferencesForSymbolAction;
        // The selected identifier; none when nothing is selected.
        std::optional<std::string> selectedSymbolID;
        // Writes the selection (the parent link does); none: writes are ignored.
        std::function<void(const std::optional<std::string>& identifier)> setSelectedSymbolID;
        Reload reloadIncomingReferences;
        Reload reloadOutgoingReferences;
    };

    // projectManager gives the project folder that locations are shown
    // relative to (none: whole paths); openUrl opens editor links.
    ItemInspector(ModelData& modelData, std::shared_ptr<ProjectManager> projectManager, OpenUrl openUrl,
                  QWidget* parent = nullptr);
    ~ItemInspector() override;

    void setInputs(Inputs inputs);
    const Inputs& inputs() const { return m_inputs; }

    // The shown item: the first item with the selected identifier, or null.
    std::shared_ptr<SymbolInformation> selectedSymbol() const;
    // Writes the identifier of the item's parent into the selection; nothing
    // for an item without a parent.
    void selectParent(const std::shared_ptr<SymbolInformation>& symbol);
    // Hands the reference's editor link to the URL opener.
    void openReferenceInEditor(const SymbolInformation& reference);

    bool showsNothingSelected() const;
    QLabel* nothingSelectedLabel() const { return m_nothingSelected; }
    // The scrolling column of the parts while an item shows; null otherwise.
    QScrollArea* scrollArea() const { return m_contentShown ? m_scrollArea : nullptr; }
    // The parts; null before an item was first shown.
    ItemInspectorHeader* header() const { return m_header; }
    ItemInspectorSource* source() const { return m_source; }
    ItemInspectorIncomingReferences* incomingReferences() const { return m_incoming; }
    ItemInspectorOutgoingReferences* outgoingReferences() const { return m_outgoing; }
    ItemInspectorActions* actions() const { return m_actions; }
    ItemInspectorDocumentationReferences* documentationReferences() const { return m_documentation; }

public Q_SLOTS:
    // Resolves the selection again and redraws.
    void redraw();

private:
    void buildContent();
    void showContent();
    void hideContent();
    void redrawSections();
    void observeLoaders();

    ModelData& m_model;
    std::shared_ptr<ProjectManager> m_projectManager;
    OpenUrl m_openUrl;
    Inputs m_inputs;
    std::shared_ptr<SymbolInformation> m_shown;
    std::vector<QMetaObject::Connection> m_loaderConnections;
    QLabel* m_nothingSelected;
    QScrollArea* m_scrollArea = nullptr;
    bool m_contentShown = false;
    // The parts' states are to start afresh when they show next.
    bool m_statesStale = false;
    ItemInspectorHeader* m_header = nullptr;
    ItemInspectorSource* m_source = nullptr;
    ItemInspectorIncomingReferences* m_incoming = nullptr;
    ItemInspectorOutgoingReferences* m_outgoing = nullptr;
    ItemInspectorActions* m_actions = nullptr;
    ItemInspectorDocumentationReferences* m_documentation = nullptr;
};

}  // namespace lorvane
