#include "activitylog/LogInflater.h"

#include "platform/MemoryLimit.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>

namespace lorvane::activitylog {

namespace {

// deflate cannot shrink data by more than about 1032 to 1.
constexpr std::size_t kMaxRatio = 1032;
constexpr std::size_t kMaxInitialCapacity = std::size_t(1) << 30;
constexpr std::size_t kMinCapacity = 64 * 1024;

// The output size that a gzip trailer announces (modulo 2^32), bounded by
// what the input can hold, as a first capacity; else a guess.
std::size_t initialCapacity(std::string_view compressed, std::size_t limit) {
    const std::size_t bound =
        std::min({compressed.size() > SIZE_MAX / kMaxRatio ? SIZE_MAX : compressed.size() * kMaxRatio,
                  kMaxInitialCapacity, limit == SIZE_MAX ? limit : limit + 1});
    const auto* bytes = reinterpret_cast<const unsigned char*>(compressed.data());
    if (compressed.size() >= 18 && bytes[0] == 0x1f && bytes[1] == 0x8b) {
        const unsigned char* trailer = bytes + compressed.size() - 4;
        const std::size_t announced = std::size_t(trailer[0]) | std::size_t(trailer[1]) << 8 |
                                      std::size_t(trailer[2]) << 16 | std::size_t(trailer[3]) << 24;
        return std::max(std::min(announced + 1, bound), kMinCapacity);
    }
    return std::max(std::min(compressed.size() * 4, bound), kMinCapacity);
}

}  // namespace

std::optional<ByteBuffer> inflateLog(std::string_view compressed, std::size_t limit, InflateFailure* failure,
                                     const InflatedTextCheck& check, ByteBuffer* refusedText) {
    const auto fail = [&](InflateFailure why) -> std::optional<ByteBuffer> {
        if (failure)
            *failure = why;
        return std::nullopt;
    };
    ByteBuffer out;
    if (compressed.empty())
        return out;
    z_stream stream{};
    const int started = inflateInit2(&stream, 47);
    if (started == Z_MEM_ERROR)
        memory::allocationFailed();  // zlib's state, refused by a memory limit or the system
    if (started != Z_OK)
        return fail(InflateFailure::invalid);
    struct End {
        z_stream* stream;
        ~End() { inflateEnd(stream); }
    } end{&stream};

    // The buffer never grows past one byte more than the limit: that byte
    // tells a text of exactly the limit from a longer one.
    const std::size_t ceiling = limit == SIZE_MAX ? limit : limit + 1;
    // Until the check has judged the text, it comes out in small steps into
    // a small buffer; the full first capacity is taken once it is accepted.
    bool judging = bool(check);
    out.reserve(judging ? std::min(kMinCapacity, ceiling) : initialCapacity(compressed, limit));
    std::size_t consumed = 0;
    for (;;) {
        if (out.size() == out.capacity()) {
            if (out.size() >= ceiling)
                return fail(InflateFailure::tooLarge);
            memory::checkHeap();
            const std::size_t step = std::max(out.capacity() / 2, kMinCapacity);
            out.reserve(ceiling - out.capacity() > step ? out.capacity() + step : ceiling);
        }
        const std::size_t inChunk = std::min<std::size_t>(compressed.size() - consumed, UINT_MAX);
        const std::size_t outChunk =
            std::min<std::size_t>(out.capacity() - out.size(), judging ? kMinCapacity : std::size_t(UINT_MAX));
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data() + consumed));
        stream.avail_in = uInt(inChunk);
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + out.size());
        stream.avail_out = uInt(outChunk);
        const int status = inflate(&stream, Z_NO_FLUSH);
        consumed += inChunk - stream.avail_in;
        out.setSize(out.size() + (outChunk - stream.avail_out));
        if (judging && status != Z_STREAM_END && (status == Z_OK || status == Z_BUF_ERROR)) {
            if (const std::optional<bool> accepted = check(out.view())) {
                if (!*accepted) {
                    if (refusedText)
                        *refusedText = std::move(out);
                    return fail(InflateFailure::refused);
                }
                judging = false;
                out.reserve(initialCapacity(compressed, limit));
            }
        }
        if (status == Z_MEM_ERROR)
            memory::allocationFailed();  // zlib's window, taken on the first call
        if (status == Z_STREAM_END) {
            if (out.size() > limit)
                return fail(InflateFailure::tooLarge);
            out.shrinkToFit();
            return std::optional<ByteBuffer>(std::move(out));
        }
        if (status == Z_BUF_ERROR && stream.avail_out != 0)
            return fail(InflateFailure::invalid);  // the input ended before the stream did
        if (status != Z_OK && status != Z_BUF_ERROR)
            return fail(InflateFailure::invalid);
        if (consumed == compressed.size() && stream.avail_out != 0)
            return fail(InflateFailure::invalid);
    }
}

}  // namespace lorvane::activitylog
