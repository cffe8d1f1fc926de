#pragma once

#include "platform/StrictJson.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lorvane {

class Predicate;

// How a compound predicate joins its subpredicates. The numbers are the
// platform's; a number outside the three is kept as read (it selects nothing).
enum class CompoundPredicateType : std::int64_t {
    notPredicate = 0,
    andPredicate = 1,
    orPredicate = 2,
};

// The comparison of one row. The numbers are the platform's; numbers not named
// here are kept as read and written back unchanged.
enum class PredicateOperatorType : std::int64_t {
    lessThan = 0,
    lessThanOrEqualTo = 1,
    greaterThan = 2,
    greaterThanOrEqualTo = 3,
    equalTo = 4,
    notEqualTo = 5,
    matches = 6,
    like = 7,
    beginsWith = 8,
    endsWith = 9,
    in = 10,
    customSelector = 11,
    contains = 99,
    between = 100,
};

// Flags of a comparison (1 case-insensitive, 2 diacritic-insensitive,
// 4 normalized). They are stored and kept but filtering does not read them:
// the item type's own case switch decides.
using ComparisonPredicateOptions = std::uint64_t;

struct CompoundPredicate {
    CompoundPredicateType type = CompoundPredicateType::andPredicate;
    std::vector<Predicate> subpredicates;

    bool operator==(const CompoundPredicate&) const;
};

// One row: the item's text named by keyPath ("filename", "symbolName",
// "symbolKind", "containerName") compared with constant.
struct ComparisonPredicate {
    std::string keyPath;
    PredicateOperatorType operatorType = PredicateOperatorType::equalTo;
    // Any JSON value, or none when the row has no constant at all.
    std::optional<nlohmann::json> constant;
    ComparisonPredicateOptions options = 0;

    bool operator==(const ComparisonPredicate&) const = default;

    // The constant when it is text, else nullptr.
    const std::string* constantText() const;
};

// A filter over items: a tree of compound and comparison nodes. A value type:
// copies are independent, equality compares the whole tree.
//
// JSON form:
//   {"kind": "compound", "type": 1, "subpredicates": [ ... ]}
//   {"kind": "comparison", "keyPath": "symbolName", "operatorType": 8,
//    "constant": "get", "options": 0}
// "constant" is left out when there is none; "options" may be left out (0).
class Predicate {
public:
    using Node = std::variant<CompoundPredicate, ComparisonPredicate>;
    using DecodeError = strictjson::DecodeError;

    // Trees read from JSON may nest compound predicates this deep, and a
    // constant may nest arrays and objects this deep; deeper input is refused
    // so that nothing recursive can run out of stack.
    static constexpr int maxDepth = 64;

    Predicate(CompoundPredicate compound);
    Predicate(ComparisonPredicate comparison);

    // The predicate that a new item type starts from: an and-predicate
    // without rows, which selects every item.
    static Predicate emptyAnd();

    bool isCompound() const { return std::holds_alternative<CompoundPredicate>(m_node); }
    bool isComparison() const { return std::holds_alternative<ComparisonPredicate>(m_node); }
    // The node of that kind, or nullptr when this predicate is the other kind.
    const CompoundPredicate* compound() const { return std::get_if<CompoundPredicate>(&m_node); }
    const ComparisonPredicate* comparison() const { return std::get_if<ComparisonPredicate>(&m_node); }
    CompoundPredicate* compound() { return std::get_if<CompoundPredicate>(&m_node); }
    ComparisonPredicate* comparison() { return std::get_if<ComparisonPredicate>(&m_node); }
    const Node& node() const { return m_node; }

    bool operator==(const Predicate&) const = default;

    nlohmann::ordered_json toJson() const;
    // Reads the JSON form strictly: an unknown or missing "kind", a missing
    // required member or a member of the wrong type throws DecodeError naming
    // the member under path (for example "itemTypes[2].predicate.kind").
    static Predicate fromJson(const nlohmann::json& json, std::string_view path = {});

private:
    Node m_node;
};

}  // namespace lorvane
