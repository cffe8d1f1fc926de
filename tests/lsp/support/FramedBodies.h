#pragma once

#include "lsp/LanguageServerResponseBuffer.h"

#include <string>
#include <string_view>
#include <vector>

namespace lorvane::test {

// The bodies of the frames in bytes, in order, read as the clients read what
// a server sends.
inline std::vector<std::string> framedBodies(std::string_view bytes) {
    std::vector<std::string> all;
    LanguageServerResponseBuffer buffer([&all](std::vector<std::string> bodies) {
        all.insert(all.end(), std::make_move_iterator(bodies.begin()), std::make_move_iterator(bodies.end()));
    });
    buffer.append(bytes);
    buffer.extractMessages();
    return all;
}

}  // namespace lorvane::test
