/*
 * Decodes a "$/progress" body into a NotificationProgress, walking method, params.token and
 * params.value, and passing each member's CodingPath to the decoding helpers.
 */
#include "lsp/LSPNotification.h"

namespace lorvane {

NotificationProgress NotificationProgress::decode(const nlohmann::json& body, const CodingPath& path) {
    const auto& members = decoding::object(body, path);
    NotificationProgress notification;
    // The method is taken from the body, not fixed to "$/progress".
    notification.method = decoding::string(decoding::required(members, "method", path), path.member("method"));

    const CodingPath paramsPath = path.member("params");
    const auto& params = decoding::object(decoding::required(members, "params", path), paramsPath);
    // The token must be a string; a numeric token goes to decoding::string.
    notification.params.token =
        decoding::string(decoding::required(params, "token", paramsPath), paramsPath.member("token"));

    const CodingPath valuePath = paramsPath.member("value");
    const auto& value = decoding::object(decoding::required(params, "value", paramsPath), valuePath);
    Value& out = notification.params.value;
    out.kind = decoding::string(decoding::required(value, "kind", valuePath), valuePath.member("kind"));
    // Absent optional members stay nullopt, so a "report" with only a kind keeps its title empty.
    if (const auto* title = decoding::optional(value, "title"))
        out.title = decoding::string(*title, valuePath.member("title"));
    if (const auto* cancellable = decoding::optional(value, "cancellable"))
        out.cancellable = decoding::boolean(*cancellable, valuePath.member("cancellable"));
    if (const auto* message = decoding::optional(value, "message"))
        out.message = decoding::string(*message, valuePath.member("message"));
    if (const auto* percentage = decoding::optional(value, "percentage"))
        out.percentage = decoding::unsignedInteger(*percentage, valuePath.member("percentage"));
    return notification;
}

}  // namespace lorvane
