#pragma once

#include "activitylog/TextArena.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lorvane::activitylog {

// The most bytes a log may inflate to. A few megabytes of deflate data can
// stand for many gigabytes of text; past this a log is refused.
inline constexpr std::size_t maximumInflatedLogSize = std::size_t(4) << 30;

// Why inflateLog gave none.
enum class InflateFailure { invalid, tooLarge, refused };

// Judges a text as it is inflated: false to refuse it, true to inflate the
// rest without asking again, none to be asked again when more has come.
using InflatedTextCheck = std::function<std::optional<bool>(std::string_view inflatedSoFar)>;

// Inflates a deflate stream with a gzip or a zlib header (zlib window bits
// 47) in one pass. Empty input gives empty output; data that is not such a
// stream, or a stream that ends early, gives none, and so does a stream that
// inflates to more than limit bytes (failure tells the two apart). Bytes
// after the end of the stream are ignored. Throws std::bad_alloc when memory
// runs out; the text's growth is checked against a memory limit.
//
// With a check, the text comes out a little at a time, each piece judged as
// it comes until the check has accepted the text, and a refused text gives
// none at once (failure refused), having cost no more than the text up to
// where it was refused; that text goes to refusedText when given.
std::optional<ByteBuffer> inflateLog(std::string_view compressed, std::size_t limit = maximumInflatedLogSize,
                                     InflateFailure* failure = nullptr, const InflatedTextCheck& check = {},
                                     ByteBuffer* refusedText = nullptr);

}  // namespace lorvane::activitylog
