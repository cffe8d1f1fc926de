/*
 * Implements building, comparing and printing tokens, and copying token texts into one shared
 * block when a TokenList is built from loose tokens. A double is kept as its bit pattern in the
 * same 64-bit field that holds ints and list counts, while text tokens hold only a view.
 * adoptCopies gives each copied list its own storage, so the source tokens' texts may go away
 * afterwards.
 */
#include "activitylog/Token.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

namespace lorvane::activitylog {

// Only a one-character text can match, so "#" gives int_, while "" and "##" give none.
std::optional<TokenType> tokenTypeFromRawValue(std::string_view text) {
    if (text.size() != 1)
        return std::nullopt;
    for (TokenType type : allTokenTypes)
        if (rawValue(type) == text[0])
            return type;
    return std::nullopt;
}

// bit_cast keeps the exact bits, negative zero and NaN payloads included, and doubleValue reverses
// it.
Token Token::makeDouble(double value) { return Token(TokenType::double_, std::bit_cast<std::uint64_t>(value)); }

double Token::doubleValue() const { return std::bit_cast<double>(m_bits); }

std::string describeDouble(double value) {
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    char buffer[64];
    const double magnitude = std::fabs(value);
    // Zero stays in fixed form and prints "0.0". 0.00005 is below 1e-4, so it takes scientific
    // form.
    const bool exponential = magnitude != 0 && (magnitude < 1e-4 || magnitude >= 9007199254740992.0);
    // With no precision given, to_chars writes the shortest digits that read back to the same
    // double.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                      exponential ? std::chars_format::scientific : std::chars_format::fixed);
    std::string text(buffer, result.ptr);
    // The fixed form of 1.0 is "1", so ".0" is appended. Scientific text such as "1e-05" is left
    // as it is.
    if (!exponential && text.find('.') == std::string::npos)
        text += ".0";
    return text;
}

std::string Token::debugDescription() const {
    switch (m_type) {
    case TokenType::int_:
        return "[type: int, value: " + std::to_string(m_bits) + "]";
    case TokenType::className:
        return "[type: className, name: \"" + std::string(m_text) + "\"]";
    case TokenType::classNameRef:
        return "[type: classNameRef, className: \"" + std::string(m_text) + "\"]";
    case TokenType::string:
        return "[type: string, value: \"" + std::string(m_text) + "\"]";
    case TokenType::double_:
        return "[type: double, value: " + describeDouble(doubleValue()) + "]";
    case TokenType::null:
        return "[type: nil]";
    case TokenType::list:
        return "[type: list, count: " + std::to_string(listCount()) + "]";
    }
    return {};
}

bool Token::operator==(const Token& other) const {
    if (m_type != other.m_type)
        return false;
    switch (m_type) {
    case TokenType::className:
    case TokenType::classNameRef:
    case TokenType::string:
        return m_text == other.m_text;
    case TokenType::double_:
        // Compares numbers, not bits: 0.0 equals -0.0, and NaN never equals itself.
        return doubleValue() == other.doubleValue();
    case TokenType::null:
        return true;
    case TokenType::int_:
    case TokenType::list:
        // List tokens are equal when their counts are, whatever elements follow them.
        return m_bits == other.m_bits;
    }
    return false;
}

TokenList::TokenList(std::initializer_list<Token> tokens) { adoptCopies(tokens.begin(), tokens.end()); }

TokenList::TokenList(const std::vector<Token>& tokens) { adoptCopies(tokens.data(), tokens.data() + tokens.size()); }

void TokenList::adoptCopies(const Token* first, const Token* last) {
    m_tokens.assign(first, last);
    std::size_t total = 0;
    for (const Token& token : m_tokens)
        total += token.m_text.size();
    if (total == 0)
        return;
    auto block = std::make_shared<std::string>();
    // Reserving the full total means append never reallocates; a reallocation would leave the
    // views already rebound pointing at freed memory.
    block->reserve(total);
    for (Token& token : m_tokens) {
        const std::size_t offset = block->size();
        block->append(token.m_text);
        // Each view is rebound to its copy. For example, "ab" and "c" become offsets 0 and 2 of
        // "abc".
        token.m_text = std::string_view(block->data() + offset, token.m_text.size());
    }
    m_storage = std::move(block);
}

}  // namespace lorvane::activitylog
