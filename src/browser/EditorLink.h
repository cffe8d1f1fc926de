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

// Where a location is: "<path>:<line>", the URI's decoded path (its bytes,
// which need not be UTF-8) and the one-based line.
std::string locationPlace(const Location& location);

// Hands the location's editor link to openUrl. When the location has no
// link, logs and calls noLink, when given, with locationPlace(location).
// openUrl is the application's URL opener.
void openInEditor(const Location& location, const std::function<void(const QUrl&)>& openUrl,
                  const std::function<void(const std::string& place)>& noLink = {});

}  // namespace lorvane
