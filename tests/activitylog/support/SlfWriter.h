/*
 * Builds SLF text token by token: each value is its digits, length or count followed by a type
 * character, a string's bytes follow its length, and a class name is written once and then only
 * referenced by its index. The Data structs mirror a log's objects, and the write functions emit
 * their fields in the fixed order the reader expects, writing null for an empty array or a
 * location without a class name. writeLog puts the version before the main section, and compressed
 * deflates the result with gzip or zlib framing.
 */
#pragma once

// Writes SLF text for tests and benchmarks, and compresses it the way Xcode
// stores logs. Header-only so that the benchmarks can use it too.

#include <zlib.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace lorvane::activitylog::test {

class SlfWriter {
public:
    SlfWriter() : m_text("SLF") {}

    // For example, integer(42) appends 42#.
    SlfWriter& integer(std::uint64_t value) { return put(std::to_string(value), '#'); }
    // string("ab") appends 2"ab; the bytes are appended as they are, with nothing escaped.
    SlfWriter& string(std::string_view value) {
        put(std::to_string(value.size()), '"');
        m_text.append(value);
        return *this;
    }
    SlfWriter& null() { return put({}, '-'); }
    SlfWriter& list(std::size_t count) { return put(std::to_string(count), '('); }
    // The value's bits are byte-swapped before printing as 16 hex digits, so 1.0, bits
    // 3FF0000000000000, is written as 000000000000f03f^; the 17-character buffer leaves room for
    // the terminator.
    SlfWriter& doubleValue(double value) {
        char digits[17];
        std::snprintf(digits, sizeof digits, "%016llx",
                      static_cast<unsigned long long>(__builtin_bswap64(std::bit_cast<std::uint64_t>(value))));
        return put(digits, '^');
    }
    SlfWriter& boolean(bool value) { return integer(value ? 1 : 0); }
    // A class name on its first use (the name, then a reference to it), a
    // reference alone afterwards.
    SlfWriter& classRef(const std::string& name) {
        // Indices start at 1 in order of first use, since size is read before the insert: a first
        // "A" writes 1%A1@ and a later "A" just 1@.
        auto known = m_classes.find(name);
        if (known == m_classes.end()) {
            put(std::to_string(name.size()), '%');
            m_text.append(name);
            known = m_classes.emplace(name, m_classes.size() + 1).first;
        }
        return put(std::to_string(known->second), '@');
    }
    // Appends text as it is, without a type character, so a test can write tokens the other
    // methods would not.
    SlfWriter& raw(std::string_view text) {
        m_text.append(text);
        return *this;
    }

    const std::string& text() const { return m_text; }
    // Moves the text out; only the text is moved, and the known class names stay behind.
    std::string take() { return std::move(m_text); }

private:
    SlfWriter& put(std::string_view prefix, char delimiter) {
        m_text.append(prefix);
        m_text.push_back(delimiter);
        return *this;
    }

    std::string m_text;
    std::unordered_map<std::string, std::size_t> m_classes;
};

// Objects of a log, written field by field in the order the reader expects.
struct LocationData {
    std::string className = "DVTTextDocumentLocation";  // empty: written as null
    std::string documentURLString{};
    double timestamp = 0;
    std::array<std::uint64_t, 7> textNumbers{};  // DVTTextDocumentLocation only
    std::string member{};                           // DVTMemberDocumentLocation only
};

struct MessageData {
    std::string className = "IDEDiagnosticActivityLogMessage";
    std::string title{};
    std::string shortTitle{};
    std::uint64_t timeEmitted = 0;
    std::uint64_t rangeEndInSectionText = 0;
    std::uint64_t rangeStartInSectionText = 0;
    std::vector<MessageData> subMessages{};
    std::uint64_t severity = 0;
    std::string type{};
    LocationData location{.className = ""};
    std::string categoryIdent{};
    std::vector<LocationData> secondaryLocations{};
    std::string additionalDescription{};
};

struct SectionData {
    std::string className = "IDEActivityLogSection";
    bool commandLineMark = false;  // an int before the class reference
    std::uint64_t sectionType = 0;
    std::string domainType{};
    std::string title{};
    std::string signature{};
    double timeStartedRecording = 0;
    double timeStoppedRecording = 0;
    std::vector<SectionData> subSections{};
    std::string text{};
    std::vector<MessageData> messages{};
    bool wasCancelled = false;
    bool isQuiet = false;
    bool wasFetchedFromCache = false;
    std::string subtitle{};
    LocationData location{.className = ""};
    std::string commandDetailDesc{};
    std::string uniqueIdentifier{};
    std::string localizedResultString{};
    std::string xcbuildSignature{};
    std::optional<std::uint64_t> unknown{};  // written when present
};

// After the class reference, URL and timestamp, only a text location adds its seven integers and
// only a member location its string; any other class writes just those three.
inline void writeLocation(SlfWriter& out, const LocationData& location) {
    if (location.className.empty()) {
        out.null();
        return;
    }
    out.classRef(location.className).string(location.documentURLString).doubleValue(location.timestamp);
    if (location.className == "DVTTextDocumentLocation")
        for (std::uint64_t number : location.textNumbers)
            out.integer(number);
    if (location.className == "DVTMemberDocumentLocation")
        out.string(location.member);
}

template <class T, class Write>
void writeArray(SlfWriter& out, const std::vector<T>& elements, Write write) {
    // An empty vector is written as null, so a list of zero never comes from here.
    if (elements.empty()) {
        out.null();
        return;
    }
    out.list(elements.size());
    for (const T& element : elements)
        write(out, element);
}

inline void writeMessage(SlfWriter& out, const MessageData& message) {
    out.classRef(message.className).string(message.title).string(message.shortTitle);
    out.integer(message.timeEmitted).integer(message.rangeEndInSectionText).integer(message.rangeStartInSectionText);
    // Submessages are written by this same function, so messages nest to any depth.
    writeArray(out, message.subMessages, writeMessage);
    out.integer(message.severity).string(message.type);
    writeLocation(out, message.location);
    out.string(message.categoryIdent);
    writeArray(out, message.secondaryLocations, writeLocation);
    out.string(message.additionalDescription);
}

inline void writeSection(SlfWriter& out, const SectionData& section) {
    // The mark, when set, is the integer 1 written before the class reference.
    if (section.commandLineMark)
        out.integer(1);
    out.classRef(section.className).integer(section.sectionType);
    out.string(section.domainType).string(section.title).string(section.signature);
    out.doubleValue(section.timeStartedRecording).doubleValue(section.timeStoppedRecording);
    writeArray(out, section.subSections, writeSection);
    out.string(section.text);
    writeArray(out, section.messages, writeMessage);
    out.boolean(section.wasCancelled).boolean(section.isQuiet).boolean(section.wasFetchedFromCache);
    out.string(section.subtitle);
    writeLocation(out, section.location);
    out.string(section.commandDetailDesc).string(section.uniqueIdentifier);
    out.string(section.localizedResultString).string(section.xcbuildSignature);
    if (section.unknown)
        out.integer(*section.unknown);
}

// The returned text starts with SLF, then the version integer, then the main section and its
// subsections.
inline std::string writeLog(std::uint64_t version, const SectionData& mainSection) {
    SlfWriter out;
    out.integer(version);
    writeSection(out, mainSection);
    return out.take();
}

enum class Wrapper { gzip, zlib };

// The data deflated with a gzip or a zlib header; setUp, when given, sets
// the header's parts (a gzip file name, a zlib preset dictionary) first.
inline std::string compressed(std::string_view data, Wrapper wrapper, int level = Z_DEFAULT_COMPRESSION,
                              const std::function<int(z_stream&)>& setUp = {}) {
    z_stream stream{};
    // windowBits 31 asks zlib for a gzip wrapper and 15 for a zlib one; setUp runs after init so
    // the header parts it sets apply before any data.
    if (deflateInit2(&stream, level, Z_DEFLATED, wrapper == Wrapper::gzip ? 31 : 15, 8, Z_DEFAULT_STRATEGY) != Z_OK ||
        (setUp && setUp(stream) != Z_OK))
        throw std::runtime_error("deflateInit2 failed");
    // deflateBound sizes the output so that one Z_FINISH call can finish; any other status throws.
    std::string out(deflateBound(&stream, uLong(data.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    const int status = deflate(&stream, Z_FINISH);
    deflateEnd(&stream);
    if (status != Z_STREAM_END)
        throw std::runtime_error("deflate failed");
    // total_out trims the buffer to the bytes actually written.
    out.resize(stream.total_out);
    out.shrink_to_fit();  // the bound of a bomb's text is as large as the text
    return out;
}

}  // namespace lorvane::activitylog::test
