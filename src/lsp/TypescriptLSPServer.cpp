#include "lsp/TypescriptLSPServer.h"

#include "lsp/LauncherSupport.h"
#include "lsp/SystemInfo.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/Text.h"


#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

namespace lorvane {

namespace {

const Logger& logger() {
    static const Logger instance("com.orrelin.lorvane.lspServer", "TypescriptLSPServer");
    return instance;
}

constexpr std::array<std::string_view, 3> kMissingNodeTexts = {
    "node: No such file or directory",
    "env: 'node': No such file or directory",
    "env: \u2018node\u2019: No such file or directory",
};
// How each of them ends: one search of a chunk for it finds every place
// where one of them may end inside the chunk.
constexpr std::string_view kMissingNodeEnding = ": No such file or directory";
static_assert(std::all_of(kMissingNodeTexts.begin(), kMissingNodeTexts.end(),
                          [](std::string_view words) { return words.ends_with(kMissingNodeEnding); }));
constexpr std::size_t kLongestMissingNodeText =
    std::max({kMissingNodeTexts[0].size(), kMissingNodeTexts[1].size(), kMissingNodeTexts[2].size()});

bool containsMissingNodeText(std::string_view bytes) {
    return std::any_of(kMissingNodeTexts.begin(), kMissingNodeTexts.end(),
                       [bytes](std::string_view words) { return text::contains(bytes, words); });
}

// Whether path is folder or lies below it; both are absolute and normal.
bool isWithin(const std::filesystem::path& path, const std::filesystem::path& folder) {
    const std::filesystem::path relative = path.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

// Whether the server, looking for a TypeScript of the project, would reach
// path: in the project folder, or in the node_modules folder of the project
// or of a folder above it.
bool belongsToProject(const std::filesystem::path& path, const std::filesystem::path& project) {
    if (isWithin(path, project))
        return true;
    for (std::filesystem::path folder = project;; folder = folder.parent_path()) {
        if (isWithin(path, folder / "node_modules"))
            return true;
        if (folder == folder.parent_path())
            return false;
    }
}

}  // namespace

bool MissingNodeDetector::feed(std::string_view bytes) {
    if (m_found || bytes.empty())
        return m_found;
    // Words that begin before the chunk end in its first bytes: they lie in
    // the tail followed by those.
    std::string seam = m_tail;
    seam.append(bytes.substr(0, kLongestMissingNodeText - 1));
    m_found = containsMissingNodeText(seam);
    // Words wholly inside the chunk: where their ending is, what comes before
    // it. The chunk is searched once, where it lies.
    for (std::size_t from = 0; !m_found;) {
        const std::size_t at = text::find(bytes.substr(from), kMissingNodeEnding);
        if (at == std::string_view::npos)
            break;
        from += at + kMissingNodeEnding.size();
        const std::string_view before = bytes.substr(0, from);
        m_found = std::any_of(kMissingNodeTexts.begin(), kMissingNodeTexts.end(),
                              [before](std::string_view words) { return before.ends_with(words); });
    }
    if (m_found) {
        m_tail = std::string();
        return true;
    }
    // The last bytes of everything fed, as many as words may begin in.
    const std::size_t keep = kLongestMissingNodeText - 1;
    if (bytes.size() >= keep) {
        m_tail.assign(bytes.substr(bytes.size() - keep));
    } else {
        m_tail.append(bytes);
        m_tail.erase(0, m_tail.size() - std::min(m_tail.size(), keep));
    }
    return false;
}

TypescriptLSPServer::TypescriptLSPServer(const LanguageServerConfig& config, const std::string& directory,
                                         std::optional<ServerLaunch> launch)
    : m_launch(launch ? std::move(*launch) : LSPServer::launch(config, directory)),
      m_process(std::make_unique<ChildProcess>(launcher::childProcessSetup(m_launch))),
      m_errorOutputLog(logger(), LogLevel::Info, "[TypescriptServer stderr]") {
    m_process->errorOutput()->setReadHandler([this](std::string_view bytes) { handleStderrData(bytes); });
    m_errorOutputLog.logEndOf(*m_process->errorOutput());
    m_process->setFinishedHandler([this](const ChannelEnd& end) { handleFinished(end); });
}

TypescriptLSPServer::~TypescriptLSPServer() {
    // What the server said last is logged, however it ended.
    m_errorOutputLog.logRest(m_process->takeRest(*m_process->errorOutput()));
    logger().info("[TypescriptServer] Deinit");
    m_process.reset();
}

void TypescriptLSPServer::start() {
    const std::string& program = m_launch.program;
    if (m_launch.error) {
        // What was not found when the program was found is not looked for:
        // nothing runs, and the check tells as for a node that says so.
        logger().error("[TypescriptServer] " + m_launch.error->message());
        if (m_launch.programMissing)
            throw ServerStartError::missingFile(program, m_launch.error->message());
        if (m_launch.error->kind() != ServerError::Case::dependencyNotFound)
            throw ServerStartError("Could not run \"" + program + "\": " + m_launch.error->message());
        m_noNodeFound = NoNodeFoundStatus::noNodeFound;
        postToMainAfter(m_process.get(), scaledDelay(readinessDelay), [this] { checkNodeFound(); });
        return;
    }
    std::string error;
    if (!m_process->start(&error)) {
        logger().error("[TypescriptServer] Error running server process: " + error);
        const std::string message = launcher::startFailure(m_launch, error).message();
        std::error_code ignored;
        if (!std::filesystem::exists(program, ignored))
            throw ServerStartError::missingFile(program, message);
        throw ServerStartError(message);
    }
    m_pid = m_process->processId();
    logger().notice("Running with PID " + std::to_string(m_pid.value_or(0)));
    // The process is ours: when it goes, so does the check.
    postToMainAfter(m_process.get(), scaledDelay(readinessDelay), [this] { checkNodeFound(); });
}

void TypescriptLSPServer::checkNodeFound() {
    if (m_outcomeReported)
        return;
    m_outcomeReported = true;
    if (m_noNodeFound == NoNodeFoundStatus::noNodeFound) {
        if (auto callback = doUponErrorThunk)
            callback(m_launch.error ? *m_launch.error : ServerError::dependencyNotFound("node"));
        return;
    }
    m_noNodeFound = NoNodeFoundStatus::presumedFound;
    if (auto callback = doUponListeningThunk)
        callback(*this);
}

void TypescriptLSPServer::handleStderrData(std::string_view bytes) {
    m_errorOutputLog.log(bytes);
    if (m_missingNode.feed(bytes))
        m_noNodeFound = NoNodeFoundStatus::noNodeFound;
}

void TypescriptLSPServer::handleFinished(const ChannelEnd& end) {
    logger().notice("[Typescript] Process terminated");
    if (m_outcomeReported)
        return;
    // The server ended before the readiness check: it will never answer.
    m_outcomeReported = true;
    const ServerError error =
        m_noNodeFound == NoNodeFoundStatus::noNodeFound
            ? ServerError::dependencyNotFound("node")
            : ServerError::processExited("The language server process " + end.description() +
                                         " before it was ready.");
    logger().error("[TypescriptServer] " + error.message());
    if (auto callback = doUponErrorThunk)
        callback(error);
}

std::optional<std::string> TypescriptLSPServer::findTsserver(const std::string& executablePath,
                                                             const std::string& projectFolder, std::string* reason) {
    namespace fs = std::filesystem;
    const auto fail = [reason](std::string why) -> std::optional<std::string> {
        if (reason)
            *reason = std::move(why);
        return std::nullopt;
    };
    std::error_code error;
    const fs::path program = fs::canonical(executablePath, error);
    if (error)
        return fail("its real path could not be found (" + error.message() + ")");
    fs::path project = fs::weakly_canonical(fs::absolute(projectFolder, error), error);
    if (error)
        project = fs::path(projectFolder).lexically_normal();
    std::optional<std::string> projectsOwn;
    for (fs::path folder = program.parent_path();; folder = folder.parent_path()) {
        if (folder.filename() != "node_modules") {
            const fs::path candidate = folder / "node_modules" / "typescript" / "lib" / "tsserver.js";
            if (fs::is_regular_file(candidate, error)) {
                const fs::path real = fs::canonical(candidate, error);
                if (error || belongsToProject(candidate, project) || belongsToProject(real, project)) {
                    if (!projectsOwn)
                        projectsOwn = candidate.string();
                } else {
                    return real.string();
                }
            }
        }
        if (folder == folder.parent_path())
            break;
    }
    std::string why = "no tsserver.js of a typescript package was found from its install (" +
                      program.parent_path().string() + ")";
    if (projectsOwn)
        why += " outside the project folder and the folders above it; " + *projectsOwn + " is the project's own";
    return fail(why + ".");
}

LanguageServerConfig TypescriptLSPServer::defaultConfig() {
    const std::string tools = defaultCommandLineToolsFolder();
#if defined(__linux__)
    const std::string path = tools + ":/usr/bin:/bin";
#else
    const std::string path = tools;
#endif
    LanguageServerConfig config;
    config.serverType = LanguageServer::typescript;
    config.executablePath = tools + "/typescript-language-server";
#if defined(__linux__)
    // Where the tools folder has none, the one the application itself would
    // run (as the other servers are found); else the tools folder's path, so
    // that a missing server is still named.
    if (!launcher::isExecutableFile(config.executablePath)) {
        if (auto found = launcher::findExecutableOnPath("typescript-language-server", launcher::processPath()))
            config.executablePath = *found;
    }
#endif
    config.launchArguments = {"--stdio"};
    config.environment = std::map<std::string, std::string>{{"PATH", path}};
    return config;
}

}  // namespace lorvane
