#pragma once

#include "activitylog/TextArena.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lorvane::activitylog {

// The most bytes a log may inflate to. A few megabytes of deflate data can
// stand for many gigabytes of text; past this a log is refused.
inline constexpr std::size_t maximumInflatedLogSize = std::size_t(4) << 30;

// Why inflateLog gave none.
enum class InflateFailure { invalid, tooLarge };

// Inflates a deflate stream with a gzip or a zlib header (zlib window bits
// 47) in one pass. Empty input gives empty output; data that is not such a
// stream, or a stream that ends early, gives none, and so does a stream that
// inflates to more than limit bytes (failure tells the two apart). Bytes
// after the end of the stream are ignored. Throws std::bad_alloc when memory
// runs out.
std::optional<ByteBuffer> inflateLog(std::string_view compressed, std::size_t limit = maximumInflatedLogSize,
                                     InflateFailure* failure = nullptr);

}  // namespace lorvane::activitylog
