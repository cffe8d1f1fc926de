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

void append(const std::shared_ptr<QueuedByteSource>& source, const QByteArray& bytes) {
    if (source && !bytes.isEmpty())
        source->append(std::string_view(bytes.constData(), std::size_t(bytes.size())));
}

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
    : m_setup(std::move(setup)),
      m_process(std::make_unique<ProcessObject>()),
      m_output(QueuedByteSource::create()) {
    if (m_setup.inputPipe)
        m_input = std::make_shared<ProcessInput>();
    if (!m_setup.mergeErrorOutput)
        m_errorOutput = QueuedByteSource::create();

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
    m_process->setProcessChannelMode(m_setup.mergeErrorOutput ? QProcess::MergedChannels
                                                              : QProcess::SeparateChannels);
    // Our own pipe takes the place of the output (start puts it there).
    m_process->setStandardOutputFile(QProcess::nullDevice());

    QProcess* process = m_process.get();
    // Merged, the error output is ours to read, not QProcess's (which warns
    // when asked for it).
    if (m_errorOutput) {
        connect(process, &QProcess::readyReadStandardError, this,
                [this, process] { lorvane::append(m_errorOutput, process->readAllStandardError()); });
    }
    connect(process, &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus status) {
        ChannelEnd end;
        end.reason = status == QProcess::CrashExit ? ChannelEnd::Reason::crashed : ChannelEnd::Reason::exited;
        end.exitCode = status == QProcess::CrashExit ? 0 : exitCode;
        handleFinished(end);
    });
}

ChildProcess::~ChildProcess() {
    closeOutputPipe();
    if (m_input)
        m_input->close();
    m_output->detach();
    if (m_errorOutput)
        m_errorOutput->detach();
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
    if (::pipe2(m_outputPipe, O_CLOEXEC) != 0 || ::fcntl(m_outputPipe[0], F_SETFL, O_NONBLOCK) != 0) {
        pipeError = std::generic_category().message(errno);
    } else {
        // In the child, after its standard streams are set up: the pipe
        // becomes its output (dup2 keeps the copy open across exec).
        m_process->setChildProcessModifier([writeEnd = m_outputPipe[1], merge = m_setup.mergeErrorOutput] {
            ::dup2(writeEnd, STDOUT_FILENO);
            if (merge)
                ::dup2(writeEnd, STDERR_FILENO);
        });
        m_process->start(m_setup.inputPipe ? QIODevice::ReadWrite : QIODevice::ReadOnly);
        ::close(m_outputPipe[1]);  // the child has its copy
        m_outputPipe[1] = -1;
    }
    if (!pipeError.empty() || !m_process->waitForStarted(30000)) {
        closeOutputPipe();
        std::string reason = pipeError.empty() ? text::fromQString(m_process->errorString()) : pipeError;
        if (m_process->state() != QProcess::NotRunning) {
            // Still starting after all that time: give up on it.
            m_process->kill();
            m_process->waitForFinished(int(killedChildWait.count()));
        }
        if (error)
            *error = reason;
        ChannelEnd end{ChannelEnd::Reason::failedToStart, 0, reason};
        m_output->finish(end);
        if (m_errorOutput)
            m_errorOutput->finish(end);
        return false;
    }
    m_processId = std::int64_t(m_process->processId());
    if (m_input)
        m_input->open(m_process.get());
    m_outputNotifier = std::make_unique<QSocketNotifier>(m_outputPipe[0], QSocketNotifier::Read);
    connect(m_outputNotifier.get(), &QSocketNotifier::activated, this, [this] { readOutput(); });
    // The channel detaches in the destructor, which drops this handler.
    m_output->setWantsBytesHandler([this] {
        if (m_outputNotifier)
            m_outputNotifier->setEnabled(true);
    });
    return true;
}

bool ChildProcess::readOutput(bool all) {
    char buffer[64 * 1024];
    // A turn reads a bounded amount, so that other events get their turn.
    for (int chunk = 0; (all || chunk < 16) && m_outputPipe[0] >= 0; ++chunk) {
        if (!all && !m_output->wantsBytes()) {
            // The reader is behind: the rest waits in the pipe until it has
            // taken what the channel holds.
            m_outputNotifier->setEnabled(false);
            return false;
        }
        const ssize_t count = ::read(m_outputPipe[0], buffer, sizeof buffer);
        if (count > 0) {
            m_output->append(std::string_view(buffer, std::size_t(count)));
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return false;
        // The end of the output (a read error ends it too).
        closeOutputPipe();
        if (isRunning()) {
            QTimer::singleShot(outputEndGracePeriod, this, [this] {
                if (isRunning())
                    m_output->finish(ChannelEnd{ChannelEnd::Reason::outputClosed, 0, {}});
            });
        }
        return true;
    }
    return m_outputPipe[0] < 0;
}

void ChildProcess::closeOutputPipe() {
    m_outputNotifier.reset();
    for (int& fd : m_outputPipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

bool ChildProcess::outputWaitsForReader() const { return m_outputNotifier && !m_outputNotifier->isEnabled(); }

bool ChildProcess::isRunning() const { return m_process && m_process->state() == QProcess::Running; }

std::shared_ptr<ByteSink> ChildProcess::input() const { return m_input; }

void ChildProcess::handleFinished(const ChannelEnd& end) {
    // QProcess reads what is left in its pipes before it reports the end;
    // take anything it still holds, and what our output pipe holds. Should
    // another process hold the pipe open, the output ends here all the same.
    if (m_errorOutput)
        lorvane::append(m_errorOutput, m_process->readAllStandardError());
    readOutput(true);
    closeOutputPipe();
    if (m_input)
        m_input->close();
    m_output->finish(end);
    if (m_errorOutput)
        m_errorOutput->finish(end);

    // Posted after the channels' deliveries, so it runs after them.
    postToMain(applicationContext(), [guard = QPointer<ChildProcess>(this), end] {
        if (!guard || !guard->m_finishedHandler)
            return;
        auto handler = guard->m_finishedHandler;
        handler(end);
    });
}

}  // namespace lorvane
