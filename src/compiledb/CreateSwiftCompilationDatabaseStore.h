#pragma once

#include "compiledb/CreateSwiftCompilationDatabaseFeature.h"
#include "compiledb/Store.h"

#include <memory>

namespace lorvane {
struct ProjectTools;
}

namespace lorvane::compiledb {

using CreateSwiftCompilationDatabaseStore =
    Store<CreateSwiftCompilationDatabaseFeature::State, CreateSwiftCompilationDatabaseFeature::Action>;

// A wizard store for a project, in the initial state. Main thread only;
// released with deleteLater while an application object exists.
std::shared_ptr<CreateSwiftCompilationDatabaseStore> makeCreateSwiftCompilationDatabaseStore(ProjectConfig config);
std::shared_ptr<CreateSwiftCompilationDatabaseStore> makeCreateSwiftCompilationDatabaseStore(
    CreateSwiftCompilationDatabaseFeature feature, EffectRunner runner = EffectRunner::threadPool);

// The wizard store kept in a project's tools, or nullptr (a project whose
// server is not the Swift one has none).
std::shared_ptr<CreateSwiftCompilationDatabaseStore> createSwiftCompilationDatabaseStore(const ProjectTools& tools);
void setCreateSwiftCompilationDatabaseStore(ProjectTools& tools,
                                            std::shared_ptr<CreateSwiftCompilationDatabaseStore> store);

}  // namespace lorvane::compiledb
