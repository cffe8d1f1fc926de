#include "lsp/DroppedRun.h"

#include "platform/Text.h"

#include <bit>

namespace lorvane {

// The counted runs are said each time their number is a power of two from this one.
static_assert(std::has_single_bit(DroppedRun::firstCount));

void DroppedRun::start(Writer writer) {
    m_underWay = true;
    m_writer = std::move(writer);
    m_whole = m_runs < m_kind.wholeRuns;
    ++m_runs;
}

void DroppedRun::end() {
    if (!m_underWay)
        return;
    m_underWay = false;
    if (m_whole) {
        if (m_kind.saysRunEnd && m_size > m_told)
            m_writer(m_kind.level, m_kind.prefix + "Dropped " + std::to_string(m_size) + " " + m_kind.what);
    } else {
        ++m_countedRuns;
        m_countedSize += m_size;
        m_countedBytes += m_bytes;
        // The runs of the stream counted so far; said at 16, 32, 64, ...
        const std::size_t quiet = m_runs - m_kind.wholeRuns;
        if (quiet >= firstCount && std::has_single_bit(quiet))
            sayCounted();
    }
    m_size = 0;
    m_bytes = 0;
    m_told = 0;
    m_recorded = false;
}

void DroppedRun::finish() {
    end();
    if (m_countedRuns > 0)
        sayCounted();
    // Another stream begins afresh.
    m_runs = 0;
}

void DroppedRun::sayCounted() {
    std::string text = m_kind.prefix + m_kind.lead + std::to_string(m_countedSize) + " more " + m_kind.what;
    if (!m_kind.amountIsBytes && m_countedBytes > 0)
        text += " (" + std::to_string(m_countedBytes) + " bytes)";
    if (m_countedRuns != m_countedSize || m_kind.amountIsBytes)
        text += " in " + std::to_string(m_countedRuns) + (m_countedRuns == 1 ? " run" : " runs");
    text += ", not logged one by one";
    m_writer(m_kind.level, text);
    m_countedRuns = 0;
    m_countedSize = 0;
    m_countedBytes = 0;
}

UnreadableChunks::UnreadableChunks(std::string prefix)
    : m_prefix(std::move(prefix)),
      m_run(DroppedRun::Kind("chunks that couldn't be converted into a string").kept().prefixed(m_prefix + " ")) {}

bool UnreadableChunks::check(const Logger& logger, std::string_view bytes) {
    if (text::isValidUtf8(bytes))
        return true;
    m_run.add(logger, 1, bytes.size(), LogLevel::Default,
              [&] { return m_prefix + " Got data, but couldn't convert it into a string"; });
    return false;
}

}  // namespace lorvane
