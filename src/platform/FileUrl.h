#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lorvane::fileurl {

// Percent-encodes every byte of the UTF-8 text outside the URL-path-allowed
// set (letters, digits and !$&'()*+,-./:=@_~), as Foundation does for paths.
std::string percentEncodePath(std::string_view path);

// Undoes percent-encoding. None when an escape is malformed ("%", "%4", "%zz")
// or the decoded bytes are not valid UTF-8.
std::optional<std::string> percentDecode(std::string_view text);

// The bytes that the percent-escapes stand for, whatever they are; none when
// an escape is malformed.
std::optional<std::string> percentDecodeBytes(std::string_view text);

// The absolute text of the file URL of an absolute path: "file://" followed by
// the percent-encoded path, with a trailing "/" for a directory when the path
// has none.
std::string fileUrlFromPath(std::string_view path, bool isDirectory = false);

// The URI with every occurrence of "file://" removed, still percent-encoded.
std::string withoutFileScheme(std::string_view uri);

// An item's decoded file path: the URI with every occurrence of "file://"
// removed and its percent-escapes undone; the undecoded text when the escapes
// are malformed. Escapes of bytes that are not UTF-8 become those bytes, so
// the path names the file whose URL it was; show it with text::sanitizeUtf8.
std::string decodedPath(std::string_view uri);

}  // namespace lorvane::fileurl
