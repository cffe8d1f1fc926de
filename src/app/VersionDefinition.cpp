/*
 * Decodes the release manifest from YAML and defines hashing and ordering for VersionDefinition.
 * decodeVersionDefinitions runs a ManifestReader over libyaml's event stream. Its read method
 * checks the shape of the stream, document and top-level sequence and calls readEntry for each
 * item, which takes the known keys through readScalar and passes over other nodes with skipNode.
 * Every event goes through next, which also tracks nesting depth, and every problem throws
 * Failure, which decodeVersionDefinitions turns into no result plus an error text.
 */
#include "app/VersionDefinition.h"

#include "lsp/Hashing.h"
#include "platform/Text.h"

#include <yaml.h>

#include <array>
#include <map>
#include <memory>

namespace lorvane {

// Folds all three fields into one seed in a fixed order, the same fields the defaulted equality
// compares.
std::size_t VersionDefinition::hash() const {
    std::size_t seed = 0;
    hashCombine(seed, identifier);
    hashCombine(seed, notes);
    hashCombine(seed, directDownload);
    return seed;
}

bool versionTextLess(std::string_view a, std::string_view b) {
    // UTF-8 byte order is code-point order, and std::string compares bytes
    // as unsigned.
    return text::nfc(a) < text::nfc(b);
}

namespace {

// The keys each entry must hold, in the order of VersionDefinition's fields.
constexpr std::array<std::string_view, 3> kKeys = {"identifier", "notes", "directDownload"};

// The reader's only exception type; its message becomes the caller's error text.
struct Failure {
    std::string message;
};

// Reads the manifest event by event. Anchors are remembered (scalars by
// text, entries by their decoded record) so that an alias costs no more
// than the anchor did: nothing is ever expanded.
class ManifestReader {
public:
    // libyaml reads straight from body's bytes without copying them, so body must outlive the
    // reader.
    explicit ManifestReader(std::string_view body) {
        yaml_parser_initialize(&m_parser);
        yaml_parser_set_input_string(&m_parser, reinterpret_cast<const unsigned char*>(body.data()), body.size());
    }
    // m_hasEvent tells whether m_event holds a parsed event that libyaml must free; it is false
    // before the first next and after a failed parse.
    ~ManifestReader() {
        if (m_hasEvent)
            yaml_event_delete(&m_event);
        yaml_parser_delete(&m_parser);
    }
    ManifestReader(const ManifestReader&) = delete;
    ManifestReader& operator=(const ManifestReader&) = delete;

    // Events must come as stream start, document start, sequence start, entries, sequence end,
    // document end and stream end; any mismatch throws. Entries are numbered from 1 in messages,
    // so the third item is "Entry 3 of the manifest".
    std::vector<VersionDefinition> read() {
        next();
        expect(YAML_STREAM_START_EVENT, "a YAML stream");
        next();
        if (m_event.type == YAML_STREAM_END_EVENT)
            throw Failure{"The manifest holds no YAML document."};
        expect(YAML_DOCUMENT_START_EVENT, "a YAML document");
        next();
        if (m_event.type != YAML_SEQUENCE_START_EVENT)
            throw Failure{"The manifest's top-level value is not a sequence."};
        std::vector<VersionDefinition> entries;
        for (next(); m_event.type != YAML_SEQUENCE_END_EVENT; next())
            entries.push_back(readEntry(entries.size() + 1));
        next();
        expect(YAML_DOCUMENT_END_EVENT, "the end of the document");
        next();
        if (m_event.type != YAML_STREAM_END_EVENT)
            throw Failure{"The manifest holds more than one YAML document."};
        return entries;
    }

private:
    // Moves to the next event; a parse error fails the manifest.
    void next() {
        if (m_hasEvent) {
            // The previous event is freed before the next one is parsed into the same storage.
            yaml_event_delete(&m_event);
            m_hasEvent = false;
        }
        if (!yaml_parser_parse(&m_parser, &m_event)) {
            std::string message = "The manifest is not valid YAML";
            if (m_parser.problem) {
                message += " (line " + std::to_string(m_parser.problem_mark.line + 1) + ", column " +
                           std::to_string(m_parser.problem_mark.column + 1) + "): " + m_parser.problem;
                if (m_parser.context)
                    message += std::string(" ") + m_parser.context;
            }
            throw Failure{message + "."};
        }
        m_hasEvent = true;
        // The parser's own cost grows with the square of the depth: a
        // manifest is refused as soon as it goes deeper than any could need.
        if (m_event.type == YAML_SEQUENCE_START_EVENT || m_event.type == YAML_MAPPING_START_EVENT) {
            // The top-level sequence counts as depth 1 and each entry mapping as depth 2. Every
            // start is counted here, skipped nodes included, so the first level past 64 fails at
            // once.
            if (++m_depth > maximumManifestNestingDepth)
                throw Failure{"The manifest is nested more than " + std::to_string(maximumManifestNestingDepth) +
                              " levels deep."};
        } else if (m_event.type == YAML_SEQUENCE_END_EVENT || m_event.type == YAML_MAPPING_END_EVENT) {
            --m_depth;
        }
    }

    void expect(yaml_event_type_t type, const char* what) {
        if (m_event.type != type)
            throw Failure{std::string("The manifest does not hold ") + what + "."};
    }

    static std::string anchorOf(const unsigned char* anchor) {
        // A node without an anchor gives the empty string, which callers treat as having none.
        return anchor ? std::string(reinterpret_cast<const char*>(anchor)) : std::string();
    }

    std::string scalarText() const {
        return std::string(reinterpret_cast<const char*>(m_event.data.scalar.value), m_event.data.scalar.length);
    }

    // At a node's first event: remembers a scalar's anchor and passes over
    // the node.
    void skipNode() {
        if (m_event.type == YAML_SCALAR_EVENT) {
            rememberScalar();
            return;
        }
        if (m_event.type != YAML_SEQUENCE_START_EVENT && m_event.type != YAML_MAPPING_START_EVENT)
            return;  // an alias
        // Counts starts and ends from the node's own start at 1 until it is back at 0, leaving the
        // current event on the node's last. Scalars inside still record their anchors for later
        // aliases.
        std::size_t depth = 1;
        while (depth > 0) {
            next();
            switch (m_event.type) {
            case YAML_SEQUENCE_START_EVENT:
            case YAML_MAPPING_START_EVENT:
                ++depth;
                break;
            case YAML_SEQUENCE_END_EVENT:
            case YAML_MAPPING_END_EVENT:
                --depth;
                break;
            case YAML_SCALAR_EVENT:
                rememberScalar();
                break;
            default:
                break;
            }
        }
    }

    void rememberScalar() {
        // A later scalar with the same anchor name replaces the earlier one, so an alias sees the
        // nearest anchor before it.
        if (const std::string anchor = anchorOf(m_event.data.scalar.anchor); !anchor.empty())
            m_scalars[anchor] = scalarText();
    }

    // The text of a scalar node (or an alias of one); none for another node,
    // which has been passed over.
    std::optional<std::string> readScalar() {
        if (m_event.type == YAML_SCALAR_EVENT) {
            rememberScalar();
            return scalarText();
        }
        if (m_event.type == YAML_ALIAS_EVENT) {
            // An alias whose anchor was not recorded as a scalar, such as one on a mapping, yields
            // none.
            const auto found = m_scalars.find(anchorOf(m_event.data.alias.anchor));
            if (found != m_scalars.end())
                return found->second;
            return std::nullopt;
        }
        skipNode();
        return std::nullopt;
    }

    VersionDefinition readEntry(std::size_t number) {
        // Entered at the entry's first event and leaves the current event at its last, as the loop
        // in read expects.
        const std::string where = "Entry " + std::to_string(number) + " of the manifest";
        // An alias of an earlier anchored entry repeats that entry's decoded values.
        if (m_event.type == YAML_ALIAS_EVENT) {
            const auto found = m_entries.find(anchorOf(m_event.data.alias.anchor));
            if (found == m_entries.end())
                throw Failure{where + " is an alias of no release."};
            return found->second;
        }
        if (m_event.type != YAML_MAPPING_START_EVENT) {
            skipNode();
            throw Failure{where + " is not a mapping."};
        }
        const std::string anchor = anchorOf(m_event.data.mapping_start.anchor);
        std::array<std::optional<std::string>, kKeys.size()> values;
        for (next(); m_event.type != YAML_MAPPING_END_EVENT; next()) {
            // A key that is not text, or is not exactly one of kKeys, leaves index at
            // kKeys.size(), and its value is passed over.
            const std::optional<std::string> key = readScalar();
            next();
            std::size_t index = kKeys.size();
            for (std::size_t i = 0; key && i < kKeys.size(); ++i)
                if (*key == kKeys[i])
                    index = i;
            if (index == kKeys.size()) {
                skipNode();
                continue;
            }
            // A known key needs a scalar, or an alias of one, as its value; a duplicate key is
            // refused only after its value is read.
            std::optional<std::string> value = readScalar();
            if (!value)
                throw Failure{where + " holds a value for \"" + *key + "\" that is not text."};
            if (values[index])
                throw Failure{where + " holds \"" + *key + "\" twice."};
            values[index] = std::move(value);
        }
        // All three keys are required; the first missing one, in kKeys order, is named in the
        // message.
        for (std::size_t i = 0; i < kKeys.size(); ++i)
            if (!values[i])
                throw Failure{where + " has no \"" + std::string(kKeys[i]) + "\"."};
        VersionDefinition entry{std::move(*values[0]), std::move(*values[1]), std::move(*values[2])};
        // Only entries that decode in full become targets for later aliases.
        if (!anchor.empty())
            m_entries[anchor] = entry;
        return entry;
    }

    yaml_parser_t m_parser{};
    yaml_event_t m_event{};
    bool m_hasEvent = false;
    std::size_t m_depth = 0;
    std::map<std::string, std::string> m_scalars;
    std::map<std::string, VersionDefinition> m_entries;
};

}  // namespace

// Every failure of the reader, from YAML errors to the rules on shape and keys, becomes nullopt;
// error is written only when it is given.
std::optional<std::vector<VersionDefinition>> decodeVersionDefinitions(std::string_view body, std::string* error) {
    try {
        ManifestReader reader(body);
        return reader.read();
    } catch (const Failure& failure) {
        if (error)
            *error = failure.message;
        return std::nullopt;
    }
}

}  // namespace lorvane
