/*
 * Builds wizard stores and keeps them in a project's tools. The config overload puts the config in
 * a default feature and forwards it to the feature overload, which makes the store in the initial
 * state with the given effect runner (the thread pool by default) under the name
 * "CreateSwiftCompilationDatabase". The getter casts the project's untyped slot back to this store
 * type.
 */
#include "compiledb/CreateSwiftCompilationDatabaseStore.h"

#include "platform/MainThread.h"
#include "project/ProjectRegistry.h"

namespace lorvane::compiledb {

// A default feature: the two-minute scheme listing limit and no injected clock, so build IDs use
// the system clock.
std::shared_ptr<CreateSwiftCompilationDatabaseStore> makeCreateSwiftCompilationDatabaseStore(ProjectConfig config) {
    CreateSwiftCompilationDatabaseFeature feature;
    feature.projectConfig = std::move(config);
    return makeCreateSwiftCompilationDatabaseStore(std::move(feature));
}

std::shared_ptr<CreateSwiftCompilationDatabaseStore> makeCreateSwiftCompilationDatabaseStore(
    CreateSwiftCompilationDatabaseFeature feature, EffectRunner runner) {
    return makeSharedQObject<CreateSwiftCompilationDatabaseStore>(
        CreateSwiftCompilationDatabaseFeature::State{}, std::move(feature), runner, "CreateSwiftCompilationDatabase");
}

// The slot is only ever filled through the setter below, so it holds a store
// of this type or nothing.
std::shared_ptr<CreateSwiftCompilationDatabaseStore> createSwiftCompilationDatabaseStore(const ProjectTools& tools) {
    // static_pointer_cast does no type check; a null slot gives nullptr.
    return std::static_pointer_cast<CreateSwiftCompilationDatabaseStore>(tools.createSwiftCompilationDatabaseStore);
}

void setCreateSwiftCompilationDatabaseStore(ProjectTools& tools,
                                            std::shared_ptr<CreateSwiftCompilationDatabaseStore> store) {
    tools.createSwiftCompilationDatabaseStore = std::move(store);
}

}  // namespace lorvane::compiledb
