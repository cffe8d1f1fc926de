#include "compiledb/FileItem.h"

#include "platform/FileUrl.h"
#include "platform/Text.h"

namespace lorvane::compiledb {

namespace {
constexpr std::string_view kFileScheme = "file://";

std::size_t combine(std::size_t seed, std::size_t value) {
    return seed ^ (value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2));
}
}  // namespace

std::optional<std::string> filePath(std::string_view url) {
    if (!text::startsWith(url, kFileScheme))
        return std::nullopt;
    auto path = fileurl::percentDecode(url.substr(kFileScheme.size()));
    if (!path || path->empty() || path->front() != '/')
        return std::nullopt;
    while (path->size() > 1 && path->back() == '/')
        path->pop_back();
    return path;
}

std::optional<std::string_view> filePathView(std::string_view url, std::string& buffer) {
    if (!text::startsWith(url, kFileScheme))
        return std::nullopt;
    std::string_view path = url.substr(kFileScheme.size());
    if (path.find('%') != std::string_view::npos) {
        auto decoded = filePath(url);
        if (!decoded)
            return std::nullopt;
        buffer = std::move(*decoded);
        return std::string_view(buffer);
    }
    if (path.empty() || path.front() != '/' || (!text::isAscii(path) && !text::isValidUtf8(path)))
        return std::nullopt;
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    return path;
}

URL folderURL(std::string_view path) {
    return fileurl::fileUrlFromPath(path);
}

SharedText::SharedText(std::string text) {
    const std::size_t hash = std::hash<std::string>{}(text);
    m_value = std::make_shared<const Value>(Value{std::move(text), hash});
}

SharedText SharedText::withOwnCount() const {
    // The text stays while the new count's last holder keeps the old one.
    return SharedText(std::shared_ptr<const Value>(m_value.get(), [owner = m_value](const Value*) {}));
}

std::size_t FileItem::hash() const {
    return combine(combine(workingDirectory.hash(), std::hash<std::string>{}(url)), compileCommand.hash());
}

}  // namespace lorvane::compiledb
