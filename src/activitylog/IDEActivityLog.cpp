/*
 * Encodes each object of an activity log tree as an ordered JSON object and builds the objects so
 * their text views stay valid. Each encode writes its class's keys in a fixed order, and a
 * subclass calls its base's encode first, so base keys always come before its own. Child pointers
 * and lists go through object and array, which recurse through encodedJson and the virtual encode,
 * so a field typed as a base still writes its subclass's keys. Constructors of classes with text
 * fields pass those fields to keepTexts with the storage given. A subclass with texts of its own
 * keeps a second storage only when it is built without one.
 */
#include "activitylog/IDEActivityLog.h"

#include "activitylog/Token.h"
#include "platform/MemoryLimit.h"

#include <cmath>
#include <string>

namespace lorvane::activitylog {

namespace {

// JSON strings own their bytes, so the view's characters are copied into a std::string here; the
// JSON value never points into the log's text.
Json jsonText(std::string_view value) { return Json(std::string(value)); }

// Only double fields go through this, since integer fields cannot be non-finite. The key names the
// field in the error: a NaN timeEmitted throws an EncodingError that names "timeEmitted".
Json number(double value, const char* key) { return finiteNumber(value, key); }

// Makes room for every key of the largest class up front: the object's
// storage copies (not moves) its members when it grows, which would copy whole
// subtrees over and over.
void reserveKeys(Json& container) {
    // A default-constructed Json is null. Making it an object here lets encode be called on a
    // fresh Json, not only on the empty object that encodedJson passes.
    if (container.is_null())
        container = Json::object();
    // Any other kind of value is left as it is, and the key assignments that follow would then
    // throw nlohmann's type_error. The 32 exceeds the 25 keys of IDEActivityLogUnitTestSection,
    // the largest class: 19 section keys plus 6 of its own.
    if (container.is_object())
        container.get_ref<Json::object_t&>().reserve(32);
}

// Each object encoded is a point where a report of the log grows.
template <class T>
Json object(const std::shared_ptr<T>& value) {
    // The heap check runs before the null test, so every child field visited counts as growth,
    // null or not.
    memory::checkHeap();
    // A null child becomes JSON null, so an absent location, endLocation or
    // attributeSearchLocation is written as null rather than left out.
    if (!value)
        return nullptr;
    // encodedJson calls the virtual encode. A DVTTextDocumentLocation held through a
    // DVTDocumentLocation pointer therefore still writes its line and column keys.
    return encodedJson(*value);
}

// An empty vector gives an empty JSON array, never null. A null element becomes a null entry in
// its place, so JSON indexes match the vector's.
template <class T>
Json array(const std::vector<std::shared_ptr<T>>& values) {
    Json result = Json::array();
    for (const auto& value : values)
        result.push_back(object(value));
    return result;
}

}  // namespace

// Infinity and NaN are refused because JSON has no literal for either. The message shows the value
// through describeDouble and the field's key in quotes.
Json finiteNumber(double value, std::string_view key) {
    if (!std::isfinite(value))
        throw EncodingError("Unable to encode the non-finite number " + describeDouble(value) + " of \"" +
                            std::string(key) + "\" in JSON");
    return Json(value);
}

// ---- Document locations -------------------------------------------------

DVTDocumentLocation::DVTDocumentLocation(Fields fields, TextStorage storage) : m_location(fields) {
    // Every text field of Fields is named in this list. A text field added to Fields must be added
    // here too, or a location built by hand would not have its text covered.
    m_storage = keepTexts(std::move(storage), {&m_location.documentURLString});
}

DVTDocumentLocation::~DVTDocumentLocation() = default;

// Subclasses call this before writing their own keys, so the reserve happens before any key is
// written and documentURLString and timestamp lead every location's object.
void DVTDocumentLocation::encode(Json& container) const {
    reserveKeys(container);
    container["documentURLString"] = jsonText(m_location.documentURLString);
    container["timestamp"] = number(m_location.timestamp, "timestamp");
}

// It has numbers only, so the storage moved into the base covers every text the object has.
DVTTextDocumentLocation::DVTTextDocumentLocation(DVTDocumentLocation::Fields location, Fields fields,
                                                 TextStorage storage)
    : DVTDocumentLocation(location, std::move(storage)), m_text(fields) {}

void DVTTextDocumentLocation::encode(Json& container) const {
    DVTDocumentLocation::encode(container);
    // The seven counters are unsigned 64-bit and written as unsigned JSON numbers in Fields order,
    // which puts the end of the character range before its start.
    container["startingLineNumber"] = m_text.startingLineNumber;
    container["startingColumnNumber"] = m_text.startingColumnNumber;
    container["endingLineNumber"] = m_text.endingLineNumber;
    container["endingColumnNumber"] = m_text.endingColumnNumber;
    container["characterRangeEnd"] = m_text.characterRangeEnd;
    container["characterRangeStart"] = m_text.characterRangeStart;
    container["locationEncoding"] = m_text.locationEncoding;
}

// storage is copied into the base, not moved, because it is tested below; a moved-from storage
// could not be relied on there.
DVTMemberDocumentLocation::DVTMemberDocumentLocation(DVTDocumentLocation::Fields location, Fields fields,
                                                     TextStorage storage)
    : DVTDocumentLocation(location, storage), m_member(fields) {
    // Built by hand, the base keeps only documentURLString, so member needs a storage of its own.
    // When a storage is given, the base already holds it and it covers member as well.
    if (!storage)
        m_ownStorage = keepTexts({}, {&m_member.member});
}

bool DVTMemberDocumentLocation::operator==(const DVTMemberDocumentLocation& other) const {
    // Texts compare by content, not by address, so a location built by hand equals one read from a
    // log if the texts match. member takes part in equality even though encode leaves it out.
    return documentURLString() == other.documentURLString() && timestamp() == other.timestamp() &&
           member() == other.member();
}

IBMemberID::IBMemberID(Fields fields, TextStorage storage) : m_fields(fields) {
    // memberIdentifier is the only text field, so it is the only address passed.
    m_storage = keepTexts(std::move(storage), {&m_fields.memberIdentifier});
}

IBMemberID::~IBMemberID() = default;

void IBMemberID::encode(Json& container) const {
    reserveKeys(container); container["memberIdentifier"] = jsonText(m_fields.memberIdentifier); }

IBAttributeSearchLocation::IBAttributeSearchLocation(Fields fields, TextStorage storage) : m_fields(fields) {
    // keyPath is the only text field; the two offsets are plain numbers and need no storage.
    m_storage = keepTexts(std::move(storage), {&m_fields.keyPath});
}

IBAttributeSearchLocation::~IBAttributeSearchLocation() = default;

void IBAttributeSearchLocation::encode(Json& container) const {
    reserveKeys(container);
    container["offsetFromStart"] = m_fields.offsetFromStart;
    container["offsetFromEnd"] = m_fields.offsetFromEnd;
    container["keyPath"] = jsonText(m_fields.keyPath);
}

// Its own fields are shared child objects that keep their own texts, so the storage passed serves
// only the base's documentURLString.
IBDocumentMemberLocation::IBDocumentMemberLocation(DVTDocumentLocation::Fields location, Fields fields,
                                                   TextStorage storage)
    : DVTDocumentLocation(location, std::move(storage)), m_member(std::move(fields)) {}

void IBDocumentMemberLocation::encode(Json& container) const {
    DVTDocumentLocation::encode(container);
    // Either child may be null and is then written as null, after the base's two keys.
    container["memberIdentifier"] = object(m_member.memberIdentifier);
    container["attributeSearchLocation"] = object(m_member.attributeSearchLocation);
}

// ---- Messages -------------------------------------------------------------

IDEActivityLogMessage::IDEActivityLogMessage(Fields fields, TextStorage storage) : m_message(std::move(fields)) {
    // All five text fields are listed. The vectors and location hold shared children, each with
    // its own storage.
    m_storage = keepTexts(std::move(storage), {&m_message.title, &m_message.shortTitle, &m_message.type,
                                               &m_message.categoryIdent, &m_message.additionalDescription});
}

IDEActivityLogMessage::~IDEActivityLogMessage() = default;

void IDEActivityLogMessage::encode(Json& container) const {
    reserveKeys(container);
    container["title"] = jsonText(m_message.title);
    container["shortTitle"] = jsonText(m_message.shortTitle);
    container["timeEmitted"] = number(m_message.timeEmitted, "timeEmitted");
    container["rangeEndInSectionText"] = m_message.rangeEndInSectionText;
    container["rangeStartInSectionText"] = m_message.rangeStartInSectionText;
    // Sub-messages are encoded recursively at this point, between the range and severity keys, so
    // each nested message appears inside its parent's object in Fields order.
    container["subMessages"] = array(m_message.subMessages);
    // severity is signed 64-bit, unlike the range fields, and is written as a signed JSON integer.
    container["severity"] = m_message.severity;
    container["type"] = jsonText(m_message.type);
    container["location"] = object(m_message.location);
    container["categoryIdent"] = jsonText(m_message.categoryIdent);
    container["secondaryLocations"] = array(m_message.secondaryLocations);
    container["additionalDescription"] = jsonText(m_message.additionalDescription);
}

// storage is copied rather than moved for the same reason as in DVTMemberDocumentLocation: it is
// tested after the base is built.
IDEActivityLogAnalyzerResultMessage::IDEActivityLogAnalyzerResultMessage(IDEActivityLogMessage::Fields message,
                                                                         Fields fields, TextStorage storage)
    : IDEActivityLogMessage(std::move(message), storage), m_result(fields) {
    // resultType is the only text outside the base; keyEventIndex is a number.
    if (!storage)
        m_ownStorage = keepTexts({}, {&m_result.resultType});
}

void IDEActivityLogAnalyzerResultMessage::encode(Json& container) const {
    IDEActivityLogMessage::encode(container);
    container["resultType"] = jsonText(m_result.resultType);
    container["keyEventIndex"] = m_result.keyEventIndex;
}

// There is no storage here: the edge has no texts, and its two locations keep their own.
IDEActivityLogAnalyzerControlFlowStepEdge::IDEActivityLogAnalyzerControlFlowStepEdge(Fields fields)
    : m_fields(std::move(fields)) {}

IDEActivityLogAnalyzerControlFlowStepEdge::~IDEActivityLogAnalyzerControlFlowStepEdge() = default;

void IDEActivityLogAnalyzerControlFlowStepEdge::encode(Json& container) const {
    reserveKeys(container);
    container["startLocation"] = object(m_fields.startLocation);
    container["endLocation"] = object(m_fields.endLocation);
}

// The only text fields are in the base, so the storage can be moved into it; nothing is tested
// afterwards.
IDEActivityLogAnalyzerControlFlowStepMessage::IDEActivityLogAnalyzerControlFlowStepMessage(
    IDEActivityLogMessage::Fields message, Fields fields, TextStorage storage)
    : IDEActivityLogMessage(std::move(message), std::move(storage)), m_step(std::move(fields)) {}

void IDEActivityLogAnalyzerControlFlowStepMessage::encode(Json& container) const {
    IDEActivityLogMessage::encode(container);
    container["parentIndex"] = m_step.parentIndex;
    // endLocation may be null and is then written as null. The step's own keys follow all twelve
    // message keys.
    container["endLocation"] = object(m_step.endLocation);
}

// The storage is copied, not moved, because it is tested below.
IDEActivityLogAnalyzerEventStepMessage::IDEActivityLogAnalyzerEventStepMessage(
    IDEActivityLogMessage::Fields message, Fields fields, TextStorage storage)
    : IDEActivityLogMessage(std::move(message), storage), m_step(fields) {
    // description is the only text outside the base; parentIndex and callDepth are numbers.
    if (!storage)
        m_ownStorage = keepTexts({}, {&m_step.description});
}

void IDEActivityLogAnalyzerEventStepMessage::encode(Json& container) const {
    IDEActivityLogMessage::encode(container);
    container["description"] = jsonText(m_step.description);
    container["parentIndex"] = m_step.parentIndex;
    container["callDepth"] = m_step.callDepth;
}

// ---- Console items ----------------------------------------------------------

IDEConsoleItem::IDEConsoleItem(Fields fields, TextStorage storage) : m_fields(fields) {
    // content is the only text field; adaptorType and kind are plain numbers.
    m_storage = keepTexts(std::move(storage), {&m_fields.content});
}

IDEConsoleItem::~IDEConsoleItem() = default;

void IDEConsoleItem::encode(Json& container) const {
    reserveKeys(container);
    container["adaptorType"] = m_fields.adaptorType;
    container["content"] = jsonText(m_fields.content);
    container["kind"] = m_fields.kind;
    // A non-finite timestamp throws an EncodingError that names "timestamp" and ends the whole
    // encode, not just this item.
    container["timestamp"] = number(m_fields.timestamp, "timestamp");
}

// ---- Sections ---------------------------------------------------------------

IDEActivityLogSection::IDEActivityLogSection(Fields fields, TextStorage storage) : m_section(std::move(fields)) {
    // There are nine text fields. Sub-sections, messages and location are shared children with
    // their own storage.
    m_storage = keepTexts(std::move(storage),
                          {&m_section.domainType, &m_section.title, &m_section.signature, &m_section.text,
                           &m_section.subtitle, &m_section.commandDetailDesc, &m_section.uniqueIdentifier,
                           &m_section.localizedResultString, &m_section.xcbuildSignature});
}

IDEActivityLogSection::~IDEActivityLogSection() = default;

void IDEActivityLogSection::encode(Json& container) const {
    reserveKeys(container);
    container["sectionType"] = m_section.sectionType;
    container["domainType"] = jsonText(m_section.domainType);
    container["title"] = jsonText(m_section.title);
    container["signature"] = jsonText(m_section.signature);
    container["timeStartedRecording"] = number(m_section.timeStartedRecording, "timeStartedRecording");
    container["timeStoppedRecording"] = number(m_section.timeStoppedRecording, "timeStoppedRecording");
    // Sub-sections and messages recurse here, so one section's JSON holds its entire subtree of
    // sections, messages and locations.
    container["subSections"] = array(m_section.subSections);
    container["text"] = jsonText(m_section.text);
    container["messages"] = array(m_section.messages);
    container["wasCancelled"] = m_section.wasCancelled;
    container["isQuiet"] = m_section.isQuiet;
    container["wasFetchedFromCache"] = m_section.wasFetchedFromCache;
    container["subtitle"] = jsonText(m_section.subtitle);
    container["location"] = object(m_section.location);
    container["commandDetailDesc"] = jsonText(m_section.commandDetailDesc);
    container["uniqueIdentifier"] = jsonText(m_section.uniqueIdentifier);
    container["localizedResultString"] = jsonText(m_section.localizedResultString);
    container["xcbuildSignature"] = jsonText(m_section.xcbuildSignature);
    // unknown is written for every section, as 0 when the log did not carry it, so the key set is
    // the same for all sections.
    container["unknown"] = m_section.unknown;
}

// The storage is copied, not moved, because it is tested below.
IDEActivityLogUnitTestSection::IDEActivityLogUnitTestSection(IDEActivityLogSection::Fields section, Fields fields,
                                                             TextStorage storage)
    : IDEActivityLogSection(std::move(section), storage), m_test(fields) {
    // Six texts of its own are kept only when the section is built by hand. Otherwise the base's
    // storage covers them.
    if (!storage)
        m_ownStorage = keepTexts({}, {&m_test.testsPassedString, &m_test.durationString, &m_test.summaryString,
                                      &m_test.suiteName, &m_test.testName, &m_test.performanceTestOutputString});
}

void IDEActivityLogUnitTestSection::encode(Json& container) const {
    IDEActivityLogSection::encode(container);
    container["testsPassedString"] = jsonText(m_test.testsPassedString);
    container["durationString"] = jsonText(m_test.durationString);
    container["summaryString"] = jsonText(m_test.summaryString);
    container["suiteName"] = jsonText(m_test.suiteName);
    container["testName"] = jsonText(m_test.testName);
    container["performanceTestOutputString"] = jsonText(m_test.performanceTestOutputString);
}

// Besides the section, it holds only console items, each keeping its own texts, so no second
// storage is needed.
DBGConsoleLog::DBGConsoleLog(IDEActivityLogSection::Fields section, Fields fields, TextStorage storage)
    : IDEActivityLogSection(std::move(section), std::move(storage)), m_console(std::move(fields)) {}

void DBGConsoleLog::encode(Json& container) const {
    IDEActivityLogSection::encode(container);
    // logConsoleItems is written after all 19 section keys.
    container["logConsoleItems"] = array(m_console.logConsoleItems);
}

// ---- The log ----------------------------------------------------------------

IDEActivityLog::IDEActivityLog(Fields fields) : m_fields(std::move(fields)) {}

IDEActivityLog::~IDEActivityLog() = default;

// mainSection may be null and is then written as null. version is written as a JSON integer.
void IDEActivityLog::encode(Json& container) const {
    reserveKeys(container);
    container["version"] = m_fields.version;
    container["mainSection"] = object(m_fields.mainSection);
}

}  // namespace lorvane::activitylog
