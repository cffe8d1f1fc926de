#pragma once

#include "project/Predicate.h"

#include <QObject>

#include <memory>
#include <string>
#include <vector>

namespace lorvane {

// One named regular expression of an item type: its match (or its group
// named "value") fills an extra column of the item list.
struct CustomItemTypeFieldMatch {
    CustomItemTypeFieldMatch(std::string id, std::string name, std::string regexString);

    // A field match with a new identifier.
    static CustomItemTypeFieldMatch create(std::string name, std::string regexString);
    // "citfm_" followed by a new KSUID text.
    static std::string newID();

    std::string id;
    std::string name;
    std::string regexString;

    bool operator==(const CustomItemTypeFieldMatch&) const = default;
};

// A user-defined item type: a named predicate over the project's items with
// a case switch and extra columns. Shared through std::shared_ptr by the
// project manager's list, the sidebar and the editor, which all see the same
// object. Each published property has a change signal, sent after a change
// (assigning the value it already has sends nothing); fieldMatches has none.
// create releases the object with deleteLater (makeSharedQObject).
class CustomItemType : public QObject {
    Q_OBJECT

public:
    CustomItemType(std::string id, std::string name, Predicate predicate, bool isCaseSensitive,
                   std::vector<CustomItemTypeFieldMatch> fieldMatches);

    // An item type with a new identifier; a new type starts from an empty
    // and-predicate.
    static std::shared_ptr<CustomItemType> create(std::string name, Predicate predicate = Predicate::emptyAnd(),
                                                  bool isCaseSensitive = false,
                                                  std::vector<CustomItemTypeFieldMatch> fieldMatches = {});
    // "cit_" followed by a new KSUID text.
    static std::string newID();

    const std::string& id() const { return m_id; }

    const std::string& name() const { return m_name; }
    void setName(std::string name);

    const Predicate& predicate() const { return m_predicate; }
    void setPredicate(Predicate predicate);

    bool isCaseSensitive() const { return m_isCaseSensitive; }
    void setIsCaseSensitive(bool isCaseSensitive);

    const std::vector<CustomItemTypeFieldMatch>& fieldMatches() const { return m_fieldMatches; }
    std::vector<CustomItemTypeFieldMatch>& fieldMatches() { return m_fieldMatches; }
    void setFieldMatches(std::vector<CustomItemTypeFieldMatch> fieldMatches);

Q_SIGNALS:
    void nameChanged();
    void predicateChanged();
    void isCaseSensitiveChanged();

private:
    std::string m_id;
    std::string m_name;
    Predicate m_predicate;
    bool m_isCaseSensitive;
    std::vector<CustomItemTypeFieldMatch> m_fieldMatches;
};

using CustomItemTypeList = std::vector<std::shared_ptr<CustomItemType>>;

}  // namespace lorvane
