/*
 * Tests custom item types. Each created type and field match gets an identifier made of a prefix
 * and a KSUID text, unique over many calls. A new type has the given name, an empty "and"
 * predicate, case-insensitive matching and no field matches. Each setter signals only when the
 * value really changes, and it stores the new value before the signal goes out.
 */
#include "project/CustomItemType.h"

#include "project/KSUID.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <set>

using lorvane::ComparisonPredicate;
using lorvane::CustomItemType;
using lorvane::CustomItemTypeFieldMatch;
using lorvane::KSUID;
using lorvane::Predicate;
using lorvane::PredicateOperatorType;

namespace {

// The text after prefix must be a KSUID text.
void expectIdentifier(const std::string& id, const std::string& prefix) {
    // rfind(prefix, 0) == 0 is a starts-with test. The ASSERT returns before substr can cut a
    // string that lacks the prefix.
    ASSERT_EQ(id.rfind(prefix, 0), 0u) << id;
    EXPECT_NO_THROW(KSUID::fromString(id.substr(prefix.size()))) << id;
}

}  // namespace

// Twenty types and twenty field matches must give forty distinct identifiers, counted across both
// kinds.
TEST(CustomItemType, NewTypesAndFieldMatchesGetFreshIdentifiers) {
    std::set<std::string> ids;
    for (int i = 0; i < 20; ++i) {
        const auto itemType = CustomItemType::create("Views");
        expectIdentifier(itemType->id(), "cit_");
        ids.insert(itemType->id());
        const auto fieldMatch = CustomItemTypeFieldMatch::create("Title", "title: (?<value>.*)");
        expectIdentifier(fieldMatch.id, "citfm_");
        ids.insert(fieldMatch.id);
    }
    EXPECT_EQ(ids.size(), 40u);

    const auto fresh = CustomItemType::create("Views");
    EXPECT_EQ(fresh->name(), "Views");
    EXPECT_EQ(fresh->predicate(), Predicate::emptyAnd());
    EXPECT_FALSE(fresh->isCaseSensitive());
    EXPECT_TRUE(fresh->fieldMatches().empty());
}

// Each setter runs twice with the same value, so a count of 1 means the repeat call emitted
// nothing. setFieldMatches has no spy; only its stored result is checked.
TEST(CustomItemType, PublishedPropertiesSignalRealChangesWithTheNewValueInPlace) {
    CustomItemType itemType("cit_x", "Views", Predicate::emptyAnd(), false, {});
    QSignalSpy names(&itemType, &CustomItemType::nameChanged);
    QSignalSpy predicates(&itemType, &CustomItemType::predicateChanged);
    QSignalSpy flags(&itemType, &CustomItemType::isCaseSensitiveChanged);

    std::string seenName;
    // The slot reads the name while the signal is being emitted. Getting "Models" there shows the
    // value was stored before the emission.
    QObject::connect(&itemType, &CustomItemType::nameChanged, [&] { seenName = itemType.name(); });

    itemType.setName("Models");
    itemType.setName("Models");
    const Predicate row = ComparisonPredicate{"symbolName", PredicateOperatorType::beginsWith, "get", 0};
    itemType.setPredicate(row);
    itemType.setPredicate(row);
    itemType.setIsCaseSensitive(true);
    itemType.setIsCaseSensitive(true);
    itemType.setFieldMatches({CustomItemTypeFieldMatch("citfm_a", "A", "a+")});

    EXPECT_EQ(names.count(), 1);
    EXPECT_EQ(predicates.count(), 1);
    EXPECT_EQ(flags.count(), 1);
    EXPECT_EQ(seenName, "Models");
    EXPECT_EQ(itemType.predicate(), row);
    EXPECT_TRUE(itemType.isCaseSensitive());
    EXPECT_EQ(itemType.fieldMatches().size(), 1u);
}
