/*
 * Exposes a language server manager, built with an empty configuration and "/" as its folder,
 * whose protected state flags and info setters a test can drive directly, with no server process
 * behind them.
 */
#pragma once

#include "lsp/LanguageServerManager.h"

namespace lorvane::test {

// A manager whose flags the test sets directly.
class FlagsManager : public LanguageServerManager {
public:
    FlagsManager() : LanguageServerManager(LanguageServerConfig{}, "/") {}

    struct Flags {
        bool started = false, accepting = false, initializing = false, initialized = false, indexing = false,
             finished = false;
    };
    // Applies all six flags through the manager's setters, in a fixed order from started to
    // finished.
    void set(const Flags& flags) {
        setServerProcessStarted(flags.started);
        setServerAcceptingConnections(flags.accepting);
        setServerInitializing(flags.initializing);
        setServerInitialized(flags.initialized);
        setServerIndexing(flags.indexing);
        setServerFinishedInitialIndexing(flags.finished);
    }
    using LanguageServerManager::setServerInfo;
    using LanguageServerManager::handleIndexingProgressPercent;
};

}  // namespace lorvane::test
