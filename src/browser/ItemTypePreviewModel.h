#pragma once

#include "project/ModelData.h"
#include "project/Predicate.h"

#include <QAbstractListModel>
#include <QPointer>

#include <memory>
#include <optional>
#include <string>

namespace lorvane {

// The items an edited item type selects, as a list of names. It holds rows of
// the model's item list, not items, and evaluates the predicate as the item
// list does; it evaluates again only when the predicate, the case switch or
// whether it is shown changes, or when the model's items are replaced,
// appended or changed. While not shown it is empty and asks the model nothing.
class ItemTypePreviewModel : public QAbstractListModel {
    Q_OBJECT

public:
    explicit ItemTypePreviewModel(ModelData* modelData, QObject* parent = nullptr);

    void setPredicate(const Predicate& predicate);
    void setCaseSensitive(bool isCaseSensitive);
    void setShown(bool shown);
    bool isShown() const { return m_shown; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // The item listed at row, or nullptr.
    std::shared_ptr<SymbolInformation> symbolAt(int row) const;
    // The row of the first listed item with the identifier text id, or -1.
    int rowOf(const std::string& id) const;
    // How many times the predicate was evaluated (for tests).
    int evaluations() const { return m_evaluations; }

Q_SIGNALS:
    // After the list was evaluated again (the model was reset).
    void resultsReset();

private:
    void evaluate();

    QPointer<ModelData> m_modelData;
    Predicate m_predicate;
    bool m_isCaseSensitive = false;
    bool m_shown = false;
    ModelData::Rows m_rows;
    int m_evaluations = 0;
};

}  // namespace lorvane
