/*
 * Tracks runs of dropped pieces and decides which to log in full and which only to count, so each
 * stream has a bounded number of records. start opens a run with its writer. tells uses up a
 * reason's allowance of whole runs. end either logs the run's size or adds the run to counts,
 * which are said at 16, 32, 64, ... runs. finish says whatever counts remain and clears each
 * reason's history for the next stream.
 */
#include "lsp/DroppedRun.h"

#include "platform/Text.h"

#include <algorithm>
#include <bit>

namespace lorvane {

// The counted runs are said each time their number is a power of two from this one.
static_assert(std::has_single_bit(DroppedRun::firstCount));

void DroppedRun::start(Writer writer) {
    m_underWay = true;
    m_writer = std::move(writer);
    // The run number lets tells record lastRun, so a reason is told at most once within one run.
    ++m_run;
}

bool DroppedRun::tells(Reason reason) {
    m_offered = true;
    auto told = std::find_if(m_reasons.begin(), m_reasons.end(),
                             [&](const Told& entry) { return entry.reason == reason; });
    if (told == m_reasons.end())
        told = m_reasons.insert(m_reasons.end(), Told{std::string(reason)});
    // A reason already told in this run adds no record. So does a reason whose wholeRuns runs are
    // used up (3 by default). The piece is then only counted.
    if (told->lastRun == m_run || told->runs >= m_kind.wholeRuns)
        return false;
    ++told->runs;
    told->lastRun = m_run;
    m_whole = true;
    return true;
}

void DroppedRun::end() {
    if (!m_underWay)
        return;
    m_underWay = false;
    // A run whose pieces all came without records is judged by its first piece's reason, so it can
    // still be logged whole if that reason has runs left.
    if (!m_whole && !m_offered)
        tells(m_firstReason);
    if (m_whole) {
        if (m_kind.sizeAtRunEnd)
            m_writer(m_kind.level, m_kind.prefix + "Dropped " + std::to_string(m_size) + " " + m_kind.what + " (" +
                                       std::to_string(m_bytes) + " bytes)");
        else if (m_kind.saysRunEnd && m_size > m_told)
            m_writer(m_kind.level, m_kind.prefix + "Dropped " + std::to_string(m_size) + " " + m_kind.what);
    } else {
        ++m_countedRuns;
        m_countedSize += m_size;
        m_countedBytes += m_bytes;
        // The runs of the stream counted so far; said at 16, 32, 64, ...
        ++m_quietRuns;
        // With firstCount at 16, the counts are said when m_quietRuns reaches 16, 32 and 64; runs
        // 17 to 31 stay silent.
        if (m_quietRuns >= firstCount && std::has_single_bit(m_quietRuns))
            sayCounted();
    }
    // Clearing the per-run state here means the next add begins a fresh run through begin.
    m_whole = false;
    m_offered = false;
    m_firstReason = {};
    m_size = 0;
    m_bytes = 0;
    m_told = 0;
}

void DroppedRun::finish() {
    end();
    // Counts gathered since the last power of two are said here, so none are lost when the stream
    // ends.
    if (m_countedRuns > 0)
        sayCounted();
    // Another stream begins afresh.
    m_reasons.clear();
    m_quietRuns = 0;
}

void DroppedRun::sayCounted() {
    std::string text = m_kind.prefix + m_kind.lead + std::to_string(m_countedSize) + " more " + m_kind.what;
    if (!m_kind.amountIsBytes && m_countedBytes > 0)
        text += " (" + std::to_string(m_countedBytes) + " bytes)";
    if (m_countedRuns != m_countedSize || m_kind.amountIsBytes)
        text += " in " + std::to_string(m_countedRuns) + (m_countedRuns == 1 ? " run" : " runs");
    text += ", not logged one by one";
    m_writer(m_kind.level, text);
    // Clearing after writing makes the next counted record say only what came after this one.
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
