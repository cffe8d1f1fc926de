#include "browser/EditorLink.h"

#include "platform/FileUrl.h"
#include "platform/Log.h"

namespace lorvane {

std::optional<std::string> editorLinkText(const Location& location) {
    // The file scheme is stripped before decoding; a decode failure is the only way this returns
    // no link.
    const std::optional<std::string> path = fileurl::percentDecode(fileurl::withoutFileScheme(location.uri));
    if (!path)
        return std::nullopt;
    const std::string tail = *path + ":" + std::to_string(location.range.start.line + 1) + ":"
        + std::to_string(location.range.start.character + 1);
    return "vscode://file/" + fileurl::percentEncodePath(tail);
}

std::string editorLinkPlace(const QUrl& link) {
    static constexpr std::string_view prefix = "vscode://file/";
    const std::string encoded = link.toString(QUrl::FullyEncoded).toStdString();
    if (encoded.compare(0, prefix.size(), prefix) != 0)
        return {};
    const std::optional<std::string> tail = fileurl::percentDecode(encoded.substr(prefix.size()));
    // rfind takes the last colon, which drops only the column: "/w/a.ts:10:5" gives "/w/a.ts:10".
    // An undecodable tail, or one with no colon, gives the empty text.
    const std::size_t column = tail ? tail->rfind(':') : std::string::npos;
    return column == std::string::npos ? std::string() : tail->substr(0, column);
}

std::string locationPlace(const Location& location) {
    return fileurl::decodedPath(location.uri) + ":" + std::to_string(location.range.start.line + 1);
}

void openInEditor(const Location& location, const std::function<void(const QUrl&)>& openUrl,
                  const std::function<void(const std::string& place)>& noLink) {
    const std::optional<std::string> link = editorLinkText(location);
    if (!link) {
        // Static, so the logger is made once, on the first failure.
        static const Logger logger("com.orrelin.lorvane.browser", "EditorLink");
        logger.error("No editor link for a location whose URI does not percent-decode: " + location.uri);
        if (noLink)
            noLink(locationPlace(location));
        return;
    }
    if (openUrl)
        openUrl(QUrl(QString::fromStdString(*link), QUrl::StrictMode));
}

}  // namespace lorvane
