#pragma once

#include "activitylog/LogErrors.h"
#include "activitylog/LogRedactor.h"
#include "activitylog/TextArena.h"
#include "activitylog/Token.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane::activitylog {

class ActivityParser;
class TokenIterator;

// Cuts the SLF text of one activity log into tokens. It keeps the log's
// class-name table and applies the redaction to string values when asked.
// One lexer serves one log: its class-name table and its redactor's user
// folder carry over into any later call.
//
// Failure lines ("error parsing int" and the like) and the tokens read before
// a stop go to standardOutput().
class Lexer {
public:
    explicit Lexer(std::string filePath);
    ~Lexer();
    Lexer(const Lexer&) = delete;
    Lexer& operator=(const Lexer&) = delete;

    const std::string& filePath() const { return m_filePath; }
    // Views into the lexer's storage, valid while the lexer or a token list it made lives.
    const std::vector<std::string_view>& classNames() const { return m_classNames; }
    LogRedactor& redactor() { return *m_redactor; }

    // The tokens of the whole text in text order. Throws
    // BrennickError::invalidLogHeader when the text does not begin with "SLF"
    // and BrennickError::invalidLine where it cannot go on.
    TokenList tokenize(std::string text, bool redacted, bool withoutBuildSpecificInformation);

    // The storage that holds the texts handed to the lexer and the values it rewrote.
    TextStorage storage() const { return m_arena; }

    // Judges a log's text by its start, as it comes: true when it begins with
    // the header, false when it cannot, none while the start seen so far
    // (whitespace, or too little after it) cannot tell. skipped is where the
    // whitespace of an earlier, shorter start of the same text ended; it moves on.
    static std::optional<bool> judgeStart(std::string_view start, std::size_t& skipped);
    // BrennickError::invalidLogHeader for a text that does not begin with the
    // header, quoting (escaped and cut) what stands from skipped on in its place.
    static BrennickError headerError(const std::string& filePath, std::string_view text, std::size_t skipped);

    class TokenJudge;
    // Judges a whole text the way a TokenJudge judges it piece by piece.
    static std::optional<bool> judgeTokens(std::string_view text);

private:
    friend class ActivityParser;
    friend class TokenIterator;
    // waiting: only in a TokenJudge's lexer, when the run goes on past the
    // end of the text so far.
    enum class RunResult { made, stopped, waiting };

    // Scanning a text a run at a time (what tokenize does in one go), for a
    // reader that consumes tokens as they are cut. The text must live in the
    // lexer's storage.
    std::string_view adopt(ByteBuffer text) { return m_arena->adopt(std::move(text)); }
    std::string_view adopt(std::string text) { return m_arena->adopt(std::move(text)); }
    void start(std::string_view text, bool redacted, bool withoutBuildSpecificInformation);
    // Begins the next run at pos.
    void startRunAt(std::size_t pos);
    bool atEnd() const;
    // Appends the tokens of the next delimiter run, or of the next part of a
    // long one (at most kRunTokens tokens at a time, so that a run of a
    // million delimiters does not make a million tokens at once); stopped
    // when the run made none.
    //
    // A run is read in steps: the pieces of its prefix, its delimiters, its
    // tokens. In a TokenJudge's lexer each step stops where the text so far
    // ends inside it and goes on from there once more has come.
    RunResult scanRun(std::vector<Token>& out);
    static constexpr std::size_t kRunTokens = 4096;
    // Prints the tokens read before the stop by reading the text again
    // silently, then throws BrennickError::invalidLine.
    [[noreturn]] void failAtStopReplaying();
    // Prints the tokens given, then throws BrennickError::invalidLine.
    [[noreturn]] void failAtStop(const std::vector<Token>& tokensSoFar);

    // A run's prefix read as the numbers that its delimiters take, once for
    // all of them: a run of a million delimiters after a long prefix reads
    // the prefix once, not a million times.
    struct PrefixValue {
        std::optional<std::uint64_t> decimal;
        std::optional<std::uint64_t> hexadecimal;
        std::optional<std::int64_t> signedDecimal() const;
    };

    static std::size_t skipWhitespace(std::string_view text, std::size_t pos);
    // Whether the text so far may go on at pos with what changes the run
    // being read: pos is its end, or a character there may be cut by it.
    bool mayGoOnAt(std::size_t pos);
    bool scanPrefix();
    RunResult scanDelimiters();
    RunResult makeRunTokens(std::vector<Token>& out);
    std::string_view prefixText() const;
    bool makeToken(char delimiter, const PrefixValue& prefix, std::vector<Token>& out);
    std::optional<std::string_view> readStringValue(const PrefixValue& prefix);
    std::string_view finishStringValue(std::string_view raw);
    void printFailure(std::string_view line) const;

    std::string m_filePath;
    std::vector<std::string_view> m_classNames;
    std::unique_ptr<LogRedactor> m_redactor;
    std::shared_ptr<TextArena> m_arena;

    std::string_view m_text;
    // Where the last run read ends (the sample of a stop begins there), or
    // within a run being read, where its prefix or its values have got to.
    std::size_t m_pos = 0;
    bool m_redacted = false;
    bool m_withoutBuildSpecificInformation = false;
    bool m_silent = false;
    // Set in a TokenJudge's lexer when a string or class name runs past the
    // end of the text so far, which it needs to reach m_endNeeded.
    bool m_ranPastEnd = false;
    std::uint64_t m_endNeeded = 0;
    // Set in a TokenJudge's lexer, which only counts the class names and
    // keeps no value: its text moves as it grows.
    bool m_judging = false;
    std::size_t m_judgedClassNames = 0;
    // The run being read: its step, where the scan of its prefix or its
    // delimiters goes on, its prefix (the text from m_prefixBegin to
    // m_prefixEnd, or its pieces joined in m_prefixPieces when blanks split
    // it), and its delimiters from m_runNext to m_runEnd still to make tokens.
    enum class RunStep { prefix, delimiters, tokens };
    RunStep m_step = RunStep::prefix;
    std::size_t m_scan = 0;
    std::size_t m_prefixBegin = 0;
    std::size_t m_prefixEnd = 0;
    bool m_prefixJoined = false;
    PrefixValue m_prefixValue;
    bool m_runMade = false;
    std::size_t m_runNext = 0;
    std::size_t m_runEnd = 0;
    std::size_t m_startClassNames = 0;
    std::optional<std::string> m_startUserDir;
    std::string m_prefixPieces;
    // The bytes of the text that scanning has looked at, each time it looked.
    std::uint64_t m_examined = 0;
};

// Judges the tokens of a log's text as it comes, a piece at a time, to its
// end: whether the text stops being a log at a place that no further text
// could change, so that the whole text stops there too, with the same error
// and the same lines printed. A run of tokens that the end of the text so far
// cuts off (a long string, a long run of delimiters or blanks, say) is read
// on from where it was cut once more text has come, so that each part of
// the text is read once. It keeps no token and no value: its memory stays
// small whatever the text.
class Lexer::TokenJudge {
public:
    TokenJudge();

    // textSoFar is all of the text that has come; each call's begins with the
    // last one's, though it may have moved in memory. False when the text
    // lacks the header or its tokens stop for good; none while neither shows.
    std::optional<bool> judge(std::string_view textSoFar);
    // Whether the text began with the header; where the whitespace before
    // the header ends, for headerError.
    bool sawHeader() const { return m_begun; }
    std::size_t skipped() const { return m_skipped; }
    // The bytes of the texts given that the judge has looked at past the
    // header, counted each time it looked: its work, which grows with the
    // text and not with how it comes in pieces.
    std::uint64_t bytesExamined() const { return m_lexer.m_examined; }

private:
    Lexer m_lexer;
    std::size_t m_skipped = 0;
    bool m_begun = false;
    // Set once the tokens have stopped where no further text changes it.
    bool m_stopped = false;
    // The text's size below which there is nothing to read on: a string cut
    // off needs all of itself, a stop the characters that its error quotes.
    std::uint64_t m_retryAt = 0;
    std::vector<Token> m_run;
};

}  // namespace lorvane::activitylog
