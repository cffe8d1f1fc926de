#pragma once

#include "activitylog/IDEActivityLog.h"
#include "buildsteps/DetailStepType.h"
#include "buildsteps/SharedText.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

namespace lorvane::buildsteps {

using Json = activitylog::Json;

enum class NoticeType {
    note,
    swiftWarning,
    clangWarning,
    projectWarning,
    error,
    swiftError,
    clangError,
    analyzerWarning,
    interfaceBuilderWarning,
    deprecatedWarning,
    linkerError,
    packageLoadingError,
    scriptPhaseError,
    failedCommandError,
};

std::string_view rawValue(NoticeType type);
// The kind whose raw value is exactly text, or none.
std::optional<NoticeType> noticeTypeFromRawValue(std::string_view text);
// NoticeType.fromTitle: the kind of a message category; every text gets one.
NoticeType noticeTypeFromTitle(std::string_view category);

class Notice;
using NoticePtr = std::shared_ptr<const Notice>;
using NoticeList = std::vector<NoticePtr>;

class PatternLimit;

// One error, warning or note of a build step. Fixed once made; variants are
// new notices, so lists and steps share them freely.
class Notice {
public:
    struct Fields {
        NoticeType type = NoticeType::note;
        SharedText title{};
        std::optional<std::string> clangFlag{};
        SharedText documentURL{};
        std::int64_t severity = 0;
        std::uint64_t startingLineNumber = 0;
        std::uint64_t endingLineNumber = 0;
        std::uint64_t startingColumnNumber = 0;
        std::uint64_t endingColumnNumber = 0;
        std::uint64_t characterRangeEnd = 0;
        std::uint64_t characterRangeStart = 0;
        std::optional<std::string> interfaceBuilderIdentifier{};
        std::optional<SharedText> detail{};
    };

    explicit Notice(Fields fields) : m(std::move(fields)) {}

    NoticeType type() const { return m.type; }
    std::string_view title() const { return m.title.view(); }
    const std::optional<std::string>& clangFlag() const { return m.clangFlag; }
    std::string_view documentURL() const { return m.documentURL.view(); }
    std::int64_t severity() const { return m.severity; }
    std::uint64_t startingLineNumber() const { return m.startingLineNumber; }
    std::uint64_t endingLineNumber() const { return m.endingLineNumber; }
    std::uint64_t startingColumnNumber() const { return m.startingColumnNumber; }
    std::uint64_t endingColumnNumber() const { return m.endingColumnNumber; }
    std::uint64_t characterRangeEnd() const { return m.characterRangeEnd; }
    std::uint64_t characterRangeStart() const { return m.characterRangeStart; }
    const std::optional<std::string>& interfaceBuilderIdentifier() const { return m.interfaceBuilderIdentifier; }
    const std::optional<SharedText>& detail() const { return m.detail; }
    const Fields& fields() const { return m; }

    // A notice of type from message, or none when type is none. Line and
    // column numbers of a text location count from 1 (saturating). With
    // texts, what keeps the message's texts alive (its section), the title
    // and documentURL point into them; without, they are copied.
    static NoticePtr fromLogMessage(std::optional<NoticeType> type, const activitylog::IDEActivityLogMessage& message,
                                    std::optional<std::string> clangFlag, std::optional<SharedText> detail,
                                    const std::shared_ptr<const void>& texts = nullptr);
    NoticePtr withDetail(std::optional<SharedText> detail) const;
    NoticePtr withType(NoticeType type) const;

    // Equality and hash cover every field but clangFlag, severity and
    // interfaceBuilderIdentifier.
    friend bool operator==(const Notice& a, const Notice& b);
    std::size_t hash() const;

    // Writes the fields in declaration order; absent optionals are left out.
    void encode(Json& container) const;
    // Reads a notice strictly: every member but the three optional ones is
    // required with its JSON type; unknown members are ignored. Throws
    // strictjson::DecodeError.
    static NoticePtr decode(const nlohmann::json& value);
    static NoticePtr readJson(std::string_view jsonText);

    // The notices of one section of the log, for a step of kind stepKind
    // (defined with the extraction). limit, when given, bounds the pattern
    // searches over the section's output.
    static NoticeList parseFromLogSection(const std::shared_ptr<activitylog::IDEActivityLogSection>& section,
                                          DetailStepType stepKind, bool truncLargeIssues, PatternLimit* limit = nullptr);

private:
    Fields m;
};

// dynamic_cast<const T*>(object), answered from the object's type alone when
// it is exactly T or exactly Base, as most messages and locations of a log
// are. The types are told apart by their type_info's address: a type with
// two of them only takes the cast.
template <class T, class Base>
const T* castOf(const Base* object) {
    if (!object)
        return nullptr;
    const std::type_info* type = &typeid(*object);
    if (type == &typeid(T))
        return static_cast<const T*>(object);
    return type == &typeid(Base) ? nullptr : dynamic_cast<const T*>(object);
}

// Hash and equality of the pointed-to notices, for sets of NoticePtr.
struct NoticeValueHash {
    std::size_t operator()(const NoticePtr& notice) const { return notice->hash(); }
};
struct NoticeValueEqual {
    bool operator()(const NoticePtr& a, const NoticePtr& b) const { return *a == *b; }
};

}  // namespace lorvane::buildsteps
