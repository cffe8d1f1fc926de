#include "lsp/DroppedRun.h"

namespace lorvane {

void DroppedRun::end() {
    if (!m_logger)
        return;
    if (m_size > m_told)
        m_logger->notice("Dropped " + std::to_string(m_size) + " " + m_what);
    m_logger = nullptr;
    m_size = 0;
    m_told = 0;
    m_recorded = false;
}

}  // namespace lorvane
