/*
 * Reads and writes predicates as JSON: fromJson walks an object tree, choosing by its "kind" text
 * between a compound (a type and a subpredicates array, each read one level deeper) and a
 * comparison (keyPath, operatorType, an optional constant and optional options). It throws
 * DecodeError naming the member path at the first thing that does not fit. toJson writes the same
 * members in a fixed order. Depth is bounded both for nested predicates and for a comparison's
 * constant, so no input can make the recursion unbounded.
 */
#include "project/Predicate.h"

#include <limits>
#include <utility>

namespace lorvane {

namespace {

using strictjson::DecodeError;
using strictjson::elementPath;

constexpr std::string_view kKindCompound = "compound";
constexpr std::string_view kKindComparison = "comparison";

[[noreturn]] void fail(std::string_view path, std::string_view what) {
    throw DecodeError("The member \"" + std::string(path) + "\" " + std::string(what) + ".");
}

// An unsigned JSON number is accepted only up to the int64 maximum, so 2^63 fails as out of range
// instead of wrapping when cast; signed integers pass as they are.
std::int64_t requireInteger(const nlohmann::json& value, std::string_view path) {
    if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            fail(path, "is out of range");
        return std::int64_t(value.get<std::uint64_t>());
    }
    if (!value.is_number_integer())
        fail(path, "must be an integer");
    return value.get<std::int64_t>();
}

// Negative integers and floating-point numbers fail here.
std::uint64_t requireUnsigned(const nlohmann::json& value, std::string_view path) {
    if (!value.is_number_unsigned())
        fail(path, "must be a non-negative integer");
    return value.get<std::uint64_t>();
}

// Whether value nests arrays and objects more than limit levels deep. Stops
// descending at the limit, so the recursion is bounded whatever the input.
bool nestsDeeperThan(const nlohmann::json& value, int limit) {
    if (!value.is_structured())
        return false;
    if (limit <= 0)
        return true;
    for (const auto& element : value) {
        if (nestsDeeperThan(element, limit - 1))
            return true;
    }
    return false;
}

Predicate read(const nlohmann::json& json, const std::string& path, int depth);

CompoundPredicate readCompound(const nlohmann::json& json, const std::string& path, int depth) {
    using namespace strictjson;
    CompoundPredicate compound;
    compound.type = CompoundPredicateType(requireInteger(requireMember(json, "type", path), memberPath(path, "type")));

    const std::string listPath = memberPath(path, "subpredicates");
    const nlohmann::json& list = requireMember(json, "subpredicates", path);
    if (!list.is_array())
        fail(listPath, "must be an array");
    compound.subpredicates.reserve(list.size());
    // Each subpredicate is read at depth + 1 under its element path, so an error names its index;
    // the check at the top of read ends the recursion past maxDepth.
    for (std::size_t index = 0; index < list.size(); ++index)
        compound.subpredicates.push_back(read(list[index], elementPath(listPath, index), depth + 1));
    return compound;
}

ComparisonPredicate readComparison(const nlohmann::json& json, const std::string& path) {
    using namespace strictjson;
    ComparisonPredicate comparison;
    comparison.keyPath = requireStringMember(json, "keyPath", path);
    comparison.operatorType = PredicateOperatorType(
        requireInteger(requireMember(json, "operatorType", path), memberPath(path, "operatorType")));

    // A constant that is present stays as it is, null included; only a
    // missing member means "no constant".
    if (const auto it = json.find("constant"); it != json.end()) {
        // The constant may be any JSON, so its own nesting is checked against the same limit
        // before it is copied.
        if (nestsDeeperThan(*it, Predicate::maxDepth))
            fail(memberPath(path, "constant"), "is nested too deeply");
        comparison.constant = *it;
    }
    if (const nlohmann::json* options = optionalMember(json, "options"))
        comparison.options = requireUnsigned(*options, memberPath(path, "options"));
    return comparison;
}

Predicate read(const nlohmann::json& json, const std::string& path, int depth) {
    using namespace strictjson;
    // depth starts at 0 in fromJson, so a tree nested maxDepth + 1 levels fails here; an empty
    // path is the root and is named "predicate" in the message.
    if (depth > Predicate::maxDepth)
        fail(path.empty() ? std::string("predicate") : path, "is nested too deeply");
    if (!json.is_object()) {
        if (path.empty())
            throw DecodeError("A predicate must be a JSON object.");
        fail(path, "must be an object");
    }
    const std::string kind = requireStringMember(json, "kind", path);
    if (kind == kKindCompound)
        return readCompound(json, path, depth);
    if (kind == kKindComparison)
        return readComparison(json, path);
    // fail never returns, so no return follows an unknown kind.
    fail(memberPath(path, "kind"), "has the unknown value \"" + kind + "\"");
}

}  // namespace

bool CompoundPredicate::operator==(const CompoundPredicate& other) const {
    return type == other.type && subpredicates == other.subpredicates;
}

// Null for a missing constant or any non-string one, JSON null included; otherwise a pointer into
// the stored JSON, valid while the constant is unchanged.
const std::string* ComparisonPredicate::constantText() const {
    if (!constant || !constant->is_string())
        return nullptr;
    return constant->get_ptr<const std::string*>();
}

Predicate::Predicate(CompoundPredicate compound) : m_node(std::move(compound)) {}

Predicate::Predicate(ComparisonPredicate comparison) : m_node(std::move(comparison)) {}

Predicate Predicate::emptyAnd() {
    return CompoundPredicate{CompoundPredicateType::andPredicate, {}};
}

nlohmann::ordered_json Predicate::toJson() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    if (const CompoundPredicate* node = compound()) {
        json["kind"] = kKindCompound;
        json["type"] = std::int64_t(node->type);
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const Predicate& subpredicate : node->subpredicates)
            list.push_back(subpredicate.toJson());
        json["subpredicates"] = std::move(list);
        return json;
    }
    // A predicate is built only from a compound or a comparison, so anything that is not a
    // compound is a comparison here.
    const ComparisonPredicate& node = *comparison();
    json["kind"] = kKindComparison;
    json["keyPath"] = node.keyPath;
    json["operatorType"] = std::int64_t(node.operatorType);
    // Written only when present, matching read, where only a missing member means no constant; a
    // present null is written back as null.
    if (node.constant)
        json["constant"] = nlohmann::ordered_json(*node.constant);
    // options is written even when the decoded JSON had none.
    json["options"] = node.options;
    return json;
}

Predicate Predicate::fromJson(const nlohmann::json& json, std::string_view path) {
    return read(json, std::string(path), 0);
}

}  // namespace lorvane
