#pragma once

#include "activitylog/IDEActivityLog.h"
#include "activitylog/LogErrors.h"
#include "activitylog/Token.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lorvane::activitylog {

class Lexer;

// The most memory that reading one log may take, as the parser counts it: the
// inflated text, the values that reading rewrote and the log's objects; the
// build steps made from the log count on with the texts their issues carry.
// A log that needs more is refused as soon as the count passes it. A report
// made from a log, built whole in memory, takes up to about nine times as
// much again; this figure keeps a whole run of the command-line tool under
// 4 GB.
inline constexpr std::size_t maximumLogMemory = std::size_t(384) << 20;

// LogError::invalidFile for a log that needs more than limit bytes of memory
// for what (as "reading it"); an empty path names it "The log".
LogError tooLargeForMemory(const std::string& filePath, const std::string& what, std::size_t limit);

// The reading position in a token list: every reader of one parse takes
// tokens from it, front to back, and never goes back.
class TokenIterator {
public:
    explicit TokenIterator(const TokenList& tokens);

    // The next token, or none at the end.
    std::optional<Token> next() {
        if (m_current == m_end && !refill())
            return std::nullopt;
        return *m_current++;
    }
    // What keeps the tokens' texts alive; objects made from them hold it too.
    const TextStorage& storage() const { return m_storage; }

private:
    friend class ActivityParser;
    // Tokens cut by a lexer as they are asked for, a chunk at a time.
    TokenIterator(Lexer& lexer, TextStorage storage);
    bool refill();

    const Token* m_current = nullptr;
    const Token* m_end = nullptr;
    TextStorage m_storage;
    Lexer* m_lexer = nullptr;
    std::vector<Token> m_chunk;
};

// Turns an Xcode activity log into its IDEActivityLog object tree.
//
// A parse changes isCommandLineLog, so one parser serves one parse at a time;
// make a new parser for each log. Every operation is synchronous. Failures
// throw LogError (reading the file) or BrennickError (the SLF text); the first
// failure ends the parse and no partial tree is returned.
class ActivityParser {
public:
    ActivityParser();

    // Set once a section's class reference comes after an int, as in logs of
    // command-line builds; from then on every section reads a trailing number.
    bool isCommandLineLog() const { return m_isCommandLineLog; }
    void setIsCommandLineLog(bool value) { m_isCommandLineLog = value; }

    // The most bytes parseLog inflates a log to (maximumInflatedLogSize unless
    // set lower, as tests do).
    std::size_t inflateLimit() const { return m_inflateLimit; }
    void setInflateLimit(std::size_t limit) { m_inflateLimit = limit; }

    // The most memory a parse may take as it counts it (maximumLogMemory
    // unless set lower, as tests do), and what the last parse took at most.
    std::size_t memoryLimit() const { return m_memoryLimit; }
    void setMemoryLimit(std::size_t limit) { m_memoryLimit = limit; }
    std::size_t memoryUsed() const { return m_memoryPeak; }

    // Reads, inflates, tokenizes and parses the log file at filePath (a
    // file-system path). LogError::invalidFile when the file cannot be read or
    // inflated, when it inflates to more than inflateLimit bytes (the error
    // names the limit), when reading it needs more than memoryLimit (the
    // error names that), and when memory runs out while reading it.
    //
    // The text is judged as it is inflated: a text whose tokens stop is
    // refused where they stop, at the cost of the text before that point.
    //
    // The tree's texts point into the inflated text, which the tree keeps
    // alive; tokens are consumed as they are cut, never all kept at once.
    std::shared_ptr<IDEActivityLog> parseLog(const std::string& filePath, bool redacted,
                                             bool withoutBuildSpecificInformation);
    // The same from the inflated text of a log; filePath only names it in errors.
    std::shared_ptr<IDEActivityLog> parseLogText(std::string text, const std::string& filePath, bool redacted,
                                                 bool withoutBuildSpecificInformation);
    // The log from a list of tokens.
    std::shared_ptr<IDEActivityLog> parseLogTokens(const TokenList& tokens);

    // Readers of one object each; the class reference is already taken where noted.
    std::shared_ptr<DVTTextDocumentLocation> parseTextDocumentLocation(TokenIterator& it);  // reference taken
    std::shared_ptr<DVTDocumentLocation> parsePlainDocumentLocation(TokenIterator& it);     // reference taken
    std::shared_ptr<IDEActivityLogMessage> parsePlainMessage(TokenIterator& it);            // reference taken
    std::shared_ptr<IDEActivityLogSection> parsePlainSection(TokenIterator& it);            // reference taken
    std::shared_ptr<IDEActivityLogUnitTestSection> parseUnitTestSection(TokenIterator& it);  // reference taken
    std::shared_ptr<DBGConsoleLog> parseConsoleLogSection(TokenIterator& it);                // reference taken
    std::shared_ptr<IDEActivityLogAnalyzerResultMessage> parseAnalyzerResultMessage(TokenIterator& it);
    std::shared_ptr<IDEActivityLogAnalyzerEventStepMessage> parseAnalyzerEventStepMessage(TokenIterator& it);
    std::shared_ptr<IDEActivityLogAnalyzerControlFlowStepMessage> parseAnalyzerControlFlowStepMessage(
        TokenIterator& it);
    // The edge's two locations, with no class reference before them.
    std::shared_ptr<IDEActivityLogAnalyzerControlFlowStepEdge> parseControlFlowStepEdgeFields(TokenIterator& it);
    std::vector<std::shared_ptr<IDEActivityLogMessage>> parseMessages(TokenIterator& it);
    // A class reference or null, then the class's fields.
    std::shared_ptr<DVTDocumentLocation> parseDocumentLocation(TokenIterator& it);
    std::shared_ptr<IDEActivityLogMessage> parseMessage(TokenIterator& it);
    std::shared_ptr<IDEActivityLogSection> parseSection(TokenIterator& it);
    std::vector<std::shared_ptr<IDEActivityLogSection>> parseSections(TokenIterator& it);

    // Sections and messages nest no deeper than this; a deeper log is refused
    // rather than allowed to exhaust the stack.
    static constexpr int maxNestingDepth = 256;

private:
    std::shared_ptr<IDEActivityLog> parseLogFrom(TokenIterator& it);
    std::shared_ptr<IDEActivityLog> parseAdoptedText(Lexer& lexer, std::string_view text, bool redacted,
                                                     bool withoutBuildSpecificInformation);

    Token readClassRef(TokenIterator& it);
    IDEActivityLogSection::Fields readSectionFields(TokenIterator& it);
    IDEActivityLogMessage::Fields readMessageFields(TokenIterator& it);
    DVTDocumentLocation::Fields readLocationFields(TokenIterator& it);
    std::shared_ptr<IBMemberID> parseIBMemberID(TokenIterator& it);
    std::shared_ptr<IBAttributeSearchLocation> parseIBAttributeSearchLocation(TokenIterator& it);
    std::shared_ptr<IBDocumentMemberLocation> parseIBDocumentMemberLocation(TokenIterator& it);
    std::shared_ptr<DVTMemberDocumentLocation> parseMemberDocumentLocation(TokenIterator& it);
    std::vector<std::shared_ptr<DVTDocumentLocation>> parseDocumentLocations(TokenIterator& it);
    std::shared_ptr<IDEActivityLogAnalyzerControlFlowStepEdge> parseControlFlowStepEdge(TokenIterator& it);
    std::vector<std::shared_ptr<IDEActivityLogAnalyzerControlFlowStepEdge>> parseControlFlowStepEdges(
        TokenIterator& it);
    std::shared_ptr<IDEConsoleItem> parseConsoleItem(TokenIterator& it);
    std::vector<std::shared_ptr<IDEConsoleItem>> parseConsoleItems(TokenIterator& it);

    class Nesting;

    // Counts an object of the tree against the memory limit.
    template <class T>
    std::shared_ptr<T> counted(std::shared_ptr<T> object) {
        m_objectBytes += sizeof(T) + kObjectOverhead;
        checkMemory();
        return object;
    }
    void checkMemory();
    void startCounting(std::string filePath, std::size_t textBytes);
    [[noreturn]] void refuseForMemory() const;

    // An object's share of the allocator's and the reference count's
    // bookkeeping, and of the list that holds it.
    static constexpr std::size_t kObjectOverhead = 64;

    bool m_isCommandLineLog = false;
    std::size_t m_inflateLimit;
    std::size_t m_memoryLimit;
    std::string m_filePath;
    std::size_t m_textBytes = 0;
    std::size_t m_objectBytes = 0;
    std::size_t m_memoryPeak = 0;
    const Lexer* m_lexer = nullptr;
    int m_depth = 0;
};

}  // namespace lorvane::activitylog
