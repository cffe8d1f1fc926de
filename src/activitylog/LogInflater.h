#pragma once

#include "activitylog/TextArena.h"

#include <optional>
#include <string>
#include <string_view>

namespace lorvane::activitylog {

// Inflates a deflate stream with a gzip or a zlib header (zlib window bits
// 47) in one pass. Empty input gives empty output; data that is not such a
// stream, or a stream that ends early, gives none. Bytes after the end of the
// stream are ignored.
std::optional<ByteBuffer> inflateLog(std::string_view compressed);

}  // namespace lorvane::activitylog
