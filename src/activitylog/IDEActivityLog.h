/*
 * Declares the classes of the activity log tree, each holding a Fields aggregate and, when it has
 * texts, a TextStorage that keeps its string_view fields valid. DVTDocumentLocation,
 * IDEActivityLogMessage and IDEActivityLogSection head one-level hierarchies, and their virtual
 * encode lets a base-typed pointer write its subclass's keys. IBMemberID,
 * IBAttributeSearchLocation, IDEConsoleItem, the control-flow edge and IDEActivityLog stand alone.
 * Encoding flows from encodedJson into encode and recurses through child pointers and lists. Only
 * sections can change after construction, through their setters.
 */
#pragma once

#include "activitylog/TextArena.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

// The object tree of one Xcode activity log. Objects are shared through
// std::shared_ptr; references point only downwards. A field declared with a
// base class may hold any subclass (test with dynamic_cast).
//
// Text fields are views. Every object keeps the storage of its texts alive:
// the reader's objects share the log's inflated text, and objects made by hand
// copy their texts (constructors without storage).
//
// Each class takes its fields as a Fields aggregate in declaration order, so
// callers can name them: IDEActivityLogSection({.title = "Build", ...}).

namespace lorvane::activitylog {

using Json = nlohmann::ordered_json;

// What encode throws for a value that JSON cannot hold (a non-finite number).
class EncodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// number as JSON; throws EncodingError naming key when it is not finite.
Json finiteNumber(double value, std::string_view key);

// These classes are declared ahead of their definitions so the Fields aggregates below can name
// any class of the tree through shared_ptr.
class DVTDocumentLocation;
class IDEActivityLogMessage;
class IDEActivityLogSection;
class IDEConsoleItem;
class IDEActivityLogAnalyzerControlFlowStepEdge;
class IBMemberID;
class IBAttributeSearchLocation;

// ---- Document locations -------------------------------------------------

class DVTDocumentLocation {
public:
    // Every member has a default, so designated initializers may name only some fields; the rest
    // stay empty views and zeros.
    struct Fields {
        std::string_view documentURLString{};
        // Encoding throws EncodingError when this is NaN or infinite, as it does for every double
        // field of the tree.
        double timestamp = 0;
    };
    // When a storage is given, every view in fields must point into text that the storage keeps
    // alive, because the object keeps only the views and the storage.
    explicit DVTDocumentLocation(Fields fields, TextStorage storage = {});
    virtual ~DVTDocumentLocation();

    // The view stays valid only while this object, or another holder of its storage, is alive.
    std::string_view documentURLString() const { return m_location.documentURLString; }
    double timestamp() const { return m_location.timestamp; }
    // What keeps the texts of the fields above alive.
    const TextStorage& textStorage() const { return m_storage; }

    // Writes the fields as keys of container, an object.
    virtual void encode(Json& container) const;

private:
    Fields m_location;
    // Set in the constructor body, after m_location has been copied in.
    TextStorage m_storage;
};

// It adds numeric text coordinates only; all of its texts live in the base.
class DVTTextDocumentLocation : public DVTDocumentLocation {
public:
    struct Fields {
        // All seven are unsigned 64-bit, so a negative value cannot be held.
        std::uint64_t startingLineNumber = 0;
        std::uint64_t startingColumnNumber = 0;
        std::uint64_t endingLineNumber = 0;
        std::uint64_t endingColumnNumber = 0;
        std::uint64_t characterRangeEnd = 0;
        std::uint64_t characterRangeStart = 0;
        std::uint64_t locationEncoding = 0;
    };
    // With no storage, the base takes care of documentURLString, the only text this object has.
    DVTTextDocumentLocation(DVTDocumentLocation::Fields location, Fields fields, TextStorage storage = {});

    std::uint64_t startingLineNumber() const { return m_text.startingLineNumber; }
    std::uint64_t startingColumnNumber() const { return m_text.startingColumnNumber; }
    std::uint64_t endingLineNumber() const { return m_text.endingLineNumber; }
    std::uint64_t endingColumnNumber() const { return m_text.endingColumnNumber; }
    std::uint64_t characterRangeEnd() const { return m_text.characterRangeEnd; }
    std::uint64_t characterRangeStart() const { return m_text.characterRangeStart; }
    std::uint64_t locationEncoding() const { return m_text.locationEncoding; }

    void encode(Json& container) const override;

private:
    Fields m_text;
};

// Encodes as a plain DVTDocumentLocation: member is not written.
class DVTMemberDocumentLocation : public DVTDocumentLocation {
public:
    struct Fields {
        std::string_view member{};
    };
    // Without a storage, member is kept in a storage of the subclass, because the base covers only
    // documentURLString.
    DVTMemberDocumentLocation(DVTDocumentLocation::Fields location, Fields fields, TextStorage storage = {});

    // The view is valid while this object, or another holder of the storage it was read from, is
    // alive.
    std::string_view member() const { return m_member.member; }

    // Equal texts and timestamps equal as numbers (so a NaN timestamp never is).
    bool operator==(const DVTMemberDocumentLocation& other) const;

private:
    Fields m_member;
    // This stays empty unless the object was built without a storage; then it keeps member's text.
    TextStorage m_ownStorage;
};

// This is the identifier part of IBDocumentMemberLocation, with a single text field.
class IBMemberID {
public:
    struct Fields {
        std::string_view memberIdentifier{};
    };
    explicit IBMemberID(Fields fields, TextStorage storage = {});
    virtual ~IBMemberID();

    std::string_view memberIdentifier() const { return m_fields.memberIdentifier; }

    virtual void encode(Json& container) const;

private:
    Fields m_fields;
    TextStorage m_storage;
};

// This is the optional search part of IBDocumentMemberLocation: two unsigned offsets and a key
// path.
class IBAttributeSearchLocation {
public:
    struct Fields {
        std::uint64_t offsetFromStart = 0;
        std::uint64_t offsetFromEnd = 0;
        std::string_view keyPath{};
    };
    explicit IBAttributeSearchLocation(Fields fields, TextStorage storage = {});
    virtual ~IBAttributeSearchLocation();

    std::uint64_t offsetFromStart() const { return m_fields.offsetFromStart; }
    std::uint64_t offsetFromEnd() const { return m_fields.offsetFromEnd; }
    std::string_view keyPath() const { return m_fields.keyPath; }

    virtual void encode(Json& container) const;

private:
    Fields m_fields;
    TextStorage m_storage;
};

// A location whose own fields are child objects rather than texts; each child keeps its own
// storage.
class IBDocumentMemberLocation : public DVTDocumentLocation {
public:
    struct Fields {
        // This may be null as well, and encode then writes null for it.
        std::shared_ptr<IBMemberID> memberIdentifier{};
        std::shared_ptr<IBAttributeSearchLocation> attributeSearchLocation{};  // may be absent
    };
    IBDocumentMemberLocation(DVTDocumentLocation::Fields location, Fields fields, TextStorage storage = {});

    const std::shared_ptr<IBMemberID>& memberIdentifier() const { return m_member.memberIdentifier; }
    const std::shared_ptr<IBAttributeSearchLocation>& attributeSearchLocation() const {
        return m_member.attributeSearchLocation;
    }

    void encode(Json& container) const override;

private:
    Fields m_member;
};

// ---- Messages -------------------------------------------------------------

class IDEActivityLogMessage {
public:
    // The fields are listed in the order encode writes them.
    struct Fields {
        std::string_view title{};
        std::string_view shortTitle{};
        double timeEmitted = 0;
        std::uint64_t rangeEndInSectionText = 0;
        std::uint64_t rangeStartInSectionText = 0;
        // Each sub-message may be any message subclass and holds sub-messages of its own in turn.
        std::vector<std::shared_ptr<IDEActivityLogMessage>> subMessages{};
        // Signed, unlike the two unsigned range fields before it.
        std::int64_t severity = 0;
        std::string_view type{};
        // This is null when the message has no location, and is encoded as null.
        std::shared_ptr<DVTDocumentLocation> location{};
        std::string_view categoryIdent{};
        std::vector<std::shared_ptr<DVTDocumentLocation>> secondaryLocations{};
        std::string_view additionalDescription{};
    };
    explicit IDEActivityLogMessage(Fields fields, TextStorage storage = {});
    virtual ~IDEActivityLogMessage();

    std::string_view title() const { return m_message.title; }
    std::string_view shortTitle() const { return m_message.shortTitle; }
    double timeEmitted() const { return m_message.timeEmitted; }
    std::uint64_t rangeEndInSectionText() const { return m_message.rangeEndInSectionText; }
    std::uint64_t rangeStartInSectionText() const { return m_message.rangeStartInSectionText; }
    const std::vector<std::shared_ptr<IDEActivityLogMessage>>& subMessages() const { return m_message.subMessages; }
    std::int64_t severity() const { return m_message.severity; }
    std::string_view type() const { return m_message.type; }
    const std::shared_ptr<DVTDocumentLocation>& location() const { return m_message.location; }
    std::string_view categoryIdent() const { return m_message.categoryIdent; }
    const std::vector<std::shared_ptr<DVTDocumentLocation>>& secondaryLocations() const {
        return m_message.secondaryLocations;
    }
    std::string_view additionalDescription() const { return m_message.additionalDescription; }
    // What keeps the texts of the fields above alive.
    const TextStorage& textStorage() const { return m_storage; }

    virtual void encode(Json& container) const;

private:
    Fields m_message;
    // This covers the base's texts. A subclass built by hand keeps its own texts in a separate
    // storage that textStorage does not return.
    TextStorage m_storage;
};

// It adds the analyzer result's type text and the index of its key event.
class IDEActivityLogAnalyzerResultMessage : public IDEActivityLogMessage {
public:
    struct Fields {
        std::string_view resultType{};
        std::uint64_t keyEventIndex = 0;
    };
    IDEActivityLogAnalyzerResultMessage(IDEActivityLogMessage::Fields message, Fields fields,
                                        TextStorage storage = {});

    std::string_view resultType() const { return m_result.resultType; }
    std::uint64_t keyEventIndex() const { return m_result.keyEventIndex; }

    void encode(Json& container) const override;

private:
    Fields m_result;
    // This stays empty unless the message was built without a storage; then it keeps resultType.
    TextStorage m_ownStorage;
};

// It has no texts and so no storage; its start and end locations keep their own.
class IDEActivityLogAnalyzerControlFlowStepEdge {
public:
    struct Fields {
        std::shared_ptr<DVTDocumentLocation> startLocation{};
        std::shared_ptr<DVTDocumentLocation> endLocation{};
    };
    // There is no storage parameter, since nothing here is a view.
    explicit IDEActivityLogAnalyzerControlFlowStepEdge(Fields fields);
    virtual ~IDEActivityLogAnalyzerControlFlowStepEdge();

    const std::shared_ptr<DVTDocumentLocation>& startLocation() const { return m_fields.startLocation; }
    const std::shared_ptr<DVTDocumentLocation>& endLocation() const { return m_fields.endLocation; }

    virtual void encode(Json& container) const;

private:
    Fields m_fields;
};

// Encodes parentIndex and endLocation after the message fields; edges are not written.
class IDEActivityLogAnalyzerControlFlowStepMessage : public IDEActivityLogMessage {
public:
    struct Fields {
        std::uint64_t parentIndex = 0;
        // This may be null, and encode then writes null.
        std::shared_ptr<DVTDocumentLocation> endLocation{};
        std::vector<std::shared_ptr<IDEActivityLogAnalyzerControlFlowStepEdge>> edges{};
    };
    IDEActivityLogAnalyzerControlFlowStepMessage(IDEActivityLogMessage::Fields message, Fields fields,
                                                 TextStorage storage = {});

    std::uint64_t parentIndex() const { return m_step.parentIndex; }
    const std::shared_ptr<DVTDocumentLocation>& endLocation() const { return m_step.endLocation; }
    const std::vector<std::shared_ptr<IDEActivityLogAnalyzerControlFlowStepEdge>>& edges() const {
        return m_step.edges;
    }

    void encode(Json& container) const override;

private:
    Fields m_step;
};

// Encodes its own fields in the order description, parentIndex, callDepth.
class IDEActivityLogAnalyzerEventStepMessage : public IDEActivityLogMessage {
public:
    struct Fields {
        std::uint64_t parentIndex = 0;
        std::string_view description{};
        std::uint64_t callDepth = 0;
    };
    IDEActivityLogAnalyzerEventStepMessage(IDEActivityLogMessage::Fields message, Fields fields,
                                           TextStorage storage = {});

    std::uint64_t parentIndex() const { return m_step.parentIndex; }
    std::string_view description() const { return m_step.description; }
    std::uint64_t callDepth() const { return m_step.callDepth; }

    void encode(Json& container) const override;

private:
    Fields m_step;
    // This stays empty unless the message was built without a storage; then it keeps description.
    TextStorage m_ownStorage;
};

// ---- Console items ----------------------------------------------------------

class IDEConsoleItem {
public:
    // The fields are listed in the order encode writes them.
    struct Fields {
        std::uint64_t adaptorType = 0;
        std::string_view content{};
        std::uint64_t kind = 0;
        // The timestamp must be finite for the item to encode.
        double timestamp = 0;
    };
    explicit IDEConsoleItem(Fields fields, TextStorage storage = {});
    virtual ~IDEConsoleItem();

    std::uint64_t adaptorType() const { return m_fields.adaptorType; }
    std::string_view content() const { return m_fields.content; }
    std::uint64_t kind() const { return m_fields.kind; }
    double timestamp() const { return m_fields.timestamp; }

    virtual void encode(Json& container) const;

private:
    Fields m_fields;
    // This covers content, the only text field.
    TextStorage m_storage;
};

// ---- Sections ---------------------------------------------------------------

class IDEActivityLogSection {
public:
    // The fields are listed in the order encode writes them, 19 keys in all.
    struct Fields {
        // A signed byte: nlohmann writes it as a JSON integer, not as a character.
        std::int8_t sectionType = 0;
        std::string_view domainType{};
        std::string_view title{};
        std::string_view signature{};
        double timeStartedRecording = 0;
        double timeStoppedRecording = 0;
        // Each entry may be any section subclass. Unlike most fields, this list can be edited
        // after construction through the overload and setter below.
        std::vector<std::shared_ptr<IDEActivityLogSection>> subSections{};
        std::string_view text{};
        std::vector<std::shared_ptr<IDEActivityLogMessage>> messages{};
        bool wasCancelled = false;
        bool isQuiet = false;
        bool wasFetchedFromCache = false;
        std::string_view subtitle{};
        std::shared_ptr<DVTDocumentLocation> location{};
        std::string_view commandDetailDesc{};
        std::string_view uniqueIdentifier{};
        std::string_view localizedResultString{};
        std::string_view xcbuildSignature{};
        std::int64_t unknown = 0;  // only command-line build logs carry it
    };
    explicit IDEActivityLogSection(Fields fields, TextStorage storage = {});
    virtual ~IDEActivityLogSection();

    std::int8_t sectionType() const { return m_section.sectionType; }
    std::string_view domainType() const { return m_section.domainType; }
    std::string_view title() const { return m_section.title; }
    std::string_view signature() const { return m_section.signature; }
    double timeStartedRecording() const { return m_section.timeStartedRecording; }
    double timeStoppedRecording() const { return m_section.timeStoppedRecording; }
    const std::vector<std::shared_ptr<IDEActivityLogSection>>& subSections() const { return m_section.subSections; }
    std::string_view text() const { return m_section.text; }
    const std::vector<std::shared_ptr<IDEActivityLogMessage>>& messages() const { return m_section.messages; }
    bool wasCancelled() const { return m_section.wasCancelled; }
    bool isQuiet() const { return m_section.isQuiet; }
    bool wasFetchedFromCache() const { return m_section.wasFetchedFromCache; }
    std::string_view subtitle() const { return m_section.subtitle; }
    const std::shared_ptr<DVTDocumentLocation>& location() const { return m_section.location; }
    std::string_view commandDetailDesc() const { return m_section.commandDetailDesc; }
    std::string_view uniqueIdentifier() const { return m_section.uniqueIdentifier; }
    std::string_view localizedResultString() const { return m_section.localizedResultString; }
    std::string_view xcbuildSignature() const { return m_section.xcbuildSignature; }
    std::int64_t unknown() const { return m_section.unknown; }
    // What keeps the texts of the fields above alive.
    const TextStorage& textStorage() const { return m_storage; }

    // The fields that may change after construction.
    void setTimeStoppedRecording(double value) { m_section.timeStoppedRecording = value; }
    // This gives mutable access for editing the list in place, such as appending a section; the
    // const overload above is the read-only view.
    std::vector<std::shared_ptr<IDEActivityLogSection>>& subSections() { return m_section.subSections; }
    // Replaces the list whole; the old children are released unless something else still holds
    // them.
    void setSubSections(std::vector<std::shared_ptr<IDEActivityLogSection>> value) {
        m_section.subSections = std::move(value);
    }
    void setWasFetchedFromCache(bool value) { m_section.wasFetchedFromCache = value; }
    // Drops the messages, for a reader that owns the log and has taken what
    // it needs from them.
    void releaseMessages() { std::vector<std::shared_ptr<IDEActivityLogMessage>>().swap(m_section.messages); }

    // Writes the 19 section keys; subclasses append theirs after these.
    virtual void encode(Json& container) const;

private:
    Fields m_section;
    // This covers the base's texts only. A subclass built by hand keeps its own texts in its
    // separate storage.
    TextStorage m_storage;
};

// It adds six texts that describe a test run.
class IDEActivityLogUnitTestSection : public IDEActivityLogSection {
public:
    struct Fields {
        std::string_view testsPassedString{};
        std::string_view durationString{};
        std::string_view summaryString{};
        std::string_view suiteName{};
        std::string_view testName{};
        std::string_view performanceTestOutputString{};
    };
    IDEActivityLogUnitTestSection(IDEActivityLogSection::Fields section, Fields fields, TextStorage storage = {});

    std::string_view testsPassedString() const { return m_test.testsPassedString; }
    std::string_view durationString() const { return m_test.durationString; }
    std::string_view summaryString() const { return m_test.summaryString; }
    std::string_view suiteName() const { return m_test.suiteName; }
    std::string_view testName() const { return m_test.testName; }
    std::string_view performanceTestOutputString() const { return m_test.performanceTestOutputString; }

    void encode(Json& container) const override;

private:
    Fields m_test;
    // This stays empty unless the section was built without a storage; then it keeps the six test
    // texts.
    TextStorage m_ownStorage;
};

// A section that also lists console items. It has no texts of its own, so it needs no second
// storage.
class DBGConsoleLog : public IDEActivityLogSection {
public:
    struct Fields {
        std::vector<std::shared_ptr<IDEConsoleItem>> logConsoleItems{};
    };
    DBGConsoleLog(IDEActivityLogSection::Fields section, Fields fields, TextStorage storage = {});

    const std::vector<std::shared_ptr<IDEConsoleItem>>& logConsoleItems() const { return m_console.logConsoleItems; }

    void encode(Json& container) const override;

private:
    Fields m_console;
};

// ---- The log ----------------------------------------------------------------

class IDEActivityLog {
public:
    // The version is a signed byte, written as a JSON integer. mainSection may be null and is then
    // encoded as null.
    struct Fields {
        std::int8_t version = 0;
        std::shared_ptr<IDEActivityLogSection> mainSection{};
    };
    // It takes no storage: the log has no texts, and the main section keeps its own.
    explicit IDEActivityLog(Fields fields);
    virtual ~IDEActivityLog();

    std::int8_t version() const { return m_fields.version; }
    const std::shared_ptr<IDEActivityLogSection>& mainSection() const { return m_fields.mainSection; }

    virtual void encode(Json& container) const;

private:
    Fields m_fields;
};

// The object as one JSON object, keys in the order encode writes them.
// Throws EncodingError for a non-finite number.
template <class T>
Json encodedJson(const T& object) {
    // Starting from an empty object means reserveKeys only reserves. Because encode is virtual, T
    // may be a base type and the subclass's keys are still written; for example,
    // encodedJson(*location) on a DVTTextDocumentLocation gives all nine keys.
    Json container = Json::object();
    // An exception from encode propagates and the partly filled container is destroyed, so the
    // caller never receives a partial object.
    object.encode(container);
    return container;
}

}  // namespace lorvane::activitylog
