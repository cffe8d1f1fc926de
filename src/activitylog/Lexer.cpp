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

std::optional<std::int64_t> parseSignedDecimal(std::string_view text) {
    const auto value = parseUnsignedDecimal(text);
    if (!value || *value > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
    return std::int64_t(*value);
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
    m_pos = header + kHeader.size();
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
        m_lexer.m_pos = m_skipped + kHeader.size();
    }
    if (text.size() < m_retryAt)
        return std::nullopt;
    // A stop decides only when nothing of it depends on what follows: the
    // character it stopped at is whole, and so are the 21 that its error
    // quotes (a character is at most four bytes long).
    constexpr std::size_t characterBytes = 4;
    constexpr std::size_t sampleBytes = 21 * characterBytes;
    Lexer& lexer = m_lexer;
    lexer.m_text = text;
    for (;;) {
        const std::size_t from = lexer.m_pos;
        const std::size_t classNames = lexer.m_judgedClassNames;
        lexer.m_ranPastEnd = false;
        RunResult result;
        do {
            m_run.clear();
            result = lexer.scanRun(m_run);
        } while (result == RunResult::made && lexer.m_inRun);
        if (result == RunResult::stopped) {
            const std::size_t stoppedAt = skipWhitespace(text, lexer.m_pos);
            if (!lexer.m_ranPastEnd && text.size() - lexer.m_pos >= sampleBytes &&
                text.size() - stoppedAt >= characterBytes)
                return false;
        } else if (!lexer.m_ranPastEnd && lexer.m_pos < text.size()) {
            continue;  // a run that ends before the text does is read for good
        }
        // More text may change what this run reads: read it again once its
        // string can have come whole, or else once the text has grown by an
        // eighth of the run's span, so that reading a long run (of blanks,
        // say) again costs no more than the text that came meanwhile.
        lexer.m_pos = from;
        lexer.m_judgedClassNames = classNames;
        m_retryAt = lexer.m_ranPastEnd ? std::max<std::uint64_t>(lexer.m_endNeeded, text.size()) + 1
                                       : text.size() + std::max<std::size_t>((text.size() - from) / 8, 1);
        return std::nullopt;
    }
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

bool Lexer::atEnd() const { return !m_inRun && skipWhitespace(m_text, m_pos) == m_text.size(); }

std::string_view Lexer::scanValuePrefix() {
    std::string_view prefix;
    bool joined = false;
    for (;;) {
        const std::size_t start = skipWhitespace(m_text, m_pos);
        std::size_t end = start;
        while (end < m_text.size() && classOf(m_text[end]) == prefixChar)
            ++end;
        if (end == start)
            break;  // a failed scan leaves the position where it was
        const std::string_view piece = m_text.substr(start, end - start);
        if (prefix.empty() && !joined) {
            prefix = piece;
        } else {
            if (!joined) {
                m_prefixPieces.assign(prefix);
                joined = true;
            }
            m_prefixPieces.append(piece);
        }
        m_pos = end;
    }
    return joined ? std::string_view(m_prefixPieces) : prefix;
}

Lexer::RunResult Lexer::scanRun(std::vector<Token>& out) {
    if (m_inRun)
        return continueRun(out);
    const std::string_view prefix = scanValuePrefix();
    const std::size_t start = skipWhitespace(m_text, m_pos);
    std::size_t end = start;
    while (end < m_text.size() && classOf(m_text[end]) == delimiterChar)
        ++end;
    if (end == start)
        return RunResult::stopped;
    std::string_view run = m_text.substr(start, end - start);
    m_pos = end;
    if (run.size() >= 2 && run.front() == '"') {
        // A quote begins a string whose characters may themselves be delimiters.
        m_pos = start + 1;
        run = run.substr(0, 1);
    }
    if (run.size() > kRunTokens) {
        // A long run makes its tokens a part at a time, from a copy of its prefix.
        m_inRun = true;
        m_runPrefix.assign(prefix);
        m_runNext = start;
        m_runEnd = start + run.size();
        m_runMade = false;
        return continueRun(out);
    }
    bool made = false;
    for (char delimiter : run)
        made = makeToken(delimiter, prefix, out) || made;
    return made ? RunResult::made : RunResult::stopped;
}

Lexer::RunResult Lexer::continueRun(std::vector<Token>& out) {
    std::size_t made = 0;
    while (m_runNext < m_runEnd && made < kRunTokens)
        made += makeToken(m_text[m_runNext++], m_runPrefix, out) ? 1 : 0;
    m_runMade = m_runMade || made > 0;
    if (m_runNext < m_runEnd)
        return RunResult::made;
    m_inRun = false;
    return m_runMade ? RunResult::made : RunResult::stopped;
}

bool Lexer::makeToken(char delimiter, std::string_view prefix, std::vector<Token>& out) {
    switch (static_cast<TokenType>(delimiter)) {
    case TokenType::int_:
        if (const auto value = parseUnsignedDecimal(prefix)) {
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
        if (const auto index = parseSignedDecimal(prefix);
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
        if (const auto bits = parseHexadecimal(prefix)) {
            out.push_back(Token::makeDouble(std::bit_cast<double>(__builtin_bswap64(*bits))));
            return true;
        }
        printFailure("error parsing double");
        return false;
    case TokenType::null:
        out.push_back(Token::makeNull());
        return true;
    case TokenType::list:
        if (const auto count = parseSignedDecimal(prefix)) {
            out.push_back(Token::makeList(*count));
            return true;
        }
        printFailure("error parsing list");
        return false;
    }
    return false;
}

std::optional<std::string_view> Lexer::readStringValue(std::string_view prefix) {
    const auto length = parseSignedDecimal(prefix);
    if (!length || std::uint64_t(*length) > m_text.size() - m_pos) {
        if (length) {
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
