/*
 * Reads property lists in the binary "bplist00" format and in XML into immutable PropertyListValue
 * trees, and gives typed access to their values. PropertyList::parse looks at the leading magic
 * and hands the bytes to BinaryReader or XmlReader; both build values only through the static
 * factories and throw PropertyListError through fail on the first problem. BinaryReader works from
 * the trailer, offset table and object references, checks each offset and length against the
 * object area, and caches each object so that repeated references share one node. XmlReader walks
 * QXmlStreamReader tokens and parses the text of each leaf element with the helpers in this file.
 */
#include "platform/PropertyList.h"

#include "platform/RegularFile.h"
#include "platform/Text.h"

#include <QByteArray>
#include <QXmlStreamReader>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>

namespace lorvane {

// ---------------------------------------------------------------------------
// Values

PropertyListValue::PropertyListValue(Node node) : m_node(std::make_shared<const Node>(std::move(node))) {}

// The string is stored as given; the readers pass only ASCII or text already converted to UTF-8.
PropertyListValue PropertyListValue::string(std::string utf8) { return PropertyListValue(Node(std::move(utf8))); }

// Negative values keep their two's-complement bits, and isUnsigned stays false, so -1 is stored as
// bits 0xFFFFFFFFFFFFFFFF.
PropertyListValue PropertyListValue::integer(std::int64_t value) {
    return PropertyListValue(Node(Integer{std::uint64_t(value), false}));
}

// Only values above INT64_MAX are flagged unsigned, so unsignedInteger(5) and integer(5) build the
// same node and compare equal.
PropertyListValue PropertyListValue::unsignedInteger(std::uint64_t value) {
    return PropertyListValue(Node(Integer{value, value > std::uint64_t(std::numeric_limits<std::int64_t>::max())}));
}

PropertyListValue PropertyListValue::real(double value) { return PropertyListValue(Node(Real{value})); }
PropertyListValue PropertyListValue::boolean(bool value) { return PropertyListValue(Node(value)); }
PropertyListValue PropertyListValue::date(double secondsSince2001) { return PropertyListValue(Node(Date{secondsSince2001})); }
PropertyListValue PropertyListValue::data(Data bytes) { return PropertyListValue(Node(std::move(bytes))); }
PropertyListValue PropertyListValue::array(Array items) { return PropertyListValue(Node(std::move(items))); }
PropertyListValue PropertyListValue::dictionary(Dictionary members) { return PropertyListValue(Node(std::move(members))); }

// The case numbers follow the order of the alternatives in Node; reordering Node without this
// switch would report wrong types.
PropertyListValue::Type PropertyListValue::type() const {
    switch (m_node->index()) {
    case 0: return Type::string;
    case 1: return Type::integer;
    case 2: return Type::real;
    case 3: return Type::boolean;
    case 4: return Type::date;
    case 5: return Type::data;
    case 6: return Type::array;
    default: return Type::dictionary;
    }
}

const std::string* PropertyListValue::asString() const { return std::get_if<std::string>(m_node.get()); }

// An unsigned value above INT64_MAX has no signed form; any other integer's bits read back as the
// signed value.
std::optional<std::int64_t> PropertyListValue::asInteger() const {
    const auto* i = std::get_if<Integer>(m_node.get());
    if (!i || i->isUnsigned)
        return std::nullopt;
    return std::int64_t(i->bits);
}

// A signed value whose bits are negative is refused; for example integer(-1) gives none here,
// while unsignedInteger(2^64-1) gives its bits.
std::optional<std::uint64_t> PropertyListValue::asUnsignedInteger() const {
    const auto* i = std::get_if<Integer>(m_node.get());
    if (!i || (!i->isUnsigned && std::int64_t(i->bits) < 0))
        return std::nullopt;
    return i->bits;
}

// The integer is converted according to its flag, so bits 0xFFFFFFFFFFFFFFFF give -1.0 when signed
// and about 1.8e19 when unsigned.
std::optional<double> PropertyListValue::asNumber() const {
    if (const auto* r = std::get_if<Real>(m_node.get()))
        return r->value;
    if (const auto* i = std::get_if<Integer>(m_node.get()))
        return i->isUnsigned ? double(i->bits) : double(std::int64_t(i->bits));
    return std::nullopt;
}

std::optional<double> PropertyListValue::asReal() const {
    if (const auto* r = std::get_if<Real>(m_node.get()))
        return r->value;
    return std::nullopt;
}

std::optional<bool> PropertyListValue::asBoolean() const {
    if (const auto* b = std::get_if<bool>(m_node.get()))
        return *b;
    return std::nullopt;
}

std::optional<double> PropertyListValue::asDate() const {
    if (const auto* d = std::get_if<Date>(m_node.get()))
        return d->value;
    return std::nullopt;
}

const PropertyListValue::Data* PropertyListValue::asData() const { return std::get_if<Data>(m_node.get()); }
const PropertyListValue::Array* PropertyListValue::asArray() const { return std::get_if<Array>(m_node.get()); }
const PropertyListValue::Dictionary* PropertyListValue::asDictionary() const {
    return std::get_if<Dictionary>(m_node.get());
}

// A linear search over the members in file order; since the readers keep each key once, the first
// match is the only one.
const PropertyListValue* PropertyListValue::find(std::string_view key) const {
    const auto* members = asDictionary();
    if (!members)
        return nullptr;
    for (const auto& [name, value] : *members)
        if (name == key)
            return &value;
    return nullptr;
}

// A shared node is equal to itself without looking inside, which is cheap for sub-trees the binary
// reader hands out many times.
bool PropertyListValue::operator==(const PropertyListValue& other) const {
    if (m_node == other.m_node)
        return true;
    if (m_node->index() != other.m_node->index())
        return false;
    return std::visit(
        [&](const auto& mine) -> bool {
            using T = std::decay_t<decltype(mine)>;
            // The index check above makes this get always hold the same alternative, so it cannot
            // throw.
            const T& theirs = std::get<T>(*other.m_node);
            // Integers compare by bits and flag; reals and dates treat two NaNs as equal so a
            // value always equals a copy of itself; the rest recurse through the alternative's own
            // operator==.
            if constexpr (std::is_same_v<T, Integer>)
                return mine.bits == theirs.bits && mine.isUnsigned == theirs.isUnsigned;
            else if constexpr (std::is_same_v<T, Real> || std::is_same_v<T, Date>)
                return mine.value == theirs.value || (std::isnan(mine.value) && std::isnan(theirs.value));
            else
                return mine == theirs;
        },
        *m_node);
}

// ---------------------------------------------------------------------------
// Binary property lists

namespace {

// Every failure in the readers ends here, so a parse either returns a whole tree or throws
// PropertyListError.
[[noreturn]] void fail(const std::string& message) { throw PropertyListError(message); }

constexpr std::string_view binaryMagic = "bplist00";
// The trailer holds, at bytes 6 and 7, the widths of table offsets and object references, then
// three 8-byte big-endian fields: object count, top object index and offset-table position.
constexpr std::size_t trailerSize = 32;

// One reader per parse: read fills the sizes, cache and cycle marks that the private methods rely
// on, so read must come first and be called once.
class BinaryReader {
public:
    explicit BinaryReader(std::string_view bytes) : m_bytes(bytes) {}

    // The header and trailer must both fit before any trailer byte is read.
    PropertyListValue read() {
        if (m_bytes.size() < binaryMagic.size() + trailerSize || m_bytes.substr(0, binaryMagic.size()) != binaryMagic)
            fail("not a binary property list");
        // The trailer is the last 32 bytes, so for a 100-byte file it starts at 68.
        const std::size_t trailer = m_bytes.size() - trailerSize;
        m_offsetSize = byteAt(trailer + 6);
        m_refSize = byteAt(trailer + 7);
        const std::uint64_t objectCount = bigEndian(trailer + 8, 8);
        const std::uint64_t topObject = bigEndian(trailer + 16, 8);
        const std::uint64_t tableOffset = bigEndian(trailer + 24, 8);

        if (m_offsetSize < 1 || m_offsetSize > 8 || m_refSize < 1 || m_refSize > 8)
            fail("invalid integer sizes in the trailer");
        if (objectCount == 0 || topObject >= objectCount)
            fail("invalid object count or top object in the trailer");
        // Objects lie between the header and the offset table, which ends
        // where the trailer begins.
        if (tableOffset <= binaryMagic.size() || tableOffset > trailer)
            fail("offset table outside the file");
        // The table holds objectCount entries of m_offsetSize bytes and must end by the trailer;
        // the division avoids overflow, so a trailer at 100, a table at 80 and 2-byte offsets
        // allow at most 10 objects.
        if (objectCount > (trailer - tableOffset) / m_offsetSize)
            fail("offset table longer than the file");
        m_tableOffset = std::size_t(tableOffset);
        m_objectCount = std::size_t(objectCount);
        // One cache slot and one in-progress mark per object index, which reference() keeps in
        // range.
        m_cache.resize(m_objectCount);
        m_inProgress.assign(m_objectCount, false);
        // Parsing starts at depth 0 from the top object; everything else is reached through
        // references from it.
        return object(std::size_t(topObject), 0);
    }

private:
    std::uint8_t byteAt(std::size_t at) const { return std::uint8_t(m_bytes[at]); }

    // A big-endian unsigned integer of width bytes (at most 8) that the caller
    // has bounds-checked.
    std::uint64_t bigEndian(std::size_t at, std::size_t width) const {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < width; ++i)
            value = (value << 8) | byteAt(at + i);
        return value;
    }

    // Fails unless [start, start + length) lies within the object area.
    void require(std::size_t start, std::uint64_t length) const {
        if (start > m_tableOffset || length > m_tableOffset - start)
            fail("object runs past the end of the object area");
    }

    // The table entry for index lies before the trailer by the check in read; the offset it holds
    // must point into the object area, so the marker byte read later is in bounds.
    std::size_t offsetOf(std::size_t index) const {
        const std::uint64_t offset = bigEndian(m_tableOffset + index * m_offsetSize, m_offsetSize);
        if (offset < binaryMagic.size() || offset >= m_tableOffset)
            fail("object offset outside the object area");
        return std::size_t(offset);
    }

    // A reference of m_refSize bytes at the given position, checked to name an existing object.
    std::size_t reference(std::size_t at) const {
        const std::uint64_t ref = bigEndian(at, m_refSize);
        if (ref >= m_objectCount)
            fail("object reference out of range");
        return std::size_t(ref);
    }

    // The element count of a data, string or container object and where its
    // contents begin. A low nibble of 0xF means an integer object follows with
    // the count.
    std::pair<std::uint64_t, std::size_t> countAndStart(std::size_t offset) const {
        // A low nibble below 0xF is the count itself, with contents right after the marker; for
        // example 0x53 is an ASCII string of 3 bytes.
        const std::uint8_t info = byteAt(offset) & 0x0F;
        if (info != 0x0F)
            return {info, offset + 1};
        // The extended form needs an integer marker 0x1n with n up to 3, giving a count of 1, 2, 4
        // or 8 bytes; 0x5F 0x10 0x14 is a string of 20 bytes starting three bytes after the
        // marker.
        require(offset + 1, 1);
        const std::uint8_t marker = byteAt(offset + 1);
        if ((marker & 0xF0) != 0x10 || (marker & 0x0F) > 3)
            fail("invalid extended count");
        const std::size_t width = std::size_t(1) << (marker & 0x0F);
        require(offset + 2, width);
        const std::uint64_t count = bigEndian(offset + 2, width);
        // An 8-byte count with the top bit set would be negative as a signed integer and is
        // refused.
        if (width == 8 && std::int64_t(count) < 0)
            fail("negative count");
        return {count, offset + 2 + width};
    }

    // A finished object is returned from the cache, so many references to one object share one
    // node and each is parsed once.
    PropertyListValue object(std::size_t index, int depth) {
        if (m_cache[index])
            return *m_cache[index];
        // Meeting an object again while it is still being parsed means a reference loop; without
        // this mark the recursion would not end.
        if (m_inProgress[index])
            fail("cyclic object reference");
        m_inProgress[index] = true;
        PropertyListValue value = parseObject(offsetOf(index), depth);
        // The mark is cleared only on success; a failure throws out of read and abandons the whole
        // reader.
        m_inProgress[index] = false;
        m_cache[index] = value;
        return value;
    }

    // Dispatches on the high nibble of the marker byte; the low nibble is the size or count field.
    PropertyListValue parseObject(std::size_t offset, int depth) {
        const std::uint8_t marker = byteAt(offset);
        const std::uint8_t info = marker & 0x0F;
        switch (marker >> 4) {
        case 0x0:
            // 0x08 is false and 0x09 is true; other markers in this nibble are refused.
            if (marker == 0x08 || marker == 0x09)
                return PropertyListValue::boolean(marker == 0x09);
            fail("unsupported object");
        case 0x1:
            return parseInteger(offset, info);
        case 0x2: {
            if (info != 2 && info != 3)
                fail("invalid real size");
            const std::size_t width = std::size_t(1) << info;
            require(offset + 1, width);
            return PropertyListValue::real(realAt(offset + 1, width));
        }
        case 0x3:
            if (marker != 0x33)
                fail("invalid date");
            require(offset + 1, 8);
            return PropertyListValue::date(realAt(offset + 1, 8));
        case 0x4: {
            const auto [count, start] = countAndStart(offset);
            require(start, count);
            const auto* begin = reinterpret_cast<const std::uint8_t*>(m_bytes.data() + start);
            return PropertyListValue::data(PropertyListValue::Data(begin, begin + count));
        }
        case 0x5: {
            const auto [count, start] = countAndStart(offset);
            require(start, count);
            // A 0x5 string holds one byte per character and is accepted only when every byte is
            // ASCII, which makes it valid UTF-8 as it is.
            std::string text(m_bytes.substr(start, std::size_t(count)));
            for (unsigned char c : text)
                if (c >= 0x80)
                    fail("non-ASCII byte in an ASCII string");
            return PropertyListValue::string(std::move(text));
        }
        case 0x6: {
            const auto [count, start] = countAndStart(offset);
            // Bounding count by half the object area before doubling it keeps count * 2 from
            // overflowing in require.
            if (count > m_tableOffset / 2)
                fail("string runs past the end of the object area");
            require(start, count * 2);
            // Each unit is read as a big-endian 16-bit value, then the whole string is converted
            // to UTF-8.
            std::u16string units(std::size_t(count), u'\0');
            for (std::size_t i = 0; i < units.size(); ++i)
                units[i] = char16_t(bigEndian(start + 2 * i, 2));
            return PropertyListValue::string(text::toUtf8(units));
        }
        case 0xA: {
            const auto [count, start] = countAndStart(offset);
            checkContainer(start, count, 1, depth);
            PropertyListValue::Array items;
            items.reserve(std::size_t(count));
            for (std::size_t i = 0; i < count; ++i)
                items.push_back(object(reference(start + i * m_refSize), depth + 1));
            return PropertyListValue::array(std::move(items));
        }
        case 0xD: {
            const auto [count, start] = countAndStart(offset);
            checkContainer(start, count, 2, depth);
            PropertyListValue::Dictionary members;
            members.reserve(std::size_t(count));
            // Maps each key to its slot in members so a repeated key replaces the earlier value
            // while keeping the first position.
            std::unordered_map<std::string, std::size_t> positions;
            // All key references come first and the value references follow, so key i and value i
            // lie count references apart.
            const std::size_t valuesStart = start + std::size_t(count) * m_refSize;
            for (std::size_t i = 0; i < count; ++i) {
                const PropertyListValue key = object(reference(start + i * m_refSize), depth + 1);
                const std::string* name = key.asString();
                if (!name)
                    fail("dictionary key that is not a string");
                PropertyListValue value = object(reference(valuesStart + i * m_refSize), depth + 1);
                // With keys a, b, a the result is [a, b] where a holds the third value.
                const auto [it, added] = positions.emplace(*name, members.size());
                if (added)
                    members.emplace_back(*name, std::move(value));
                else
                    members[it->second].second = std::move(value);
            }
            return PropertyListValue::dictionary(std::move(members));
        }
        default:
            fail("unsupported object");
        }
    }

    // Depth counts containers only; the top container is depth 0, so 512 nested levels pass and
    // the 513th fails.
    void checkContainer(std::size_t start, std::uint64_t count, std::uint64_t refsPerItem, int depth) const {
        if (depth >= PropertyList::maximumDepth)
            fail("property list nested too deeply");
        // Division bounds the count before count * refsPerItem * m_refSize is formed, so that
        // product cannot overflow.
        if (count > m_tableOffset / (refsPerItem * m_refSize))
            fail("container runs past the end of the object area");
        require(start, count * refsPerItem * m_refSize);
    }

    // info gives the width as a power of two: 0 to 4 mean 1, 2, 4, 8 or 16 bytes.
    PropertyListValue parseInteger(std::size_t offset, std::uint8_t info) const {
        if (info > 4)
            fail("invalid integer size");
        const std::size_t width = std::size_t(1) << info;
        require(offset + 1, width);
        // Widths below 8 always give a non-negative value; an 8-byte value is taken as signed
        // two's complement, so all ones read as -1.
        if (width < 8)
            return PropertyListValue::integer(std::int64_t(bigEndian(offset + 1, width)));
        if (width == 8)
            return PropertyListValue::integer(std::int64_t(bigEndian(offset + 1, 8)));
        // 16 bytes: a signed 128-bit value, taken when it fits 64 bits.
        const std::uint64_t high = bigEndian(offset + 1, 8);
        const std::uint64_t low = bigEndian(offset + 9, 8);
        // A zero high half leaves an unsigned value up to 2^64-1, which unsignedInteger flags when
        // above INT64_MAX.
        if (high == 0)
            return PropertyListValue::unsignedInteger(low);
        // A high half of all ones is the sign extension of a negative low half; other combinations
        // need more than 64 bits.
        if (high == ~std::uint64_t(0) && std::int64_t(low) < 0)
            return PropertyListValue::integer(std::int64_t(low));
        fail("integer out of range");
    }

    // Reinterprets big-endian IEEE bits; a 4-byte float is widened to double on return.
    double realAt(std::size_t at, std::size_t width) const {
        if (width == 4) {
            const auto bits = std::uint32_t(bigEndian(at, 4));
            float value;
            std::memcpy(&value, &bits, sizeof value);
            return value;
        }
        const std::uint64_t bits = bigEndian(at, 8);
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

    std::string_view m_bytes;
    std::size_t m_offsetSize = 0;
    std::size_t m_refSize = 0;
    std::size_t m_tableOffset = 0;
    std::size_t m_objectCount = 0;
    // Parsed objects by index; empty until the first parse of that object.
    std::vector<std::optional<PropertyListValue>> m_cache;
    // Objects currently on the parse stack, used to refuse cycles.
    std::vector<bool> m_inProgress;
};

// ---------------------------------------------------------------------------
// XML property lists

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Accepts an optional sign and a 0x or 0X prefix; "0x" alone is left to base 10 and fails at the
// x.
PropertyListValue parseXmlInteger(std::string_view text) {
    text = trimmed(text);
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    // The prefix is taken only when digits follow it.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        fail("invalid integer");
    if (!negative)
        return PropertyListValue::unsignedInteger(magnitude);
    // The magnitude may reach 2^63 so that "-9223372036854775808" is accepted: ~2^63 + 1 wraps to
    // 2^63, whose bits read as INT64_MIN.
    if (magnitude > std::uint64_t(1) << 63)
        fail("integer out of range");
    return PropertyListValue::integer(std::int64_t(~magnitude + 1));
}

// Leading and trailing blanks are ignored; from_chars takes the general format, including inf and
// nan spellings.
PropertyListValue parseXmlReal(std::string_view text) {
    text = trimmed(text);
    // from_chars does not accept a leading plus sign, so it is removed here.
    if (!text.empty() && text[0] == '+')
        text.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // An out-of-range result is not an error here; the check lets it through, and the value is
    // then taken from strtod on the same text, which for overflow is HUGE_VAL with the number's
    // sign.
    if (text.empty() || end != text.data() + text.size() || (error != std::errc() && error != std::errc::result_out_of_range))
        fail("invalid real");
    if (error == std::errc::result_out_of_range) {
        // Too large or too small for a double: what strtod makes of it.
        value = std::strtod(std::string(text).c_str(), nullptr);
    }
    return PropertyListValue::real(value);
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    // January and February count as months of the previous year, so a leap day falls at the end of
    // that shifted year.
    year -= month <= 2;
    // Eras are 400-year blocks of 146097 days; the shift makes the division round down for
    // negative years.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = unsigned(year - era * 400);
    // Day of the shifted year counted from 1 March, from the usual 153-days-per-5-months formula.
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + std::int64_t(dayOfEra) - 719468;
}

// "YYYY-MM-DDTHH:MM:SSZ", in UTC.
PropertyListValue parseXmlDate(std::string_view text) {
    // Only the exact 20-character form is accepted; no fractions of seconds and no time zone other
    // than Z.
    text = trimmed(text);
    constexpr std::string_view shape = "dddd-dd-ddTdd:dd:ddZ";
    if (text.size() != shape.size())
        fail("invalid date");
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (shape[i] == 'd' ? !digit : text[i] != shape[i])
            fail("invalid date");
    }
    const auto number = [&](std::size_t at, std::size_t width) {
        unsigned value = 0;
        for (std::size_t i = 0; i < width; ++i)
            value = value * 10 + unsigned(text[at + i] - '0');
        return value;
    };
    const unsigned year = number(0, 4), month = number(5, 2), day = number(8, 2);
    const unsigned hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    // February is allowed 29 days here; the leap check below then refuses 29 February in other
    // years.
    static constexpr unsigned monthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian rule: 2000 is a leap year, 1900 is not.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month < 1 || month > 12 || day < 1 || day > monthDays[month - 1] || (month == 2 && day == 29 && !leap) ||
        hour > 23 || minute > 59 || second > 59)
        fail("invalid date");
    // Seconds since 1970-01-01 UTC; the date and time fields are bounded above, so this sum cannot
    // overflow.
    const std::int64_t seconds =
        daysFromCivil(year, month, day) * 86400 + std::int64_t(hour * 3600 + minute * 60 + second);
    // 978307200 is the second count of 2001-01-01T00:00:00Z, so that date gives 0 and each earlier
    // date is negative.
    return PropertyListValue::date(double(seconds - 978307200));
}

// White space is dropped before decoding, since XML data elements often wrap base64 over many
// lines.
PropertyListValue parseXmlData(std::string_view text) {
    QByteArray compact;
    compact.reserve(qsizetype(text.size()));
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v')
            compact.append(c);
    // Any other character outside the base64 alphabet fails the whole element instead of being
    // skipped.
    const auto decoded = QByteArray::fromBase64Encoding(compact, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        fail("invalid base64 data");
    const auto* begin = reinterpret_cast<const std::uint8_t*>(decoded.decoded.constData());
    return PropertyListValue::data(PropertyListValue::Data(begin, begin + decoded.decoded.size()));
}

// Pull parser over the whole document; each parse method starts with the reader on a start element
// and leaves it on that element's end element.
class XmlReader {
public:
    // fromRawData does not copy, so bytes must outlive the reader, which parseXml ensures by using
    // it within one call.
    explicit XmlReader(std::string_view bytes)
        : m_xml(QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size()))) {}

    // The document must be one plist element holding exactly one value.
    PropertyListValue read() {
        if (!nextElement() || m_xml.name() != u"plist")
            fail("no plist element");
        // The first element inside plist must start the value; an end element here means plist is
        // empty.
        if (!nextElement())
            fail("empty plist element");
        PropertyListValue value = parseValue(0);
        // Nothing may follow the one value but the end of the plist element.
        if (nextElement())
            fail("more than one value in the plist element");
        // nextElement also returns false at the end of the document; then plist was never closed.
        if (m_xml.tokenType() != QXmlStreamReader::EndElement)
            fail("unterminated plist element");
        // Only white space and non-element tokens such as comments may follow the plist element.
        while (!m_xml.atEnd()) {
            m_xml.readNext();
            if (m_xml.tokenType() == QXmlStreamReader::StartElement ||
                (m_xml.tokenType() == QXmlStreamReader::Characters && !m_xml.isWhitespace()))
                fail("content after the plist element");
        }
        checkError();
        return value;
    }

private:
    void checkError() const {
        if (m_xml.hasError())
            fail("malformed XML: " + m_xml.errorString().toStdString());
    }

    // Moves to the next start element. False when an end element (or the end
    // of the document) comes first; text other than white space fails.
    bool nextElement() {
        // Declarations, document type, comments and processing instructions are skipped.
        while (true) {
            m_xml.readNext();
            checkError();
            switch (m_xml.tokenType()) {
            case QXmlStreamReader::StartElement:
                return true;
            case QXmlStreamReader::EndElement:
            case QXmlStreamReader::EndDocument:
                return false;
            case QXmlStreamReader::Characters:
                if (!m_xml.isWhitespace())
                    fail("unexpected text");
                break;
            default:
                break;  // declarations, document type, comments, instructions
            }
        }
    }

    // The text of the current element, which may hold no elements.
    std::string elementText() {
        // readElementText leaves the reader on the element's end element; a child element makes
        // the reader report an error, which checkError turns into a failure.
        const QString text = m_xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
        checkError();
        return text.toStdString();
    }

    // Called with the reader on a start element; element names are compared in their exact case.
    PropertyListValue parseValue(int depth) {
        const auto name = m_xml.name();
        if (name == u"dict")
            return parseDictionary(depth);
        if (name == u"array")
            return parseArray(depth);
        if (name == u"string")
            return PropertyListValue::string(elementText());
        if (name == u"integer")
            return parseXmlInteger(elementText());
        if (name == u"real")
            return parseXmlReal(elementText());
        if (name == u"true" || name == u"false") {
            const bool value = name == u"true";
            if (!trimmed(elementText()).empty())
                fail("text in a boolean");
            return PropertyListValue::boolean(value);
        }
        if (name == u"date")
            return parseXmlDate(elementText());
        if (name == u"data")
            return parseXmlData(elementText());
        fail("unexpected element <" + name.toString().toStdString() + ">");
    }

    // The array's own end element stops nextElement; each child value begins at a start element.
    PropertyListValue parseArray(int depth) {
        if (depth >= PropertyList::maximumDepth)
            fail("property list nested too deeply");
        PropertyListValue::Array items;
        while (nextElement())
            items.push_back(parseValue(depth + 1));
        return PropertyListValue::array(std::move(items));
    }

    // Children must alternate key element and value element; key text is taken as written, with no
    // trimming.
    PropertyListValue parseDictionary(int depth) {
        if (depth >= PropertyList::maximumDepth)
            fail("property list nested too deeply");
        PropertyListValue::Dictionary members;
        std::unordered_map<std::string, std::size_t> positions;
        while (nextElement()) {
            // A value element where a key is expected, or any unknown element, fails here.
            if (m_xml.name() != u"key")
                fail("dictionary value without a key");
            std::string key = elementText();
            if (!nextElement())
                fail("dictionary key without a value");
            PropertyListValue value = parseValue(depth + 1);
            // As in binary lists, a repeated key replaces the earlier value and keeps the first
            // position.
            const auto [it, added] = positions.emplace(key, members.size());
            if (added)
                members.emplace_back(std::move(key), std::move(value));
            else
                members[it->second].second = std::move(value);
        }
        return PropertyListValue::dictionary(std::move(members));
    }

    QXmlStreamReader m_xml;
};

}  // namespace

// Anything without the binary magic, including empty input, is parsed as XML.
PropertyListValue PropertyList::parse(std::string_view bytes) {
    if (bytes.substr(0, binaryMagic.size()) == binaryMagic)
        return parseBinary(bytes);
    return parseXml(bytes);
}

PropertyListValue PropertyList::parseBinary(std::string_view bytes) { return BinaryReader(bytes).read(); }

PropertyListValue PropertyList::parseXml(std::string_view bytes) { return XmlReader(bytes).read(); }

// A file that cannot be read fails with the path and the error text readRegularFile reports.
PropertyListValue PropertyList::readFile(const std::string& path) {
    std::string error;
    const std::optional<std::string> bytes = readRegularFile(path, &error);
    if (!bytes)
        fail("cannot read " + path + ": " + error);
    return parse(*bytes);
}

}  // namespace lorvane
