#include "lsp/ChildProcess.h"

#include "platform/MainThread.h"
#include "platform/Text.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <QSocketNotifier>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>

namespace lorvane {

// The child's standard input. Writes go through QProcess, which queues them
// and writes when the pipe can take them (never blocking, and without
// SIGPIPE when the child has gone); bytesToWrite is what it holds.
class ProcessInput final : public ByteSink, public std::enable_shared_from_this<ProcessInput> {
public:
    bool write(std::string_view bytes) override {
        if (!isMainThread()) {
            if (!m_open.load())
                return false;
            postToMain(applicationContext(), [weak = weak_from_this(), copy = std::string(bytes)] {
                if (auto self = weak.lock())
                    self->write(copy);
            });
            return true;
        }
        if (!m_open.load() || !m_process)
            return false;
        if (bytes.empty())
            return true;
        return m_process->write(bytes.data(), qint64(bytes.size())) == qint64(bytes.size());
    }

    bool isOpen() const override { return m_open.load(); }

    std::size_t bytesToWrite() const override {
        return m_process ? std::size_t(std::max<qint64>(m_process->bytesToWrite(), 0)) : 0;
    }

    // Main thread only.
    void open(QProcess* process) {
        m_process = process;
        m_open.store(true);
    }
    void close() {
        m_open.store(false);
        m_process = nullptr;
    }

private:
    QProcess* m_process = nullptr;  // touched on the main thread only
    std::atomic<bool> m_open{false};
};

namespace {

// How long the end of a killed child is waited for.
constexpr std::chrono::milliseconds killedChildWait{3000};

// Children whose ChildProcess went while they ran and that have not been
// reaped yet (nor given up on). Main thread only.
std::size_t g_endingsUnderWay = 0;

}  // namespace

// A child's process object. Should it go while the child still runs (the
// application ends before the child's end in the background is done), it
// kills the child and waits a bounded time for its end first: the process
// object never outlives the child silently, nor the child it.
class ProcessObject final : public QProcess {
public:
    ~ProcessObject() override {
        setEnding(false);
        if (state() == NotRunning)
            return;
        // The handlers of a child that is ending have nothing to hear.
        blockSignals(true);
        kill();
        waitForFinished(int(killedChildWait.count()));
    }

    // Whether the child counts in g_endingsUnderWay.
    void setEnding(bool ending) {
        if (ending == m_ending)
            return;
        m_ending = ending;
        if (ending)
            ++g_endingsUnderWay;
        else
            --g_endingsUnderWay;
    }

private:
    bool m_ending = false;
};

namespace {

// What one read of an output pipe takes at most: a pipe's whole buffer.
constexpr std::size_t readSize = 64 * 1024;

// Ends a child that outlives its owner without blocking the caller: the
// process object moves to the application, asks the child to terminate, kills
// it after the grace period and deletes itself once the child is reaped.
// Counted in g_endingsUnderWay until then, or until a killed child has had
// another grace period to go.
void terminateInBackground(std::unique_ptr<ProcessObject> process) {
    if (!process || process->state() == QProcess::NotRunning)
        return;
    QObject* app = applicationContext();
    if (!app || !isMainThread() || QCoreApplication::closingDown()) {
        // No event loop to wait on: the object's destruction ends the child.
        return;
    }
    ProcessObject* raw = process.release();
    raw->setParent(app);
    raw->setEnding(true);
    QObject::connect(raw, &QProcess::finished, raw, [raw] {
        raw->setEnding(false);
        raw->deleteLater();
    });
    raw->closeWriteChannel();
    raw->terminate();
    QTimer::singleShot(ChildProcess::terminationGracePeriod, raw, [raw] {
        if (raw->state() == QProcess::NotRunning)
            return;
        raw->kill();
        QTimer::singleShot(ChildProcess::terminationGracePeriod, raw, [raw] { raw->setEnding(false); });
    });
}

}  // namespace

ChildProcess::ChildProcess(ChildProcessSetup setup)
    : m_setup(std::move(setup)), m_process(std::make_unique<ProcessObject>()) {
    m_output.channel = QueuedByteSource::create();
    if (m_setup.inputPipe)
        m_input = std::make_shared<ProcessInput>();
    if (!m_setup.mergeErrorOutput)
        m_errorOutput.channel = QueuedByteSource::create();

    QString program;
    if (!m_setup.program.empty())
        program = QDir::current().absoluteFilePath(text::toQString(m_setup.program));
    m_process->setProgram(program);
    QStringList arguments;
    for (const auto& argument : m_setup.arguments)
        arguments << text::toQString(argument);
    m_process->setArguments(arguments);
    if (!m_setup.workingDirectory.empty())
        m_process->setWorkingDirectory(text::toQString(m_setup.workingDirectory));
    if (m_setup.environment) {
        QProcessEnvironment environment;  // empty: nothing inherited
        for (const auto& [name, value] : *m_setup.environment)
            environment.insert(text::toQString(name), text::toQString(value));
        m_process->setProcessEnvironment(environment);
    }
    if (!m_setup.inputPipe)
        m_process->setStandardInputFile(QProcess::nullDevice());
    // Pipes of our own take the place of both outputs (start puts them there).
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    m_process->setStandardOutputFile(QProcess::nullDevice());
    m_process->setStandardErrorFile(QProcess::nullDevice());

    connect(m_process.get(), &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus status) {
        ChannelEnd end;
        end.reason = status == QProcess::CrashExit ? ChannelEnd::Reason::crashed : ChannelEnd::Reason::exited;
        end.exitCode = status == QProcess::CrashExit ? 0 : exitCode;
        handleFinished(end);
    });
}

ChildProcess::~ChildProcess() {
    for (OutputPipe* pipe : outputPipes()) {
        closePipe(*pipe);
        pipe->channel->detach();
    }
    if (m_input)
        m_input->close();
    m_finishedHandler = nullptr;
    QObject::disconnect(m_process.get(), nullptr, this, nullptr);
    terminateInBackground(std::move(m_process));
}

std::size_t ChildProcess::endingsUnderWay() { return g_endingsUnderWay; }

bool ChildProcess::start(std::string* error) {
    if (m_started) {
        if (error)
            *error = "The process was started already.";
        return false;
    }
    m_started = true;

    std::string pipeError;
    for (OutputPipe* pipe : outputPipes()) {
        if (::pipe2(pipe->fds, O_CLOEXEC) != 0 || ::fcntl(pipe->fds[0], F_SETFL, O_NONBLOCK) != 0) {
            pipeError = std::generic_category().message(errno);
            break;
        }
    }
    if (pipeError.empty()) {
        // In the child, after its standard streams are set up: the pipes
        // become its outputs (dup2 keeps the copies open across exec).
        const int outputEnd = m_output.fds[1];
        const int errorEnd = m_errorOutput.channel ? m_errorOutput.fds[1] : outputEnd;
        m_process->setChildProcessModifier([outputEnd, errorEnd] {
            ::dup2(outputEnd, STDOUT_FILENO);
            ::dup2(errorEnd, STDERR_FILENO);
        });
        m_process->start(m_setup.inputPipe ? QIODevice::ReadWrite : QIODevice::ReadOnly);
        for (OutputPipe* pipe : outputPipes()) {
            ::close(pipe->fds[1]);  // the child has its copy
            pipe->fds[1] = -1;
        }
    }
    if (!pipeError.empty() || !m_process->waitForStarted(30000)) {
        std::string reason = pipeError.empty() ? text::fromQString(m_process->errorString()) : pipeError;
        if (m_process->state() != QProcess::NotRunning) {
            // Still starting after all that time: give up on it.
            m_process->kill();
            m_process->waitForFinished(int(killedChildWait.count()));
        }
        if (error)
            *error = reason;
        const ChannelEnd end{ChannelEnd::Reason::failedToStart, 0, reason};
        for (OutputPipe* pipe : outputPipes()) {
            closePipe(*pipe);
            pipe->channel->finish(end);
        }
        return false;
    }
    m_processId = std::int64_t(m_process->processId());
    if (m_input)
        m_input->open(m_process.get());
    for (OutputPipe* pipe : outputPipes())
        watchPipe(*pipe);
    return true;
}

void ChildProcess::watchPipe(OutputPipe& pipe) {
    pipe.notifier = std::make_unique<QSocketNotifier>(pipe.fds[0], QSocketNotifier::Read);
    // A turn reads once, so that other events get their turn: the notifier
    // comes again while the pipe holds more.
    connect(pipe.notifier.get(), &QSocketNotifier::activated, this,
            [this, &pipe] { readPipe(pipe, readSize, true); });
    // The channel detaches in the destructor, which drops this handler.
    pipe.channel->setWantsBytesHandler([&pipe] {
        if (pipe.notifier)
            pipe.notifier->setEnabled(true);
    });
}

std::size_t ChildProcess::readPipe(OutputPipe& pipe, std::size_t most, bool paced) {
    char buffer[readSize];
    std::size_t done = 0;
    while (done < most && pipe.fds[0] >= 0) {
        if (paced && !pipe.channel->wantsBytes()) {
            // The reader is behind: the rest waits in the pipe until it has
            // taken what the channel holds.
            pipe.notifier->setEnabled(false);
            break;
        }
        const ssize_t count = ::read(pipe.fds[0], buffer, std::min(sizeof buffer, most - done));
        if (count > 0) {
            pipe.channel->append(std::string_view(buffer, std::size_t(count)));
            done += std::size_t(count);
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        // The end of the output (a read error ends it too). The notifier's
        // turn gives a child that runs on a grace period before its output
        // ends; the other callers end it themselves, and may run when no
        // timer can (the application gone first), so nothing waits for them.
        closePipe(pipe);
        if (paced && isRunning()) {
            // The timer goes with the child (its context), and holds nothing
            // of it: the channel's owner may let go of it before it fires.
            QTimer::singleShot(outputEndGracePeriod, this, [this, &pipe] {
                if (isRunning())
                    pipe.channel->finish(ChannelEnd{ChannelEnd::Reason::outputClosed, 0, {}});
            });
        }
    }
    return done;
}

void ChildProcess::readLeftAfterEnd(OutputPipe& pipe, std::size_t most) {
    const std::size_t read = readPipe(pipe, std::min(most, pipe.leftAfterEnd), false);
    // Nothing read: the pipe is empty or closed after all.
    pipe.leftAfterEnd = read == 0 ? 0 : pipe.leftAfterEnd - read;
    if (pipe.leftAfterEnd == 0)
        closePipe(pipe);
}

void ChildProcess::closePipe(OutputPipe& pipe) {
    pipe.notifier.reset();
    for (int& fd : pipe.fds) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

std::vector<ChildProcess::OutputPipe*> ChildProcess::outputPipes() {
    if (m_errorOutput.channel)
        return {&m_output, &m_errorOutput};
    return {&m_output};
}

bool ChildProcess::outputWaitsForReader() const { return m_output.notifier && !m_output.notifier->isEnabled(); }

QueuedByteSource::Rest ChildProcess::takeRest(const ByteSource& channel) {
    for (OutputPipe* pipe : outputPipes()) {
        if (pipe->channel.get() != &channel)
            continue;
        if (m_end) {
            // The child ended, and what it left in the pipe is being read:
            // the rest of it, then the child's end.
            while (pipe->fds[0] >= 0)
                readLeftAfterEnd(*pipe, pipe->leftAfterEnd);
            pipe->channel->finish(*m_end);
        } else {
            readPipe(*pipe, QueuedByteSource::maximumHeldBytes, false);
            // A pipe of a child that ran is closed at its end only.
            if (pipe->fds[0] < 0 && m_processId)
                pipe->channel->finish(ChannelEnd{ChannelEnd::Reason::outputClosed, 0, {}});
        }
        return pipe->channel->takeRest();
    }
    return {};
}

bool ChildProcess::isRunning() const { return m_process && m_process->state() == QProcess::Running; }

std::shared_ptr<ByteSink> ChildProcess::input() const { return m_input; }

void ChildProcess::handleFinished(const ChannelEnd& end) {
    if (m_input)
        m_input->close();
    m_end = end;
    // What the output pipes hold now is what the child left there. Should a
    // process it started hold one open and write on, what that writes later
    // is not read: the output ends once what was there is read.
    for (OutputPipe* pipe : outputPipes()) {
        pipe->notifier.reset();
        int held = 0;
        if (pipe->fds[0] >= 0 && ::ioctl(pipe->fds[0], FIONREAD, &held) == 0 && held > 0)
            pipe->leftAfterEnd = std::size_t(held);
        else
            closePipe(*pipe);
    }
    readRestAfterEnd();
}

void ChildProcess::readRestAfterEnd() {
    // One read of each pipe per turn of the event loop, so that the reader's
    // deliveries and other events come between them.
    bool more = false;
    for (OutputPipe* pipe : outputPipes()) {
        if (pipe->fds[0] >= 0)
            readLeftAfterEnd(*pipe, readSize);
        more = more || pipe->fds[0] >= 0;
    }
    if (more) {
        postToMain(this, [this] { readRestAfterEnd(); });
        return;
    }
    for (OutputPipe* pipe : outputPipes())
        pipe->channel->finish(*m_end);

    // Posted after the channels' deliveries, so it runs after them.
    postToMain(applicationContext(), [guard = QPointer<ChildProcess>(this), end = *m_end] {
        if (!guard || !guard->m_finishedHandler)
            return;
        auto handler = guard->m_finishedHandler;
        handler(end);
    });
}

}  // namespace lorvane
