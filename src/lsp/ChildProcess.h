#pragma once

#include "lsp/ByteChannel.h"

#include <QObject>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QProcess;
class QSocketNotifier;

namespace lorvane {

class ProcessInput;
class ProcessObject;

// How a child process is started.
struct ChildProcessSetup {
    // The program's file path; a relative path is taken from the
    // application's current directory (no PATH search).
    std::string program;
    std::vector<std::string> arguments;
    // Empty: the application's current directory.
    std::string workingDirectory;
    // When present, the child's whole environment (an empty map gives it an
    // empty one); otherwise the child inherits the application's.
    std::optional<std::map<std::string, std::string>> environment;
    // Without an input pipe the child reads from the null device.
    bool inputPipe = true;
    // Standard error goes into the output channel instead of its own.
    bool mergeErrorOutput = false;
};

// A child process with its standard streams behind byte channels. Lives on the
// main thread. Creating it prepares the child; start launches it.
//
// Each output (the standard output, and the standard error unless merged) is
// read as fast as its reader takes it: while its channel holds all it wants
// (QueuedByteSource::wantsBytes), nothing more is read, and a child that
// writes on waits for room in the pipe.
//
// When the child ends, each output channel delivers what the child wrote and
// then its end; the finished handler runs after every delivery that was due
// to the handlers set at that moment. What the pipes hold when the child
// ends is read a slice per turn of the event loop; should a process that the
// child started hold one open and write on, what it writes after the end is
// not read, so the end comes soon, and costs a bounded amount of memory,
// whatever that process writes. When the child closes one of its
// outputs and still runs outputEndGracePeriod later, that channel ends then,
// with Reason::outputClosed: nothing more can come from it. Destroying a
// ChildProcess never blocks for long: it closes the channels silently (no
// handler runs any more), asks a running child to terminate and kills it if
// it is still running after terminationGracePeriod; takeRest gives first
// what the child wrote and no reader took. Until the child is reaped (or,
// killed, has not gone within another such period) it counts in
// endingsUnderWay; should the application end before that, the child is
// killed and waited for, for a bounded time, before its process object goes.
class ChildProcess : public QObject {
public:
    using FinishedHandler = std::function<void(const ChannelEnd& end)>;

    static constexpr std::chrono::milliseconds terminationGracePeriod{2000};
    // How long a child whose output reached its end may take to exit before
    // the end counts as the output's own: a child that exits closes its
    // output first, and its exit status is the better reason.
    static constexpr std::chrono::milliseconds outputEndGracePeriod{500};

    explicit ChildProcess(ChildProcessSetup setup);
    ~ChildProcess() override;

    const ChildProcessSetup& setup() const { return m_setup; }

    // Launches the child and waits until it runs (or failed to). On failure
    // returns false, stores the reason in error and ends the output channels
    // with Reason::failedToStart. Only the first call launches anything.
    bool start(std::string* error = nullptr);

    bool isRunning() const;
    // The child's process identifier once it runs.
    std::optional<std::int64_t> processId() const { return m_processId; }

    // The child's standard input; none without an input pipe.
    std::shared_ptr<ByteSink> input() const;
    // The child's standard output (with its standard error when merged).
    std::shared_ptr<ByteSource> output() const { return m_output.channel; }
    // The child's standard error; none when merged into the output.
    std::shared_ptr<ByteSource> errorOutput() const { return m_errorOutput.channel; }

    // Runs once on the main thread when the child has ended.
    void setFinishedHandler(FinishedHandler handler) { m_finishedHandler = std::move(handler); }

    // Whether reading the standard output waits until its reader takes what
    // the output channel holds.
    bool outputWaitsForReader() const;

    // How many children of destroyed ChildProcess objects are still ending.
    // Main thread only.
    static std::size_t endingsUnderWay();

    // What the child wrote to channel (its output or error output) and no
    // handler received: what the channel holds, and what its pipe holds now
    // (at most QueuedByteSource::maximumHeldBytes of it), with the channel's
    // end when it came (the end of the pipe, reached here while the child
    // runs, as Reason::outputClosed). Taken out of the channel: none of it is
    // delivered any more. For an owner that goes, so that what the child
    // said last is not lost with it.
    QueuedByteSource::Rest takeRest(const ByteSource& channel);

private:
    // One of the child's outputs: a pipe of ours rather than QProcess's,
    // whose end QProcess reports only once the child has exited, read into
    // a channel.
    struct OutputPipe {
        std::shared_ptr<QueuedByteSource> channel;
        int fds[2] = {-1, -1};
        std::unique_ptr<QSocketNotifier> notifier;
        // Once the child ended: what the pipe held then and is not read yet.
        std::size_t leftAfterEnd = 0;
    };

    void handleFinished(const ChannelEnd& end);
    // Reads a slice of what each pipe held when the child ended, and again
    // in a later turn until all of it is read; then the channels end.
    void readRestAfterEnd();
    // Reads at most most bytes of what pipe held when the child ended, and
    // closes the pipe once all of it is read (or the pipe has no more).
    void readLeftAfterEnd(OutputPipe& pipe, std::size_t most);
    // Reads at most most bytes of what pipe holds, pausing first when paced
    // and the channel wants no more; at its end when paced (the notifier's
    // turn), waits for the child's exit for the grace period. Returns how
    // many bytes it read; the pipe is closed at its end.
    std::size_t readPipe(OutputPipe& pipe, std::size_t most, bool paced);
    void watchPipe(OutputPipe& pipe);
    static void closePipe(OutputPipe& pipe);
    // The outputs that are read: the standard output, and the error output
    // unless it is merged.
    std::vector<OutputPipe*> outputPipes();

    ChildProcessSetup m_setup;
    std::unique_ptr<ProcessObject> m_process;
    std::shared_ptr<ProcessInput> m_input;
    OutputPipe m_output;
    OutputPipe m_errorOutput;  // no channel when merged
    FinishedHandler m_finishedHandler;
    std::optional<std::int64_t> m_processId;
    // How the child ended, once it did.
    std::optional<ChannelEnd> m_end;
    bool m_started = false;
};

}  // namespace lorvane
