/*
 * Gives the wizard a single logger, created on the first call and returned to every later caller.
 */
#pragma once

#include "platform/Log.h"

namespace lorvane::compiledb {

// The wizard's logger: "com.orrelin.lorvane.main.CreateSwiftCompilationDatabase".
inline const Logger& wizardLogger() {
    static const Logger logger("com.orrelin.lorvane.main", "CreateSwiftCompilationDatabase");
    return logger;
}

}  // namespace lorvane::compiledb
