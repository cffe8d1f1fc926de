#pragma once

#include "activitylog/IDEActivityLog.h"
#include "activitylog/LogErrors.h"
#include "activitylog/Token.h"
#include "platform/MemoryLimit.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lorvane::activitylog {

class Lexer;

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

    // The most bytes parseLog inflates a log to where no memory limit is held
    // (maximumInflatedLogSize unless set lower, as tests do); under a limit,
    // the limit bounds the text.
    std::size_t inflateLimit() const { return m_inflateLimit; }
    void setInflateLimit(std::size_t limit) { m_inflateLimit = limit; }

    // Reads, inflates, tokenizes and parses the log file at filePath (a
    // file-system path). LogError::invalidFile when the file cannot be read or
    // inflated, TooLargeToRead when it inflates to more than inflateLimit
    // bytes. Each object read is a point where the work grows: a memory limit
    // held there stops it (memory::LimitExceeded), and memory that runs out
    // while reading the file is memory::OutOfMemory, which names it.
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
    // The main section of the log at filePath as far as the first bytes of
    // the file tell, read without the rest (for what must be known before
    // the whole log is read): its type, domain, title, signature and times,
    // with no sub-sections, messages or later fields. Null when those bytes
    // don't hold as much (a file that can't be read or inflated, no log, or
    // a title that runs past them): reading the whole log says why. Prints
    // nothing and changes no state of the parser.
    std::shared_ptr<IDEActivityLogSection> readMainSectionStart(const std::string& filePath);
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

    // An object of the tree, made: the work has grown by it.
    template <class T>
    static std::shared_ptr<T> made(std::shared_ptr<T> object) {
        memory::checkHeap();
        return object;
    }

    bool m_isCommandLineLog = false;
    std::size_t m_inflateLimit;
    int m_depth = 0;
};

}  // namespace lorvane::activitylog
