#include "activitylog/Lexer.h"

#include "activitylog/LogErrors.h"
#include "activitylog/QuotedText.h"
#include "platform/MemoryLimit.h"
#include "platform/StandardOutput.h"
#include "platform/Text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <ostream>

namespace lorvane::activitylog {

namespace {

enum CharClass : unsigned char { other = 0, prefixChar = 1, delimiterChar = 2, asciiSpace = 4, nonAscii = 8 };

constexpr std::array<unsigned char, 256> makeClasses() {
    std::array<unsigned char, 256> classes{};
    for (char c : std::string_view("abcdef0123456789"))
        classes[static_cast<unsigned char>(c)] = prefixChar;
    for (char c : tokenTypeDelimiterCharacters)
        classes[static_cast<unsigned char>(c)] = delimiterChar;
    for (char c : std::string_view(" \t\n\v\f\r"))
        classes[static_cast<unsigned char>(c)] = asciiSpace;
    for (int c = 0x80; c < 0x100; ++c)
        classes[c] = nonAscii;
    return classes;
}

constexpr std::array<unsigned char, 256> kClasses = makeClasses();

inline unsigned char classOf(char c) { return kClasses[static_cast<unsigned char>(c)]; }

// The header, compared without regard to letter case.
constexpr std::string_view kHeader = "slf";

bool isHeaderAt(std::string_view text, std::size_t pos) {
    for (std::size_t i = 0; i < kHeader.size(); ++i)
        if (char(text[pos + i] | 0x20) != kHeader[i])
            return false;
    return true;
}

std::string sampleAt(std::string_view text, std::size_t pos);

std::optional<std::uint64_t> parseUnsignedDecimal(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const std::uint64_t digit = std::uint64_t(c - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<std::uint64_t> parseHexadecimal(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    const std::size_t firstSignificant = text.find_first_not_of('0');
    if (firstSignificant == std::string_view::npos)
        return 0;
    text.remove_prefix(firstSignificant);
    if (text.size() > 16)
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text)  // only prefix characters reach here: 0-9 and a-f
        value = (value << 4) | std::uint64_t(c <= '9' ? c - '0' : c - 'a' + 10);
    return value;
}

}  // namespace

Lexer::Lexer(std::string filePath)
    : m_filePath(std::move(filePath)), m_redactor(std::make_unique<LexRedactor>()),
      m_arena(std::make_shared<TextArena>()) {}

Lexer::~Lexer() = default;

TokenList Lexer::tokenize(std::string text, bool redacted, bool withoutBuildSpecificInformation) {
    start(adopt(std::move(text)), redacted, withoutBuildSpecificInformation);
    std::vector<Token> tokens;
    while (!atEnd())
        if (scanRun(tokens) == RunResult::stopped)
            failAtStop(tokens);
    return TokenList(std::move(tokens), m_arena);
}

void Lexer::start(std::string_view text, bool redacted, bool withoutBuildSpecificInformation) {
    m_text = text;
    m_pos = 0;
    m_redacted = redacted;
    m_withoutBuildSpecificInformation = withoutBuildSpecificInformation;
    m_startClassNames = m_classNames.size();
    m_startUserDir = m_redactor->userDirToRedact();
    const std::size_t header = skipWhitespace(text, 0);
    if (text.size() - header < kHeader.size() || !isHeaderAt(text, header))
        throw BrennickError::invalidLogHeader(m_filePath);
    startRunAt(header + kHeader.size());
}

void Lexer::startRunAt(std::size_t pos) {
    m_pos = m_scan = pos;
    m_step = RunStep::prefix;
    m_prefixBegin = m_prefixEnd = 0;
    m_prefixJoined = false;
    m_prefixPieces.clear();
}

std::optional<bool> Lexer::judgeStart(std::string_view start, std::size_t& skipped) {
    skipped = skipWhitespace(start, skipped);
    // A whitespace character cut off at the end is at most three bytes long,
    // as many as the header.
    if (start.size() - skipped < kHeader.size())
        return std::nullopt;
    return isHeaderAt(start, skipped);
}

std::optional<bool> Lexer::judgeTokens(std::string_view text) { return TokenJudge().judge(text); }

Lexer::TokenJudge::TokenJudge() : m_lexer({}) {
    m_lexer.m_silent = true;
    m_lexer.m_judging = true;
}

std::optional<bool> Lexer::TokenJudge::judge(std::string_view text) {
    if (!m_begun) {
        if (const std::optional<bool> begins = judgeStart(text, m_skipped); !begins || !*begins)
            return begins;
        m_begun = true;
        m_lexer.startRunAt(m_skipped + kHeader.size());
    }
    if (text.size() < m_retryAt)
        return std::nullopt;
    Lexer& lexer = m_lexer;
    lexer.m_text = text;
    while (!m_stopped) {
        m_run.clear();
        const RunResult result = lexer.scanRun(m_run);
        if (result == RunResult::waiting) {
            // Read on from here once more has come; a string cut off, once
            // it can have come whole.
            m_retryAt = lexer.m_ranPastEnd ? lexer.m_endNeeded : 0;
            lexer.m_ranPastEnd = false;
            return std::nullopt;
        }
        m_stopped = result == RunResult::stopped;
    }
    // A stop decides once the 21 characters that its error quotes are whole
    // (a character is at most four bytes long); the character it stopped at
    // is whole already, as a prefix waits for one that the end may cut.
    constexpr std::size_t sampleBytes = 21 * 4;
    if (text.size() - lexer.m_pos >= sampleBytes)
        return false;
    m_retryAt = lexer.m_pos + sampleBytes;
    return std::nullopt;
}

BrennickError Lexer::headerError(const std::string& filePath, std::string_view text, std::size_t skipped) {
    const std::string found = sampleAt(text, std::min(skipped, text.size()));
    if (found.empty())
        return BrennickError::invalidLogHeader(filePath);
    return BrennickError::invalidLogHeader(filePath + " (it begins with " + quotedText(found) + ")");
}

std::size_t Lexer::skipWhitespace(std::string_view text, std::size_t pos) {
    while (pos < text.size()) {
        const unsigned char cls = classOf(text[pos]);
        if (cls == asciiSpace) {
            ++pos;
        } else if (cls == nonAscii) {
            const std::size_t length = whitespaceLengthAt(text, pos);
            if (length == 0)
                break;
            pos += length;
        } else {
            break;
        }
    }
    return pos;
}

bool Lexer::atEnd() const { return m_step == RunStep::prefix && skipWhitespace(m_text, m_scan) == m_text.size(); }

bool Lexer::mayGoOnAt(std::size_t pos) {
    // A character cut by the end of the text may be whitespace or not.
    constexpr std::size_t characterBytes = 4;
    ++m_examined;
    return pos == m_text.size() || (classOf(m_text[pos]) == nonAscii && m_text.size() - pos < characterBytes);
}

std::optional<std::int64_t> Lexer::PrefixValue::signedDecimal() const {
    if (!decimal || *decimal > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
    return std::int64_t(*decimal);
}

Lexer::RunResult Lexer::scanRun(std::vector<Token>& out) {
    if (m_step == RunStep::prefix && !scanPrefix())
        return RunResult::waiting;
    if (m_step == RunStep::delimiters) {
        if (const RunResult found = scanDelimiters(); found != RunResult::made)
            return found;
    }
    return makeRunTokens(out);
}

// Reads the pieces of the prefix from m_scan up to what follows them; false
// when the text so far ends among them (only in a judge's lexer). Pieces
// split by whitespace join: 1, a blank, 2 read as 12.
bool Lexer::scanPrefix() {
    for (;;) {
        const std::size_t start = skipWhitespace(m_text, m_scan);
        m_examined += start - m_scan + 1;
        if (m_judging && mayGoOnAt(start)) {
            m_scan = start;
            return false;
        }
        std::size_t end = start;
        while (end < m_text.size() && classOf(m_text[end]) == prefixChar)
            ++end;
        m_examined += end - start;
        if (end == start) {
            // The run's delimiters begin here, if any; a stop leaves the
            // position after the last piece.
            m_scan = start;
            break;
        }
        if (!m_prefixJoined && m_prefixBegin == m_prefixEnd) {
            m_prefixBegin = start;
        } else if (m_prefixJoined || start != m_prefixEnd) {
            // A piece after blanks; one that goes on where the text so far
            // ended is the same piece.
            if (!m_prefixJoined) {
                m_prefixPieces.assign(prefixText());
                m_prefixJoined = true;
                m_examined += m_prefixPieces.size();
            }
            m_prefixPieces.append(m_text.substr(start, end - start));
            m_examined += end - start;
        }
        m_prefixEnd = end;
        m_pos = m_scan = end;
    }
    m_step = RunStep::delimiters;
    m_runNext = m_scan;
    return true;
}

// Reads the run of delimiters that begins at m_runNext, scanned up to m_scan
// so far; stopped when there is none.
Lexer::RunResult Lexer::scanDelimiters() {
    if (m_runNext == m_text.size() || classOf(m_text[m_runNext]) != delimiterChar)
        return RunResult::stopped;
    if (m_text[m_runNext] == '"') {
        // A quote begins a string whose characters may themselves be delimiters.
        m_runEnd = m_runNext + 1;
    } else {
        const std::size_t from = m_scan;
        while (m_scan < m_text.size() && classOf(m_text[m_scan]) == delimiterChar)
            ++m_scan;
        m_examined += m_scan - from + 1;
        if (m_judging && m_scan == m_text.size())
            return RunResult::waiting;
        m_runEnd = m_scan;
    }
    m_pos = m_runEnd;
    const std::string_view prefix = prefixText();
    m_prefixValue = {parseUnsignedDecimal(prefix), parseHexadecimal(prefix)};
    m_examined += 2 * prefix.size();
    m_runMade = false;
    m_step = RunStep::tokens;
    return RunResult::made;
}

// Makes the tokens of the run's next part; in a judge's lexer, waiting at a
// string cut off by the end of the text so far, which is made again then.
Lexer::RunResult Lexer::makeRunTokens(std::vector<Token>& out) {
    std::size_t made = 0;
    while (m_runNext < m_runEnd && made < kRunTokens) {
        ++m_examined;
        if (makeToken(m_text[m_runNext], m_prefixValue, out)) {
            ++made;
        } else if (m_ranPastEnd) {
            m_runMade = m_runMade || made > 0;
            return RunResult::waiting;
        }
        ++m_runNext;
    }
    m_runMade = m_runMade || made > 0;
    if (m_runNext < m_runEnd)
        return RunResult::made;
    const bool runMade = m_runMade;
    startRunAt(m_pos);
    return runMade ? RunResult::made : RunResult::stopped;
}

std::string_view Lexer::prefixText() const {
    return m_prefixJoined ? std::string_view(m_prefixPieces) : m_text.substr(m_prefixBegin, m_prefixEnd - m_prefixBegin);
}

bool Lexer::makeToken(char delimiter, const PrefixValue& prefix, std::vector<Token>& out) {
    switch (static_cast<TokenType>(delimiter)) {
    case TokenType::int_:
        if (const auto value = prefix.decimal) {
            out.push_back(Token::makeInt(*value));
            return true;
        }
        printFailure("error parsing int");
        return false;
    case TokenType::className:
        if (const auto name = readStringValue(prefix)) {
            if (m_judging) {
                ++m_judgedClassNames;
            } else {
                // The table grows with the text, however little each name takes of it.
                m_classNames.push_back(*name);
                memory::checkHeap();
            }
            out.push_back(Token::makeClassName(*name));
            return true;
        }
        printFailure("error parsing string");
        return false;
    case TokenType::classNameRef:
        if (const auto index = prefix.signedDecimal();
            index && *index >= 1 && std::uint64_t(*index) <= (m_judging ? m_judgedClassNames : m_classNames.size())) {
            out.push_back(Token::makeClassNameRef(m_judging ? std::string_view() : m_classNames[std::size_t(*index - 1)]));
            return true;
        }
        printFailure("error parsing classNameRef");
        return false;
    case TokenType::string:
        if (const auto value = readStringValue(prefix)) {
            out.push_back(Token::makeString(*value));
            return true;
        }
        printFailure("error parsing string");
        return false;
    case TokenType::double_:
        if (const auto bits = prefix.hexadecimal) {
            out.push_back(Token::makeDouble(std::bit_cast<double>(__builtin_bswap64(*bits))));
            return true;
        }
        printFailure("error parsing double");
        return false;
    case TokenType::null:
        out.push_back(Token::makeNull());
        return true;
    case TokenType::list:
        if (const auto count = prefix.signedDecimal()) {
            out.push_back(Token::makeList(*count));
            return true;
        }
        printFailure("error parsing list");
        return false;
    }
    return false;
}

std::optional<std::string_view> Lexer::readStringValue(const PrefixValue& prefix) {
    const auto length = prefix.signedDecimal();
    if (!length || std::uint64_t(*length) > m_text.size() - m_pos) {
        if (length && m_judging) {
            m_ranPastEnd = true;
            m_endNeeded = m_pos + std::uint64_t(*length);
        }
        printFailure("error parsing string");
        return std::nullopt;
    }
    const std::string_view raw = m_text.substr(m_pos, std::size_t(*length));
    m_pos += std::size_t(*length);
    return m_judging ? raw : finishStringValue(raw);
}

std::string_view Lexer::finishStringValue(std::string_view raw) {
    std::optional<std::string> rewritten;
    const auto current = [&] { return rewritten ? std::string_view(*rewritten) : raw; };
    const auto keepIfChanged = [&](std::string next) {
        if (next != current())
            rewritten = std::move(next);
    };
    if (!text::isAscii(raw) && !text::isValidUtf8(raw))
        rewritten = text::sanitizeUtf8(raw);
    if (m_redacted)
        keepIfChanged(m_redactor->redactUserDir(current()));
    if (m_withoutBuildSpecificInformation)
        keepIfChanged(removeBuildSpecificInformation(current()));
    if (!rewritten)
        return raw;
    // A rewritten value is kept beside the text it came from.
    memory::checkHeap();
    return m_arena->adopt(std::move(*rewritten));
}

void Lexer::printFailure(std::string_view line) const {
    if (!m_silent)
        standardOutput() << line << '\n';
}

namespace {

// The length of the character at pos: a valid UTF-8 sequence, or else one byte.
std::size_t characterLengthAt(std::string_view text, std::size_t pos) {
    const unsigned char lead = static_cast<unsigned char>(text[pos]);
    const std::size_t length = lead < 0xC2 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 1;
    if (length == 1 || text.size() - pos < length || !text::isValidUtf8(text.substr(pos, length)))
        return 1;
    return length;
}

// The next 21 characters from pos, or all that remain when fewer do; a
// character is never cut in two.
std::string sampleAt(std::string_view text, std::size_t pos) {
    std::size_t end = pos;
    for (int count = 0; count < 21 && end < text.size(); ++count)
        end += characterLengthAt(text, end);
    return text::sanitizeUtf8(text.substr(pos, end - pos));
}

// What the error of a stop quotes: the sample, with its control characters
// escaped so that the error shows them and stays on one line.
std::string stopSample(std::string_view text, std::size_t pos) { return controlsEscaped(sampleAt(text, pos)); }

void printToken(std::ostream& out, const Token& token, bool& first) {
    if (!first)
        out << ", ";
    first = false;
    out << token.debugDescription();
}

}  // namespace

void Lexer::failAtStop(const std::vector<Token>& tokensSoFar) {
    std::ostream& out = standardOutput();
    out << '[';
    bool first = true;
    for (const Token& token : tokensSoFar)
        printToken(out, token, first);
    out << "]\n";
    throw BrennickError::invalidLine(stopSample(m_text, m_pos));
}

void Lexer::failAtStopReplaying() {
    // The tokens were handed on and not kept: read the text again from the
    // state this scan started in, silently, to print them.
    Lexer replay(m_filePath);
    replay.m_silent = true;
    replay.m_classNames.assign(m_classNames.begin(), m_classNames.begin() + std::ptrdiff_t(m_startClassNames));
    replay.m_redactor->setUserDirToRedact(m_startUserDir);
    replay.start(m_text, m_redacted, m_withoutBuildSpecificInformation);
    std::ostream& out = standardOutput();
    out << '[';
    bool first = true;
    std::vector<Token> run;
    while (!replay.atEnd()) {
        run.clear();
        if (replay.scanRun(run) == RunResult::stopped)
            break;
        for (const Token& token : run)
            printToken(out, token, first);
    }
    out << "]\n";
    throw BrennickError::invalidLine(stopSample(m_text, m_pos));
}

}  // namespace lorvane::activitylog
