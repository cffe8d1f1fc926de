/*
 * Builds and runs zsh child processes for command lines. makeProcess prepares a QProcess that runs
 * the shell with "-c" and the command, reads standard input from the null device and keeps
 * standard output and standard error apart. run checks the working folder, starts such a process,
 * blocks until it ends and returns both texts after text::sanitizeUtf8.
 */
#include "lsp/Shell.h"

#include "platform/Text.h"

#include <QDir>
#include <QFileInfo>

namespace lorvane {

namespace {

// Resolved against the process's current folder at the time of the call; an absolute path comes
// back unchanged.
QString absoluteDirectory(const std::string& directory) {
    return QDir::current().absoluteFilePath(text::toQString(directory));
}

}  // namespace

std::unique_ptr<QProcess> Shell::makeProcess(const std::string& command,
                                             const std::optional<std::string>& workingDirectory) {
    auto process = std::make_unique<QProcess>();
    process->setProgram(QString::fromLatin1(shellPath));
    process->setArguments({QStringLiteral("-c"), text::toQString(command)});
    process->setProcessChannelMode(QProcess::SeparateChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    if (workingDirectory)
        process->setWorkingDirectory(absoluteDirectory(*workingDirectory));
    return process;
}

ShellOutput Shell::run(const std::string& command, const std::optional<std::string>& workingDirectory) {
    if (workingDirectory) {
        // Checked before starting, so a missing or non-folder directory gives
        // workingDirectoryNotFound rather than the generic launchFailed.
        const QFileInfo info(absoluteDirectory(*workingDirectory));
        if (!info.isDir()) {
            throw ShellError(ShellError::Case::workingDirectoryNotFound,
                             "The working directory \"" + *workingDirectory + "\" does not exist or is not a folder.");
        }
    }

    auto process = makeProcess(command, workingDirectory);
    process->start(QIODevice::ReadOnly);
    if (!process->waitForStarted(-1)) {
        throw ShellError(ShellError::Case::launchFailed,
                         "Could not launch " + std::string(shellPath) + ": " +
                             text::fromQString(process->errorString()));
    }

    // QProcess drains both pipes while it waits, so neither can fill up and
    // block the child. A command that crashes still counts as finished.
    process->waitForFinished(-1);
    // A process still running after an unbounded wait, or a read error, means the output may be
    // incomplete.
    if (process->state() != QProcess::NotRunning || process->error() == QProcess::ReadError) {
        throw ShellError(ShellError::Case::readFailed,
                         "Could not read the output of the command: " + text::fromQString(process->errorString()));
    }

    const QByteArray out = process->readAllStandardOutput();
    const QByteArray err = process->readAllStandardError();
    return ShellOutput{text::sanitizeUtf8(std::string_view(out.constData(), std::size_t(out.size()))),
                       text::sanitizeUtf8(std::string_view(err.constData(), std::size_t(err.size())))};
}

}  // namespace lorvane
