/*
 * Reads an activity log's token stream into a tree of shared section, message, document-location
 * and console-item objects. Text comes from a compressed file, from a string, or from a ready
 * token list. In the first two cases a Lexer cuts tokens into a chunk that a TokenIterator hands
 * out on demand. ActivityParser's methods then consume those tokens in a fixed field order,
 * recursing through sub-sections and sub-messages. Class-reference tokens decide which subtype is
 * read. A Nesting guard bounds the depth of sections and messages. The m_isCommandLineLog flag,
 * set when an int mark precedes a section's class reference, decides whether each section read
 * after it carries a trailing int. Failures are BrennickError parse errors thrown through fail;
 * readMainSectionStart instead returns null for any failure.
 */
#include "activitylog/ActivityParser.h"

#include "activitylog/Lexer.h"
#include "activitylog/LogErrors.h"
#include "activitylog/LogInflater.h"
#include "platform/RegularFile.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <string>
#include <string_view>

namespace lorvane::activitylog {

namespace {

// Tokens cut ahead of the parser at a time when reading a text.
constexpr std::size_t kChunkTokens = 4096;
// Elements reserved ahead from a list count, which the input controls.
constexpr std::int64_t kReserveLimit = 1024;
// What is read of a log for the start of its main section alone: the
// compressed bytes, and the tokens (the version, the class reference with a
// command-line log's mark, the fields before the sub-sections).
constexpr std::size_t kStartBytes = 64 * 1024;
// readMainSectionStart consumes at most ten tokens: the version (1), the mark (1), a class name
// and its reference (2), and the six start fields. A run may add several tokens past this count.
constexpr std::size_t kStartTokens = 16;

// Every parse failure goes through here. Being [[noreturn]] lets the readers below end on a fail
// call without a return.
[[noreturn]] void fail(std::string message) { throw BrennickError::parseError(std::move(message)); }

// Accepts only an int token and returns its unsigned value unchanged. A missing token and a wrong
// type give different messages.
std::uint64_t readInt(const std::optional<Token>& token) {
    if (!token)
        fail("Unexpected EOF parsing Int");
    if (token->type() != TokenType::int_)
        fail("Unexpected token parsing Int: " + token->debugDescription());
    return token->intValue();
}

// Allows 0 through 127 only. For example, 127 passes and 128 fails. The value is unsigned, so no
// negative case exists.
std::int8_t readInt8(const std::optional<Token>& token) {
    const std::uint64_t value = readInt(token);
    if (value > std::uint64_t(std::numeric_limits<std::int8_t>::max()))
        fail("Unexpected value parsing Int8: " + std::to_string(value));
    return std::int8_t(value);
}

// Values above 2^63-1 fail instead of wrapping to a negative number.
std::int64_t readInt64(const std::optional<Token>& token) {
    const std::uint64_t value = readInt(token);
    if (value > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        fail("Unexpected value parsing Int: " + std::to_string(value));
    return std::int64_t(value);
}

// A null token reads as an empty view, so an absent string and an empty one look the same to
// callers. A string token's text is returned with surrounding whitespace trimmed.
std::string_view readString(const std::optional<Token>& token) {
    if (!token)
        fail("Unexpected EOF parsing String");
    if (token->type() == TokenType::string)
        return trimmedWhitespace(token->text());
    if (token->type() == TokenType::null)
        return {};
    fail("Unexpected token parsing String: " + token->debugDescription());
}

// Only a double token is accepted. An int token fails here rather than being widened;
// readMessageFields reads its time as an int instead.
double readDouble(const std::optional<Token>& token) {
    if (!token)
        fail("Unexpected EOF parsing Double");
    if (token->type() != TokenType::double_)
        fail("Unexpected token parsing Double: " + token->debugDescription());
    return token->doubleValue();
}

// The fields of a section that come before its sub-sections.
void readSectionStart(TokenIterator& it, IDEActivityLogSection::Fields& fields) {
    // Both readSectionFields and readMainSectionStart use this, so the start of a section is read
    // the same way whether the whole log is read or only its head.
    fields.sectionType = readInt8(it.next());
    fields.domainType = readString(it.next());
    fields.title = readString(it.next());
    fields.signature = readString(it.next());
    fields.timeStartedRecording = readDouble(it.next());
    fields.timeStoppedRecording = readDouble(it.next());
}

// Only 0 and 1 are valid; for example, 2 fails. The value is unsigned, so there is no negative
// case.
bool readBool(const std::optional<Token>& token) {
    if (!token)
        fail("Unexpected EOF parsing Bool");
    if (token->type() != TokenType::int_)
        fail("Unexpected token parsing Bool: " + token->debugDescription());
    if (token->intValue() > 1)
        fail("Unexpected value parsing Bool: " + std::to_string(token->intValue()));
    return token->intValue() == 1;
}

// The element count of an array: a list token's count, or 0 for null.
std::int64_t readArrayCount(TokenIterator& it, const char* endOfInput, const char* unexpected) {
    // The caller supplies both messages, so each array type reports its own EOF and wrong-token
    // text.
    const std::optional<Token> token = it.next();
    if (!token)
        fail(endOfInput);
    if (token->type() == TokenType::null)
        return 0;
    // A list token with a negative count falls through to the unexpected-token failure.
    if (token->type() == TokenType::list && token->listCount() >= 0)
        return token->listCount();
    fail(unexpected + token->debugDescription());
}

// The class name that a class reference names; what names the object being
// read, for the message when the token is something else.
std::string_view classNameOf(const Token& reference, const char* what) {
    // what is used only in the failure message. The returned name is not compared against anything
    // here.
    if (reference.type() != TokenType::classNameRef)
        fail(std::string("Unexpected token found parsing ") + what + " " + reference.debugDescription());
    return reference.text();
}

[[noreturn]] void unexpectedClassName(const char* what, std::string_view name) {
    fail(std::string("Unexpected className found parsing ") + what + " " + std::string(name));
}

// Fails unless the reference names the class className.
void requireClassName(const Token& reference, const char* className) {
    // className serves both as the expected name and as the name shown in either failure message.
    if (const std::string_view name = classNameOf(reference, className); name != className)
        unexpectedClassName(className, name);
}

// Reads count elements through read. Null results are dropped, so the vector can be shorter than
// count but never holds a null.
template <class T, class Read>
std::vector<std::shared_ptr<T>> readArray(TokenIterator& it, const char* endOfInput, const char* unexpected,
                                          Read read) {
    const std::int64_t count = readArrayCount(it, endOfInput, unexpected);
    std::vector<std::shared_ptr<T>> elements;
    // The count comes from the input, so reservation is capped. A count of 1000000 reserves only
    // 1024 slots; a too-large count on short input then fails at EOF inside read() rather than in
    // an allocation up front.
    elements.reserve(std::size_t(std::min(count, kReserveLimit)));
    for (std::int64_t i = 0; i < count; ++i)
        if (auto element = read())
            elements.push_back(std::move(element));
    return elements;
}

}  // namespace

// ---- Token iterator ---------------------------------------------------------

TokenIterator::TokenIterator(const TokenList& tokens)
    : m_current(tokens.tokens().data()), m_end(tokens.tokens().data() + tokens.size()),
      m_storage(tokens.storage()) {}

// This iterator pulls tokens from the lexer through refill. m_chunk is reserved with 64 slots of
// slack because refill stops only after the run that reaches kChunkTokens, and that run can add
// several tokens past the mark.
TokenIterator::TokenIterator(Lexer& lexer, TextStorage storage) : m_storage(std::move(storage)), m_lexer(&lexer) {
    m_chunk.reserve(kChunkTokens + 64);
}

// A list-backed iterator has no lexer and reports no more tokens. Otherwise the previous chunk is
// discarded, and runs are scanned until about kChunkTokens tokens are held or the lexer is at its
// end. False means the lexer produced nothing more.
bool TokenIterator::refill() {
    if (!m_lexer)
        return false;
    m_chunk.clear();
    // A run that stops instead of making tokens is passed to failAtStopReplaying.
    while (m_chunk.size() < kChunkTokens && !m_lexer->atEnd())
        if (m_lexer->scanRun(m_chunk) == Lexer::RunResult::stopped)
            m_lexer->failAtStopReplaying();
    // The cursor is reset to the new chunk, because clearing the old chunk made the earlier
    // pointers meaningless.
    m_current = m_chunk.data();
    m_end = m_current + m_chunk.size();
    return !m_chunk.empty();
}

// ---- Nesting guard ----------------------------------------------------------

class ActivityParser::Nesting {
public:
    // The depth is checked before it is incremented, so at most maxNestingDepth guards can be live
    // at once. The destructor undoes the increment even when a failure unwinds. Only parseSection
    // and parseMessage take a guard, so locations, edges and console items add no depth.
    Nesting(ActivityParser& parser, const char* what) : m_parser(parser) {
        if (m_parser.m_depth >= maxNestingDepth)
            fail(std::string("Nesting too deep parsing ") + what);
        ++m_parser.m_depth;
    }
    ~Nesting() { --m_parser.m_depth; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;

private:
    ActivityParser& m_parser;
};

// ---- Whole logs -------------------------------------------------------------

ActivityParser::ActivityParser() : m_inflateLimit(maximumInflatedLogSize) {}

// Reads and inflates the file, checks the header, then lexes and parses through parseAdoptedText.
// Each inflate outcome maps to its own error: refused, too large, or invalid. An allocation
// failure anywhere is turned into a memory::ranOutWhile report.
std::shared_ptr<IDEActivityLog> ActivityParser::parseLog(const std::string& filePath, bool redacted,
                                                         bool withoutBuildSpecificInformation) {
    // Under a memory limit, the limit bounds the text as it does everything
    // else that reading holds.
    const std::size_t inflateLimit = memory::heldLimit() != 0 ? std::numeric_limits<std::size_t>::max() : m_inflateLimit;
    try {
        std::optional<ByteBuffer> inflated;
        InflateFailure failure = InflateFailure::invalid;
        // A text that does not begin with the header, or whose tokens stop,
        // is refused where that shows as it inflates, not once all of it is
        // inflated.
        Lexer::TokenJudge judge;
        // Receives the text inflated up to the point where the judge refused it.
        ByteBuffer refusedText;
        {
            // The enclosing block ends the compressed copy's lifetime before the inflated text is
            // lexed.
            const std::optional<std::string> compressed = readRegularFile(filePath);
            if (!compressed)
                throw LogError::invalidFile(filePath);
            inflated = inflateLog(
                *compressed, inflateLimit, &failure, [&](std::string_view text) { return judge.judge(text); },
                &refusedText);
        }
        if (!inflated && failure == InflateFailure::refused) {
            // A refusal before any header was seen is reported as a header error, using the bytes
            // seen so far and the count the judge skipped.
            if (!judge.sawHeader())
                throw Lexer::headerError(filePath, refusedText.view(), judge.skipped());
            // The whole text stops where the part inflated so far does:
            // reading that part fails with the same error and prints the same
            // lines.
            Lexer lexer(filePath);
            // The partial text is parsed only so that it fails with the same error the whole text
            // would give.
            const std::string_view text = lexer.adopt(std::move(refusedText));
            parseAdoptedText(lexer, text, redacted, withoutBuildSpecificInformation);
            throw LogError::invalidFile(filePath);  // not reached: the part cannot read
        }
        // The message names the limit actually used, which can be the lifted one.
        if (!inflated && failure == InflateFailure::tooLarge)
            throw TooLargeToRead(filePath, "it inflates to more than " + memory::sizeText(inflateLimit));
        if (!inflated)
            throw LogError::invalidFile(filePath);
        // A text whose stream ended before the inflater judged it.
        std::size_t skipped = 0;
        // Both an undecided start (nullopt) and a rejected one (false) are reported as a header
        // error.
        if (const std::optional<bool> accepted = Lexer::judgeStart(inflated->view(), skipped); !accepted || !*accepted)
            throw Lexer::headerError(filePath, inflated->view(), skipped);
        Lexer lexer(filePath);
        const std::string_view text = lexer.adopt(std::move(*inflated));
        return parseAdoptedText(lexer, text, redacted, withoutBuildSpecificInformation);
    } catch (const std::bad_alloc&) {
        memory::ranOutWhile("reading " + filePath);
    }
}

// Returns only the main section's start fields, with sub-sections and later fields left at their
// defaults. At most kStartBytes of the compressed file are read. Every failure returns null:
// unreadable file, inflate failure other than refusal, bad header, or a parse error. An allocation
// failure is not caught.
std::shared_ptr<IDEActivityLogSection> ActivityParser::readMainSectionStart(const std::string& filePath) {
    const std::optional<std::string> compressed = readRegularFileStart(filePath, kStartBytes);
    if (!compressed)
        return nullptr;
    // The text as it first comes out: the check refuses it there, and keeps it.
    InflateFailure failure = InflateFailure::invalid;
    ByteBuffer start;
    std::optional<ByteBuffer> whole = inflateLog(
        *compressed, maximumInflatedLogSize, &failure, [](std::string_view) { return std::optional<bool>(false); },
        &start);
    // When the stream ended before the judge ran, the whole inflated text is used instead.
    if (whole)
        start = std::move(*whole);
    else if (failure != InflateFailure::refused)
        return nullptr;
    std::size_t skipped = 0;
    // Proceeds only on a definite true; nullopt and false both give null.
    if (Lexer::judgeStart(start.view(), skipped) != std::optional<bool>(true))
        return nullptr;
    try {
        // Only whole tokens are cut: a run that the end of the text so far
        // cuts off stops the lexer, silently, and the fields it held are
        // missing.
        Lexer lexer(filePath);
        lexer.m_silent = true;
        lexer.start(lexer.adopt(std::move(start)), false, false);
        std::vector<Token> tokens;
        // Collects runs until at least kStartTokens tokens are held, the text ends, or a run does
        // not complete. A run cut off by the end of the partial text simply ends the loop.
        while (tokens.size() < kStartTokens && !lexer.atEnd() && lexer.scanRun(tokens) == Lexer::RunResult::made) {
        }
        const TokenList list(std::move(tokens), lexer.storage());
        TokenIterator it(list);
        // The version is validated as an Int8 and then discarded.
        readInt8(it.next());  // the log's version
        Token reference = readClassRef(it);
        // The mark is skipped without setting m_isCommandLineLog, unlike parseSection.
        if (reference.type() == TokenType::int_)  // a command-line log's mark
            reference = readClassRef(it);
        // Only the token type is checked here; any class name is accepted.
        classNameOf(reference, "IDEActivityLogSection");
        IDEActivityLogSection::Fields fields;
        readSectionStart(it, fields);
        return std::make_shared<IDEActivityLogSection>(std::move(fields), list.storage());
    } catch (const BrennickError&) {
        return nullptr;
    }
}

// Takes ownership of the text, then parses it exactly as parseLog does once inflating is done.
std::shared_ptr<IDEActivityLog> ActivityParser::parseLogText(std::string text, const std::string& filePath,
                                                             bool redacted, bool withoutBuildSpecificInformation) {
    Lexer lexer(filePath);
    const std::string_view view = lexer.adopt(std::move(text));
    return parseAdoptedText(lexer, view, redacted, withoutBuildSpecificInformation);
}

std::shared_ptr<IDEActivityLog> ActivityParser::parseAdoptedText(Lexer& lexer, std::string_view text, bool redacted,
                                                                 bool withoutBuildSpecificInformation) {
    // The parser reads tokens while the lexer cuts them, but the outcome is
    // that of lexing the whole text first: a lexer failure anywhere wins over
    // a parse failure, and a log with a lexer failure after its main section
    // fails too. So the rest of the text is always lexed, and the flag is put
    // back when the lexer fails.
    lexer.start(text, redacted, withoutBuildSpecificInformation);
    // The iterator shares the lexer's storage, so the parsed objects can keep that storage alive.
    TokenIterator it(lexer, lexer.storage());
    // Saved so that any lexer failure can restore the flag to its state before this parse.
    const bool flagBefore = m_isCommandLineLog;
    // Lexes the remaining text only to surface lexer errors. The chunk is cleared before each run
    // so memory stays bounded, and the tokens are not parsed.
    const auto drain = [&] {
        try {
            while (!lexer.atEnd()) {
                it.m_chunk.clear();
                if (lexer.scanRun(it.m_chunk) == Lexer::RunResult::stopped)
                    lexer.failAtStopReplaying();
            }
        } catch (...) {
            m_isCommandLineLog = flagBefore;
            throw;
        }
    };
    std::shared_ptr<IDEActivityLog> log;
    try {
        log = parseLogFrom(it);
    } catch (const BrennickError& error) {
        // A non-parse error, such as a lexer failure met while parsing, already takes priority. So
        // the flag is restored and the error rethrown without draining.
        if (error.kind() != BrennickError::Case::parseError) {
            m_isCommandLineLog = flagBefore;
            throw;
        }
        // If the rest of the text fails to lex, that error replaces the parse error. Otherwise the
        // parse error is rethrown.
        drain();
        throw;
    }
    // Draining also runs after a successful parse, so a lexer failure after the main section fails
    // the whole log.
    drain();
    return log;
}

// Reads a prepared token list directly. No draining happens, and the command-line flag is not
// restored on failure.
std::shared_ptr<IDEActivityLog> ActivityParser::parseLogTokens(const TokenList& tokens) {
    TokenIterator it(tokens);
    return parseLogFrom(it);
}

// Depth starts at zero for each log. The log is an Int8 version followed by exactly one section;
// tokens left after it are not checked here.
std::shared_ptr<IDEActivityLog> ActivityParser::parseLogFrom(TokenIterator& it) {
    m_depth = 0;
    const std::int8_t version = readInt8(it.next());
    auto mainSection = parseSection(it);
    return made(std::make_shared<IDEActivityLog>(IDEActivityLog::Fields{version, std::move(mainSection)}));
}

// A token that is not a class name (an int mark, a null, or a bare class reference) is returned as
// is, and callers check its type. A class name must be followed by a class reference, and that
// reference is what gets returned.
Token ActivityParser::readClassRef(TokenIterator& it) {
    const std::optional<Token> token = it.next();
    if (!token)
        fail("Unexpected EOF parsing ClassRef");
    if (token->type() != TokenType::className)
        return *token;
    const std::optional<Token> reference = it.next();
    if (!reference)
        fail("Unexpected EOF parsing ClassRef");
    if (reference->type() != TokenType::classNameRef)
        fail("Unexpected EOF parsing ClassRef: " + reference->debugDescription());
    return *reference;
}

// ---- Sections ---------------------------------------------------------------

std::shared_ptr<IDEActivityLogSection> ActivityParser::parseSection(TokenIterator& it) {
    // The guard stays live while the whole section, including its sub-sections, is read.
    Nesting nesting(*this, "IDEActivityLogSection");
    Token reference = readClassRef(it);
    // Once set, the flag stays set for the rest of this parse. It applies to every later section,
    // including enclosing ones whose trailing field has not been read yet.
    if (reference.type() == TokenType::int_) {
        m_isCommandLineLog = true;
        reference = readClassRef(it);
    }
    const std::string_view name = classNameOf(reference, "IDEActivityLogSection");
    // These four class names share the plain section layout.
    if (name == "IDEActivityLogSection" || name == "IDECommandLineBuildLog" ||
        name == "IDEActivityLogMajorGroupSection" || name == "IDEActivityLogCommandInvocationSection")
        return parsePlainSection(it);
    if (name == "IDEActivityLogUnitTestSection")
        return parseUnitTestSection(it);
    if (name == "DBGConsoleLog")
        return parseConsoleLogSection(it);
    unexpectedClassName("IDEActivityLogSection", name);
}

std::vector<std::shared_ptr<IDEActivityLogSection>> ActivityParser::parseSections(TokenIterator& it) {
    // A null list reads as no sub-sections.
    return readArray<IDEActivityLogSection>(it, "Unexpected EOF parsing array of IDEActivityLogSection",
                                            "Unexpected token parsing array of IDEActivityLogSection: ",
                                            [&] { return parseSection(it); });
}

IDEActivityLogSection::Fields ActivityParser::readSectionFields(TokenIterator& it) {
    // Fields are read in stream order, and any reordering here shifts every later field.
    // Sub-sections are read recursively between the start fields and the text.
    IDEActivityLogSection::Fields fields;
    readSectionStart(it, fields);
    fields.subSections = parseSections(it);
    fields.text = readString(it.next());
    fields.messages = parseMessages(it);
    fields.wasCancelled = readBool(it.next());
    fields.isQuiet = readBool(it.next());
    fields.wasFetchedFromCache = readBool(it.next());
    fields.subtitle = readString(it.next());
    fields.location = parseDocumentLocation(it);
    fields.commandDetailDesc = readString(it.next());
    fields.uniqueIdentifier = readString(it.next());
    fields.localizedResultString = readString(it.next());
    fields.xcbuildSignature = readString(it.next());
    // Tested only now: a section met among the sub-sections may have set it.
    fields.unknown = m_isCommandLineLog ? readInt64(it.next()) : 0;
    return fields;
}

std::shared_ptr<IDEActivityLogSection> ActivityParser::parsePlainSection(TokenIterator& it) {
    // The section is built with the iterator's storage, so the objects built for it can keep the
    // text storage alive.
    return made(std::make_shared<IDEActivityLogSection>(readSectionFields(it), it.storage()));
}

std::shared_ptr<IDEActivityLogUnitTestSection> ActivityParser::parseUnitTestSection(TokenIterator& it) {
    // Unit-test sections carry all the plain section fields first, then six strings.
    IDEActivityLogSection::Fields section = readSectionFields(it);
    IDEActivityLogUnitTestSection::Fields test;
    test.testsPassedString = readString(it.next());
    test.durationString = readString(it.next());
    test.summaryString = readString(it.next());
    test.suiteName = readString(it.next());
    test.testName = readString(it.next());
    test.performanceTestOutputString = readString(it.next());
    return made(std::make_shared<IDEActivityLogUnitTestSection>(std::move(section), test, it.storage()));
}

std::shared_ptr<DBGConsoleLog> ActivityParser::parseConsoleLogSection(TokenIterator& it) {
    // A console log section is the plain section fields followed by an array of console items.
    IDEActivityLogSection::Fields section = readSectionFields(it);
    DBGConsoleLog::Fields console{parseConsoleItems(it)};
    return made(std::make_shared<DBGConsoleLog>(std::move(section), std::move(console), it.storage()));
}

// ---- Messages ---------------------------------------------------------------

std::shared_ptr<IDEActivityLogMessage> ActivityParser::parseMessage(TokenIterator& it) {
    // Messages nest through subMessages, so each one takes a depth level just as sections do.
    Nesting nesting(*this, "IDEActivityLogMessage");
    const std::string_view name = classNameOf(readClassRef(it), "IDEActivityLogMessage");
    // These three class names share the plain message layout.
    if (name == "IDEActivityLogMessage" || name == "IDEClangDiagnosticActivityLogMessage" ||
        name == "IDEDiagnosticActivityLogMessage")
        return parsePlainMessage(it);
    if (name == "IDEActivityLogAnalyzerResultMessage")
        return parseAnalyzerResultMessage(it);
    if (name == "IDEActivityLogAnalyzerControlFlowStepMessage")
        return parseAnalyzerControlFlowStepMessage(it);
    if (name == "IDEActivityLogAnalyzerEventStepMessage")
        return parseAnalyzerEventStepMessage(it);
    unexpectedClassName("IDEActivityLogMessage", name);
}

std::vector<std::shared_ptr<IDEActivityLogMessage>> ActivityParser::parseMessages(TokenIterator& it) {
    return readArray<IDEActivityLogMessage>(it, "Parsing [IDEActivityLogMessage]",
                                            "Unexpected token parsing array of IDEActivityLogMessage ",
                                            [&] { return parseMessage(it); });
}

// Fields are read in stream order. The range end comes before the range start.
IDEActivityLogMessage::Fields ActivityParser::readMessageFields(TokenIterator& it) {
    IDEActivityLogMessage::Fields fields;
    fields.title = readString(it.next());
    fields.shortTitle = readString(it.next());
    // The emitted time is stored as an int token and converted, so a double token here fails.
    fields.timeEmitted = double(readInt(it.next()));
    fields.rangeEndInSectionText = readInt(it.next());
    fields.rangeStartInSectionText = readInt(it.next());
    fields.subMessages = parseMessages(it);
    fields.severity = readInt64(it.next());
    fields.type = readString(it.next());
    fields.location = parseDocumentLocation(it);
    fields.categoryIdent = readString(it.next());
    fields.secondaryLocations = parseDocumentLocations(it);
    fields.additionalDescription = readString(it.next());
    return fields;
}

std::shared_ptr<IDEActivityLogMessage> ActivityParser::parsePlainMessage(TokenIterator& it) {
    return made(std::make_shared<IDEActivityLogMessage>(readMessageFields(it), it.storage()));
}

std::shared_ptr<IDEActivityLogAnalyzerResultMessage> ActivityParser::parseAnalyzerResultMessage(TokenIterator& it) {
    // The analyzer result fields follow the common message fields.
    IDEActivityLogMessage::Fields message = readMessageFields(it);
    IDEActivityLogAnalyzerResultMessage::Fields result;
    result.resultType = readString(it.next());
    result.keyEventIndex = readInt(it.next());
    return made(std::make_shared<IDEActivityLogAnalyzerResultMessage>(std::move(message), result, it.storage()));
}

std::shared_ptr<IDEActivityLogAnalyzerEventStepMessage> ActivityParser::parseAnalyzerEventStepMessage(
    TokenIterator& it) {
    // The step's parent index, description and call depth follow the common message fields.
    IDEActivityLogMessage::Fields message = readMessageFields(it);
    IDEActivityLogAnalyzerEventStepMessage::Fields step;
    step.parentIndex = readInt(it.next());
    step.description = readString(it.next());
    step.callDepth = readInt(it.next());
    return made(std::make_shared<IDEActivityLogAnalyzerEventStepMessage>(std::move(message), step, it.storage()));
}

std::shared_ptr<IDEActivityLogAnalyzerControlFlowStepMessage> ActivityParser::parseAnalyzerControlFlowStepMessage(
    TokenIterator& it) {
    // The step's parent index, end location and edges follow the common message fields.
    IDEActivityLogMessage::Fields message = readMessageFields(it);
    IDEActivityLogAnalyzerControlFlowStepMessage::Fields step;
    step.parentIndex = readInt(it.next());
    step.endLocation = parseDocumentLocation(it);
    step.edges = parseControlFlowStepEdges(it);
    return made(std::make_shared<IDEActivityLogAnalyzerControlFlowStepMessage>(std::move(message), std::move(step),
                                                                               it.storage()));
}

std::shared_ptr<IDEActivityLogAnalyzerControlFlowStepEdge> ActivityParser::parseControlFlowStepEdge(
    TokenIterator& it) {
    // The class name must match exactly; the edge takes no nesting level.
    requireClassName(readClassRef(it), "IDEActivityLogAnalyzerControlFlowStepEdge");
    return parseControlFlowStepEdgeFields(it);
}

std::shared_ptr<IDEActivityLogAnalyzerControlFlowStepEdge> ActivityParser::parseControlFlowStepEdgeFields(
    TokenIterator& it) {
    IDEActivityLogAnalyzerControlFlowStepEdge::Fields fields;
    // An edge is two document locations, start then end, each of which may be null.
    fields.startLocation = parseDocumentLocation(it);
    fields.endLocation = parseDocumentLocation(it);
    return made(std::make_shared<IDEActivityLogAnalyzerControlFlowStepEdge>(std::move(fields)));
}

std::vector<std::shared_ptr<IDEActivityLogAnalyzerControlFlowStepEdge>> ActivityParser::parseControlFlowStepEdges(
    TokenIterator& it) {
    return readArray<IDEActivityLogAnalyzerControlFlowStepEdge>(
        it, "Unexpected EOF parsing array of IDEActivityLogAnalyzerControlFlowStepEdge",
        "Unexpected token parsing array of IDEActivityLogAnalyzerControlFlowStepEdge: ",
        [&] { return parseControlFlowStepEdge(it); });
}

// ---- Document locations -------------------------------------------------

std::shared_ptr<DVTDocumentLocation> ActivityParser::parseDocumentLocation(TokenIterator& it) {
    // A null reference yields a location object with default fields rather than a null pointer. A
    // location array therefore never loses entries.
    const Token reference = readClassRef(it);
    if (reference.type() == TokenType::null)
        return made(std::make_shared<DVTDocumentLocation>(DVTDocumentLocation::Fields{}));
    const std::string_view name = classNameOf(reference, "DocumentLocation");
    if (name == "DVTTextDocumentLocation")
        return parseTextDocumentLocation(it);
    // These three class names share the plain two-field layout.
    if (name == "DVTDocumentLocation" || name == "Xcode3ProjectDocumentLocation" || name == "IDELogDocumentLocation")
        return parsePlainDocumentLocation(it);
    if (name == "IBDocumentMemberLocation")
        return parseIBDocumentMemberLocation(it);
    if (name == "DVTMemberDocumentLocation")
        return parseMemberDocumentLocation(it);
    unexpectedClassName("DocumentLocation", name);
}

std::vector<std::shared_ptr<DVTDocumentLocation>> ActivityParser::parseDocumentLocations(TokenIterator& it) {
    return readArray<DVTDocumentLocation>(it, "Unexpected EOF parsing [DocumentLocation]",
                                          "Unexpected token parsing array of DocumentLocation ",
                                          [&] { return parseDocumentLocation(it); });
}

// Every location subtype begins with these two fields, URL then timestamp.
DVTDocumentLocation::Fields ActivityParser::readLocationFields(TokenIterator& it) {
    DVTDocumentLocation::Fields fields;
    fields.documentURLString = readString(it.next());
    fields.timestamp = readDouble(it.next());
    return fields;
}

std::shared_ptr<DVTDocumentLocation> ActivityParser::parsePlainDocumentLocation(TokenIterator& it) {
    return made(std::make_shared<DVTDocumentLocation>(readLocationFields(it), it.storage()));
}

std::shared_ptr<DVTTextDocumentLocation> ActivityParser::parseTextDocumentLocation(TokenIterator& it) {
    // Seven ints follow the common fields. As with messages, the character range end comes before
    // its start.
    const DVTDocumentLocation::Fields location = readLocationFields(it);
    DVTTextDocumentLocation::Fields text;
    text.startingLineNumber = readInt(it.next());
    text.startingColumnNumber = readInt(it.next());
    text.endingLineNumber = readInt(it.next());
    text.endingColumnNumber = readInt(it.next());
    text.characterRangeEnd = readInt(it.next());
    text.characterRangeStart = readInt(it.next());
    text.locationEncoding = readInt(it.next());
    return made(std::make_shared<DVTTextDocumentLocation>(location, text, it.storage()));
}

std::shared_ptr<DVTMemberDocumentLocation> ActivityParser::parseMemberDocumentLocation(TokenIterator& it) {
    const DVTDocumentLocation::Fields location = readLocationFields(it);
    DVTMemberDocumentLocation::Fields member;
    // The member string follows the common fields.
    member.member = readString(it.next());
    return made(std::make_shared<DVTMemberDocumentLocation>(location, member, it.storage()));
}

std::shared_ptr<IBDocumentMemberLocation> ActivityParser::parseIBDocumentMemberLocation(TokenIterator& it) {
    // The member ID follows the common fields, and then a search location that must be null.
    const DVTDocumentLocation::Fields location = readLocationFields(it);
    IBDocumentMemberLocation::Fields member;
    member.memberIdentifier = parseIBMemberID(it);
    member.attributeSearchLocation = parseIBAttributeSearchLocation(it);
    return made(std::make_shared<IBDocumentMemberLocation>(location, std::move(member), it.storage()));
}

std::shared_ptr<IBMemberID> ActivityParser::parseIBMemberID(TokenIterator& it) {
    // The class name must match exactly; the member ID is a single string.
    requireClassName(readClassRef(it), "IBMemberID");
    IBMemberID::Fields fields;
    fields.memberIdentifier = readString(it.next());
    return made(std::make_shared<IBMemberID>(fields, it.storage()));
}

std::shared_ptr<IBAttributeSearchLocation> ActivityParser::parseIBAttributeSearchLocation(TokenIterator& it) {
    // Only a null token is accepted here, so this always returns null.
    const std::optional<Token> token = it.next();
    if (!token)
        fail("Unexpected EOF parsing IBAttributeSearchLocation");
    if (token->type() != TokenType::null)
        fail("Unexpected Token parsing IBAttributeSearchLocation: " + token->debugDescription());
    return nullptr;
}

// ---- Console items ----------------------------------------------------------

std::shared_ptr<IDEConsoleItem> ActivityParser::parseConsoleItem(TokenIterator& it) {
    // A null entry yields null, which readArray drops from the item list.
    const Token reference = readClassRef(it);
    if (reference.type() == TokenType::null)
        return nullptr;
    requireClassName(reference, "IDEConsoleItem");
    IDEConsoleItem::Fields fields;
    // The item reads, in order, an adaptor type, the content, a kind and a timestamp.
    fields.adaptorType = readInt(it.next());
    fields.content = readString(it.next());
    fields.kind = readInt(it.next());
    fields.timestamp = readDouble(it.next());
    return made(std::make_shared<IDEConsoleItem>(fields, it.storage()));
}

std::vector<std::shared_ptr<IDEConsoleItem>> ActivityParser::parseConsoleItems(TokenIterator& it) {
    // A null list reads as no items.
    return readArray<IDEConsoleItem>(it, "Unexpected EOF parsing array of IDEConsoleItem",
                                     "Unexpected token parsing array of IDEConsoleItem: ",
                                     [&] { return parseConsoleItem(it); });
}

}  // namespace lorvane::activitylog
