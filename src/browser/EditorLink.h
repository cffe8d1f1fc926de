#pragma once

#include "lsp/Location.h"

#include <QUrl>

#include <functional>
#include <optional>
#include <string>

namespace lorvane {

// The "vscode://file/" link that opens a location in the external editor:
// the decoded path, ":", the one-based line, ":", the one-based column, all
// percent-encoded for a URL path ("/work/My App/a.ts", line 9, character 4
// gives "vscode://file//work/My%20App/a.ts:10:5"). None when the location's
// URI does not percent-decode: such an item has no link.
std::optional<std::string> editorLinkText(const Location& location);

// Where an editor link points: "<path>:<line>" (the column left off); empty
// for a link that is not one.
std::string editorLinkPlace(const QUrl& link);

// Hands the location's editor link to openUrl; logs and does nothing when the
// location has no link. openUrl is the application's URL opener.
void openInEditor(const Location& location, const std::function<void(const QUrl&)>& openUrl);

}  // namespace lorvane
