#pragma once

#include <QMetaType>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane {

// One release of the update manifest ("versions.yaml"). Also the value for
// which the window "new-version-available" opens, so it is equal and hashed
// over all three fields.
struct VersionDefinition {
    std::string identifier;
    std::string notes;
    std::string directDownload;

    bool operator==(const VersionDefinition&) const = default;
    std::size_t hash() const;
};

// Decodes a manifest: a YAML sequence of mappings, each holding the keys
// "identifier", "notes" and "directDownload" with scalar values, which are
// kept as text exactly as written ("1.10" stays "1.10"). Other keys, nested
// values included, are ignored. A body that is not one YAML document whose
// root is such a sequence, an entry that is not a mapping, a missing key or a
// value that is a sequence or a mapping fails the whole manifest: none, with
// the reason in *error. So does one nested more than
// maximumManifestNestingDepth sequences and mappings deep, which is refused
// as soon as the parser reaches that depth.
constexpr std::size_t maximumManifestNestingDepth = 64;
std::optional<std::vector<VersionDefinition>> decodeVersionDefinitions(std::string_view body, std::string* error);

// The ordering of version texts: character by character by Unicode scalar
// value after canonical (NFC) normalisation, a prefix being the lesser. The
// dotted parts are not numbers: "1.10" is less than "1.9".
bool versionTextLess(std::string_view a, std::string_view b);

}  // namespace lorvane

template <>
struct std::hash<lorvane::VersionDefinition> {
    std::size_t operator()(const lorvane::VersionDefinition& value) const noexcept { return value.hash(); }
};

Q_DECLARE_METATYPE(lorvane::VersionDefinition)
