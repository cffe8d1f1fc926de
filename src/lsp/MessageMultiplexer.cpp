/*
 * Decodes only "id" and "method" from a message object; a member that is missing leaves its
 * optional empty.
 */
#include "lsp/MessageMultiplexer.h"

namespace lorvane {

MessageMultiplexer MessageMultiplexer::decode(const nlohmann::json& body, const CodingPath& path) {
    const auto& members = decoding::object(body, path);
    MessageMultiplexer message;
    // A present "id" must decode as an unsigned integer, or decoding fails for the whole message.
    if (const auto* id = decoding::optional(members, "id"))
        message.id = decoding::unsignedInteger(*id, path.member("id"));
    if (const auto* method = decoding::optional(members, "method"))
        message.method = decoding::string(*method, path.member("method"));
    return message;
}

}  // namespace lorvane
