/*
 * Checks the process-wide ProjectRegistry. There is one shared instance, and entries are keyed by
 * the exact folder URL text, so registering the same text again replaces the entry. Each project's
 * store is held without its type; the registry keeps it alive and hands back the same object.
 */
#include "project/ProjectRegistry.h"
#include "project/SourceCache.h"

#include <gtest/gtest.h>

using namespace lorvane;

namespace {

class Registry : public ::testing::Test {
protected:
    // The shared registry outlives each fixture, so it is cleared here; otherwise registrations
    // from one test would still be present in the next.
    void TearDown() override { ProjectRegistry::shared().reset(); }

    static ProjectTools tools() {
        ProjectTools t;
        t.sourceCache = std::make_shared<SourceCache>();
        return t;
    }
};

}  // namespace

TEST_F(Registry, LooksUpByTheFolderUrlText) {
    auto& registry = ProjectRegistry::shared();
    EXPECT_EQ(&registry, &ProjectRegistry::shared());
    EXPECT_FALSE(registry.find("file:///a/"));

    const ProjectTools firstA = tools();
    registry.registerProject("file:///a/", firstA);
    registry.registerProject("file:///b/", tools());
    const ProjectTools secondA = tools();
    secondA.sourceCache->removeEntry("file:///x");  // a different service object
    registry.registerProject("file:///a/", secondA);

    EXPECT_EQ(registry.openProjects.size(), 2u);
    ASSERT_TRUE(registry.find("file:///a/"));
    EXPECT_EQ(registry.find("file:///a/")->sourceCache, secondA.sourceCache);
    EXPECT_NE(registry.find("file:///a/")->sourceCache, firstA.sourceCache);
    EXPECT_FALSE(registry.find("file:///a"));  // no trailing slash: another key
    EXPECT_FALSE(registry.find("file:///c/"));
    // tools() never sets this store, so a project registered with its result holds a null one.
    EXPECT_FALSE(registry.find("file:///b/")->createSwiftCompilationDatabaseStore);
}

TEST_F(Registry, HoldsTheWizardStoreOpaquely) {
    struct Store { int steps = 3; };
    auto store = std::make_shared<Store>();
    ProjectTools swift = tools();
    swift.createSwiftCompilationDatabaseStore = store;
    ProjectRegistry::shared().registerProject("file:///swift/", swift);
    // Casting back to the local Store type reaches the very object that was registered, with its
    // field intact.
    EXPECT_EQ(std::static_pointer_cast<Store>(ProjectRegistry::shared().find("file:///swift/")->createSwiftCompilationDatabaseStore)->steps, 3);
    EXPECT_EQ(store.use_count(), 3);  // here, the copy above and the registry
}
