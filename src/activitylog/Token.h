#pragma once

#include "activitylog/TextArena.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane::activitylog {

// The kinds of SLF token; the raw value of each is its delimiter character.
// (int_ and double_ carry a trailing underscore only because int and double
// are C++ keywords.)
enum class TokenType : char {
    int_ = '#',
    className = '%',
    classNameRef = '@',
    string = '"',
    double_ = '^',
    null = '-',
    list = '(',
};

inline constexpr std::array<TokenType, 7> allTokenTypes = {
    TokenType::int_,    TokenType::className, TokenType::classNameRef, TokenType::string,
    TokenType::double_, TokenType::null,      TokenType::list,
};

// The seven delimiters in case order.
inline constexpr std::string_view tokenTypeDelimiterCharacters = "#%@\"^-(";

inline char rawValue(TokenType type) { return static_cast<char>(type); }
// The type whose raw value is the one-character text, or none.
std::optional<TokenType> tokenTypeFromRawValue(std::string_view text);

// One SLF token with its value. The texts of className, classNameRef and
// string tokens are views: a TokenList keeps their characters alive.
class Token {
public:
    static Token makeInt(std::uint64_t value) { return Token(TokenType::int_, value); }
    static Token makeClassName(std::string_view name) { return Token(TokenType::className, name); }
    static Token makeClassNameRef(std::string_view name) { return Token(TokenType::classNameRef, name); }
    static Token makeString(std::string_view value) { return Token(TokenType::string, value); }
    static Token makeDouble(double value);
    static Token makeNull() { return Token(TokenType::null, std::uint64_t(0)); }
    static Token makeList(std::int64_t count) { return Token(TokenType::list, std::uint64_t(count)); }

    TokenType type() const { return m_type; }

    // The payloads; each is meaningful only for its own type.
    std::uint64_t intValue() const { return m_bits; }
    double doubleValue() const;
    std::int64_t listCount() const { return static_cast<std::int64_t>(m_bits); }
    std::string_view text() const { return m_text; }

    // "[type: int, value: 12]" and the like; what the lexer prints and the
    // parser's errors quote.
    std::string debugDescription() const;

    // Same type and equal payloads; doubles compare as numbers (NaN never equal).
    bool operator==(const Token& other) const;

private:
    friend class TokenList;
    Token(TokenType type, std::uint64_t bits) : m_bits(bits), m_type(type) {}
    Token(TokenType type, std::string_view text) : m_text(text), m_type(type) {}

    std::string_view m_text;
    std::uint64_t m_bits = 0;
    TokenType m_type;
};

// A double as the platform prints it: the shortest digits that read back to
// the same value, "1.0" for one, exponent form below 1e-4 and from 2^53 on
// ("1e-05", "1e+16"), "nan", "inf" and "-inf".
std::string describeDouble(double value);

// The tokens of one log in text order, together with the storage of their texts.
class TokenList {
public:
    TokenList() = default;
    // Copies the texts of the tokens, so that the list stands on its own.
    TokenList(std::initializer_list<Token> tokens);
    explicit TokenList(const std::vector<Token>& tokens);
    // Takes tokens whose texts already point into storage.
    TokenList(std::vector<Token> tokens, TextStorage storage)
        : m_tokens(std::move(tokens)), m_storage(std::move(storage)) {}

    const std::vector<Token>& tokens() const { return m_tokens; }
    const TextStorage& storage() const { return m_storage; }
    std::size_t size() const { return m_tokens.size(); }
    bool empty() const { return m_tokens.empty(); }
    const Token& operator[](std::size_t index) const { return m_tokens[index]; }
    std::vector<Token>::const_iterator begin() const { return m_tokens.begin(); }
    std::vector<Token>::const_iterator end() const { return m_tokens.end(); }

private:
    void adoptCopies(const Token* first, const Token* last);

    std::vector<Token> m_tokens;
    TextStorage m_storage;
};

}  // namespace lorvane::activitylog
