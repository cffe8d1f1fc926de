#include "project/FSEventsHandler.h"

#include "lsp/LSPClient.h"
#include "lsp/LSPResponse.h"
#include "lsp/LanguageServerManager.h"
#include "lsp/LanguageServerProtocol.h"
#include "platform/FileUrl.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/RegularFile.h"
#include "platform/Text.h"
#include "project/ModelData.h"
#include "project/ProjectConfig.h"
#include "project/ProjectRegistry.h"
#include "project/SourceCache.h"
#include "project/SourceKitLSPSymbolUpsert.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

namespace lorvane {

namespace fs = std::filesystem;

namespace {

const Logger& logger() {
    static const Logger instance("com.orrelin.lorvane.main", "FSEventsHandler");
    return instance;
}

bool hasFlag(const FileSystemEvent& event, std::uint32_t flag) { return event.flags && (*event.flags & flag); }

// The components of a path made absolute, "." and ".." resolved, without the
// empty one a trailing "/" leaves.
std::vector<std::string> components(std::string_view text) {
    // An absolute path with nothing to resolve splits as it stands.
    if (!text.empty() && text.front() == '/') {
        std::vector<std::string> out{"/"};
        bool plain = true;
        for (std::size_t start = 1; start <= text.size() && plain;) {
            const std::size_t end = std::min(text.find('/', start), text.size());
            const std::string_view part = text.substr(start, end - start);
            plain = part != "." && part != ".." && (!part.empty() || end == text.size());
            if (!part.empty())
                out.emplace_back(part);
            start = end + 1;
        }
        if (plain)
            return out;
    }
    std::error_code error;
    fs::path path = fs::absolute(fs::path(text), error);
    if (error)
        path = fs::path(text);
    std::vector<std::string> out;
    for (const auto& component : path.lexically_normal())
        out.push_back(component.string());
    while (!out.empty() && out.back().empty())
        out.pop_back();
    return out;
}

bool beginsWith(const std::vector<std::string>& path, const std::vector<std::string>& prefix) {
    return path.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

// The file's text; none, with why, when it cannot be read or is not UTF-8.
std::optional<std::string> readText(const std::string& path, std::string& error) {
    std::optional<std::string> bytes = readRegularFile(path, &error);
    if (bytes && !text::isValidUtf8(*bytes)) {
        error = "the file is not valid UTF-8";
        return std::nullopt;
    }
    return bytes;
}

}  // namespace

FSEventsHandler::FSEventsHandler(std::string projectID, ModelData* modelData)
    : m_projectID(std::move(projectID)), m_modelData(modelData) {}

FSEventsHandler::~FSEventsHandler() = default;

const ProjectTools* FSEventsHandler::openProject(std::string_view what) const {
    const ProjectTools* tools = ProjectRegistry::shared().find(m_projectID);
    const bool open = m_modelData && m_modelData->projectID() == m_projectID && tools &&
                      tools->fsEventsHandler.get() == this && tools->projectManager;
    if (!open) {
        logger().debug("Dropping " + std::string(what) + ": " + m_projectID + " is not the open project");
        return nullptr;
    }
    return tools;
}

void FSEventsHandler::handle(const FileSystemEvent& event) {
    const ProjectTools* tools = openProject("the file event for " + event.path);
    if (!tools)
        return;
    if (hasFlag(event, fsevent::kMustScanSubDirs)) {
        // The watcher has logged the overflow and watches on; the changes
        // themselves are unknown.
        logger().notice("File events under " + event.path +
                        " were lost: the items of changed files stay as they were until the project is loaded again");
        return;
    }
    if (!shouldHandle(event))
        return;
    if (hasFlag(event, fsevent::kItemCreated) || hasFlag(event, fsevent::kItemModified)) {
        if (tools->sourceCache)
            tools->sourceCache->removeEntry(fileurl::fileUrlFromPath(event.path));
        reindexFile(event.path);
    } else if (hasFlag(event, fsevent::kItemRemoved)) {
        m_modelData->markSymbolsRemoved(event.path);
    }
}

bool FSEventsHandler::shouldHandle(const FileSystemEvent& event) {
    if (!hasFlag(event, fsevent::kItemIsFile))
        return false;
    const ProjectTools* tools = ProjectRegistry::shared().find(m_projectID);
    if (!tools || !tools->projectManager)
        return false;
    if (!isProjectSourceFile(event.path, tools->projectManager->config))
        return false;
    return hasFlag(event, fsevent::kItemCreated | fsevent::kItemRemoved | fsevent::kItemRenamed |
                              fsevent::kItemModified | fsevent::kRootChanged);
}

void FSEventsHandler::reindexFile(const std::string& path) {
    const std::string uri = fileurl::fileUrlFromPath(path);
    std::string error;
    const std::optional<std::string> text = readText(path, error);
    if (!text) {
        logger().error("Error trying to read created or modified file: " + path + ": " + error);
        return;
    }
    const ProjectTools* tools = openProject("the re-index of " + path);
    if (!tools)
        return;
    const std::shared_ptr<LSPClient> client =
        tools->languageServerManager ? tools->languageServerManager->lspClient() : nullptr;
    if (!client) {
        logger().notice("Not re-indexing " + path + ": the language server is not connected");
        return;
    }

    // Opens the document with the client's language identifier, or sends the
    // new text as a change when the server has the document open already.
    client->sendDocumentText(uri, *text);
    std::weak_ptr<FSEventsHandler> weakSelf = weak_from_this();
    std::weak_ptr<LSPClient> weakClient = client;
    client->deliveringFailedAnswers([&] {
        return client->sendRequest("textDocument/documentSymbol", LanguageServerProtocol::documentSymbolParams(uri),
                                   [weakSelf, weakClient, path](std::shared_ptr<const LSPResponse> response) {
                                       const auto self = weakSelf.lock();
                                       const auto client = weakClient.lock();
                                       if (self && response)
                                           self->handleDocumentSymbolResponse(*response, path, client);
                                   });
    });
}

void FSEventsHandler::handleDocumentSymbolResponse(const LSPResponse& response, const std::string& path,
                                                   const std::shared_ptr<LSPClient>& client) {
    const auto* documentSymbols = dynamic_cast<const ResponseDocumentSymbol*>(&response);
    if (!documentSymbols)
        return;
    if (documentSymbols->failed()) {
        logger().error("Could not re-index " + path + ", its items stay as they were: " +
                       describeFailure(*documentSymbols));
        return;
    }
    // The user may have turned to another project while the server answered.
    if (!openProject("the symbols of " + path))
        return;
    const auto result =
        SourceKitLSPSymbolUpsert::upsert(*m_modelData, documentSymbols->result, fileurl::fileUrlFromPath(path),
                                         m_projectID);
    SourceKitLSPSymbolUpsert::reloadReferences(result.revived, *m_modelData, client);
}

bool isProjectSourceFile(std::string_view path, const ProjectConfig& config) {
    return ProjectSourceFileTest(config)(path);
}

ProjectSourceFileTest::ProjectSourceFileTest(const ProjectConfig& config)
    : m_exclusions(config.exclusionRegexes()), m_projectComponents(components(config.directory)),
      m_extensions(config.language.fileExtensions()) {}

bool ProjectSourceFileTest::operator()(std::string_view path) const {
    const std::string text(path);
    for (const Regex& regex : m_exclusions)
        if (regex.search(text))
            return false;

    const std::vector<std::string> pathComponents = components(path);
    if (!beginsWith(pathComponents, m_projectComponents))
        return false;
    // Not inside the project's ".orrelin" folder.
    if (pathComponents.size() > m_projectComponents.size() && pathComponents[m_projectComponents.size()] == ".orrelin")
        return false;

    if (pathComponents.empty())
        return false;
    const std::string_view extension = fileNameExtension(pathComponents.back());
    if (extension.empty())
        return false;
    return std::find(m_extensions.begin(), m_extensions.end(), extension) != m_extensions.end();
}

ProjectManager::FSEventHandler forwardFSEvent(std::weak_ptr<FSEventsHandler> handler) {
    return [handler = std::move(handler)](const FileSystemEvent& event) {
        // Posts from one thread run in the order posted.
        postToMain(applicationContext(), [handler, event] {
            if (const auto target = handler.lock())
                target->handle(event);
        });
    };
}

}  // namespace lorvane
