#include "platform/StandardOutput.h"

#include <atomic>
#include <iostream>

namespace lorvane {

namespace {
std::atomic<std::ostream*> g_stream{nullptr};
}

std::ostream& standardOutput() {
    std::ostream* stream = g_stream.load();
    return stream ? *stream : std::cout;
}

void setStandardOutput(std::ostream* stream) { g_stream.store(stream); }

ScopedStandardOutput::ScopedStandardOutput(std::ostream& stream) : m_previous(g_stream.load()) {
    g_stream.store(&stream);
}

ScopedStandardOutput::~ScopedStandardOutput() { g_stream.store(m_previous); }

}  // namespace lorvane
