#include "lsp/DroppedRun.h"

#include <limits>

namespace lorvane {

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
        if (++m_quietRuns == m_nextSaid) {
            sayCounted();
            if (m_nextSaid <= std::numeric_limits<std::size_t>::max() / 2)
                m_nextSaid *= 2;
        }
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
    m_quietRuns = 0;
    m_nextSaid = firstCount;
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

}  // namespace lorvane
