#pragma once

#include <ostream>

namespace lorvane {

// Where the system writes the lines that go to standard output rather than to
// the log (decoding dumps, the activity-log reader's diagnostics). Tests
// redirect it with ScopedStandardOutput. Not meant to be swapped while other
// threads write.
std::ostream& standardOutput();
void setStandardOutput(std::ostream* stream);  // nullptr restores std::cout

class ScopedStandardOutput {
public:
    explicit ScopedStandardOutput(std::ostream& stream);
    ~ScopedStandardOutput();
    ScopedStandardOutput(const ScopedStandardOutput&) = delete;
    ScopedStandardOutput& operator=(const ScopedStandardOutput&) = delete;

private:
    std::ostream* m_previous;
};

}  // namespace lorvane
