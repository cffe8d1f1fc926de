/*
 * Builds item types and their field matches. create gives a fresh identifier, made of a prefix and
 * a new KSUID text, while the constructors keep the identifier they are given. Each published
 * property changes only through a setter that compares first and signals afterwards.
 */
#include "project/CustomItemType.h"

#include "platform/MainThread.h"
#include "project/KSUID.h"

#include <utility>

namespace lorvane {

CustomItemTypeFieldMatch::CustomItemTypeFieldMatch(std::string id, std::string name, std::string regexString)
    : id(std::move(id)), name(std::move(name)), regexString(std::move(regexString)) {}

CustomItemTypeFieldMatch CustomItemTypeFieldMatch::create(std::string name, std::string regexString) {
    return CustomItemTypeFieldMatch(newID(), std::move(name), std::move(regexString));
}

std::string CustomItemTypeFieldMatch::newID() {
    // The prefix sets field-match identifiers apart from the "cit_" identifiers of item types.
    return "citfm_" + KSUID().description();
}

CustomItemType::CustomItemType(std::string id, std::string name, Predicate predicate, bool isCaseSensitive,
                               std::vector<CustomItemTypeFieldMatch> fieldMatches)
    : m_id(std::move(id)),
      m_name(std::move(name)),
      m_predicate(std::move(predicate)),
      m_isCaseSensitive(isCaseSensitive),
      m_fieldMatches(std::move(fieldMatches)) {}

std::shared_ptr<CustomItemType> CustomItemType::create(std::string name, Predicate predicate, bool isCaseSensitive,
                                                       std::vector<CustomItemTypeFieldMatch> fieldMatches) {
    return makeSharedQObject<CustomItemType>(newID(), std::move(name), std::move(predicate), isCaseSensitive,
                                            std::move(fieldMatches));
}

std::string CustomItemType::newID() {
    return "cit_" + KSUID().description();
}

void CustomItemType::setName(std::string name) {
    if (name == m_name)
        return;
    // The value is moved in only after the compare, and the signal follows the assignment, so a
    // slot that reads name() sees the new value.
    m_name = std::move(name);
    Q_EMIT nameChanged();
}

void CustomItemType::setPredicate(Predicate predicate) {
    // Relies on Predicate's equality: an equal predicate, even a separate copy, changes nothing
    // and sends no signal.
    if (predicate == m_predicate)
        return;
    m_predicate = std::move(predicate);
    Q_EMIT predicateChanged();
}

void CustomItemType::setIsCaseSensitive(bool isCaseSensitive) {
    if (isCaseSensitive == m_isCaseSensitive)
        return;
    m_isCaseSensitive = isCaseSensitive;
    Q_EMIT isCaseSensitiveChanged();
}

void CustomItemType::setFieldMatches(std::vector<CustomItemTypeFieldMatch> fieldMatches) {
    // Replaces the list even when it is equal and sends nothing. The non-const fieldMatches()
    // accessor can also edit the list in place, likewise without a signal.
    m_fieldMatches = std::move(fieldMatches);
}

}  // namespace lorvane
