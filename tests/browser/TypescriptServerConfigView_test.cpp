/*
 * These tests check the form for the TypeScript server path and its PATH setting. Save hands the
 * callback both texts unchanged every time it is clicked, and reset fills in
 * defaultTypescriptServerSettings without saving. The static initialServerPath and initialEnvPath
 * take the first texts from a ProjectConfig, or from the defaults when no config is given.
 */
#include "browser/TypescriptServerConfigView.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <map>
#include <vector>

using namespace lorvane;

TEST(TypescriptServerConfigView, SaveHandsOutTheTextsAsTheyStandEachTime) {
    std::vector<TypescriptServerConfigView::Result> saved;
    TypescriptServerConfigView form("/srv/tls", "/a:/b", [&](const auto& result) { saved.push_back(result); });
    EXPECT_EQ(form.serverPathField()->placeholderText(), QStringLiteral("/path/to/typescript-language-server"));
    EXPECT_EQ(form.envPathField()->placeholderText(), QStringLiteral("/directories:/in/PATH"));

    // Leading and trailing spaces are kept and an empty PATH is passed on as "", so save neither
    // trims nor falls back to a default.
    form.serverPathField()->setText(QStringLiteral("  /with spaces/ "));
    form.envPathField()->setText(QString());
    form.saveButton()->click();
    // Two clicks give two equal results, so save does not skip a form that has not changed.
    form.saveButton()->click();
    const TypescriptServerConfigView::Result expected{"  /with spaces/ ", ""};
    EXPECT_EQ(saved, (std::vector<TypescriptServerConfigView::Result>{expected, expected}));
    EXPECT_EQ(form.typescriptServerPath(), QStringLiteral("  /with spaces/ "));

    bool notice = false;
    // The restart notice is searched for among all child labels, so its place in the layout does
    // not matter.
    for (QLabel* label : form.findChildren<QLabel*>())
        notice = notice || label->text() == QStringLiteral("Quit and restart Orrelin to apply this change.");
    EXPECT_TRUE(notice);
}

TEST(TypescriptServerConfigView, ResetShowsTheDefaultsWithoutSaving) {
    int saves = 0;
    TypescriptServerConfigView form("", "", [&](const auto&) { ++saves; });
    form.resetButton()->click();
    const ServerSettingsChange defaults = defaultTypescriptServerSettings();
    EXPECT_EQ(form.typescriptServerPath().toStdString(), defaults.newExecutablePath);
    EXPECT_EQ(form.envPathPath().toStdString(), defaults.newPathPath);
    // Reset only changes the fields; the callback count stays 0.
    EXPECT_EQ(saves, 0);
}

TEST(TypescriptServerConfigView, TheInitialTextsComeFromTheConfigurationOrTheDefaults) {
    using Environment = std::optional<std::map<std::string, std::string>>;
    const ServerSettingsChange defaults = defaultTypescriptServerSettings();
    struct Case {
        const char* what;
        Environment environment;
        std::string path;
    };
    // Only a PATH key counts. A missing environment, an empty map or a map without PATH falls back
    // to the default, while a PATH set to "" is taken as "".
    const Case cases[] = {
        {"no environment", std::nullopt, defaults.newPathPath},
        {"empty environment", Environment(std::map<std::string, std::string>{}), defaults.newPathPath},
        {"no PATH", Environment{{{"X", "1"}}}, defaults.newPathPath},
        {"PATH", Environment{{{"PATH", "/mine"}, {"X", "1"}}}, "/mine"},
        {"empty PATH", Environment{{{"PATH", ""}}}, ""},
    };
    for (const Case& c : cases) {
        ProjectConfig config;
        config.languageServerConfig.executablePath = "";
        config.languageServerConfig.environment = c.environment;
        EXPECT_EQ(TypescriptServerConfigView::initialEnvPath(&config), c.path) << c.what;
        // An empty executablePath in a config stays empty rather than being replaced; only a null
        // config yields the defaults.
        EXPECT_EQ(TypescriptServerConfigView::initialServerPath(&config), "") << c.what;
    }
    EXPECT_EQ(TypescriptServerConfigView::initialServerPath(nullptr), defaults.newExecutablePath);
    EXPECT_EQ(TypescriptServerConfigView::initialEnvPath(nullptr), defaults.newPathPath);
}
