/*
 * These tests check two widget bridges. One is AttributedTextView, a read-only, non-wrapping text
 * view filled from StyledText runs. The other is VisualEffectBackground, which resolves its
 * material, blending and emphasis from its own values and from widget properties on its ancestors.
 */
#include "browser/AttributedTextView.h"
#include "browser/VisualEffectBackground.h"

#include <QTextDocument>

#include <gtest/gtest.h>

using namespace lorvane;

namespace {

// The two runs differ only in format, the first plain and the second bold.
StyledText styled(const QString& plain, const QString& bold) {
    QTextCharFormat strong;
    strong.setFontWeight(QFont::Bold);
    return StyledText{{{plain, QTextCharFormat()}, {bold, strong}}};
}

}  // namespace

TEST(AttributedTextView, ShowsRunsAsPlainTextAndReplacesOnlyWhatDiffers) {
    AttributedTextView view;
    EXPECT_TRUE(view.isReadOnly());
    EXPECT_EQ(view.lineWrapMode(), QTextEdit::NoWrap);

    // Markup-like text is shown literally, because the runs are inserted as text with formats
    // rather than parsed as HTML.
    view.setAttributedText(styled(QStringLiteral("<b>not markup</b> "), QStringLiteral("bold")));
    EXPECT_EQ(view.toPlainText(), QStringLiteral("<b>not markup</b> bold"));
    // The document revision is recorded to detect whether later calls rewrite the document.
    const int revision = view.document()->revision();

    view.setAttributedText(styled(QStringLiteral("<b>not markup</b> "), QStringLiteral("bold")));
    // Identical runs and nullopt both leave the revision and text unchanged; nullopt keeps what is
    // shown.
    view.setAttributedText(std::nullopt);
    EXPECT_EQ(view.document()->revision(), revision);
    EXPECT_EQ(view.toPlainText(), QStringLiteral("<b>not markup</b> bold"));

    // The same characters with other attributes count as different.
    StyledText italic = styled(QStringLiteral("<b>not markup</b> "), QStringLiteral("bold"));
    italic.runs[1].format.setFontItalic(true);
    view.setAttributedText(italic);
    EXPECT_NE(view.document()->revision(), revision);
}

TEST(AttributedTextView, SelectabilityAndLineLimit) {
    AttributedTextView view;
    view.setSelectable(false);
    EXPECT_FALSE(view.isSelectable());
    EXPECT_EQ(view.textInteractionFlags(), Qt::NoTextInteraction);
    view.setSelectable(true);
    EXPECT_TRUE(view.isSelectable());

    view.setInsetSize(QSize(4, 8));
    view.setLineLimit(3);
    // Each extra line of the limit adds one font line spacing to the maximum height, so going from
    // 3 to 6 adds 3 * lineSpacing. A limit of 0 removes the cap.
    const int three = view.maximumHeight();
    view.setLineLimit(6);
    EXPECT_EQ(view.maximumHeight() - three, 3 * view.fontMetrics().lineSpacing());
    view.setLineLimit(0);
    EXPECT_EQ(view.maximumHeight(), QWIDGETSIZE_MAX);
}

TEST(VisualEffectBackground, KeepsItsValuesAndTakesTheNearestOverride) {
    using Material = VisualEffectBackground::Material;
    using Blending = VisualEffectBackground::BlendingMode;
    QWidget outer;
    QWidget inner(&outer);
    auto* background = new VisualEffectBackground(Material::headerView, Blending::behindWindow, false, &inner);
    EXPECT_EQ(background->effectiveMaterial(), Material::headerView);
    EXPECT_EQ(background->effectiveBlendingMode(), Blending::behindWindow);
    EXPECT_FALSE(background->effectiveEmphasis());
    const QColor plain = background->fillColor();

    // The nearest ancestor property wins: inner's menu material overrides outer's sidebar, while
    // emphasis, set only on outer, is still found. Blending, set on neither, keeps its own value;
    // material() keeps the constructor value, while fillColor follows the effective values.
    outer.setProperty("visualEffectMaterial", int(Material::sidebar));
    outer.setProperty("visualEffectEmphasized", true);
    inner.setProperty("visualEffectMaterial", int(Material::menu));
    EXPECT_EQ(background->effectiveMaterial(), Material::menu);
    EXPECT_TRUE(background->effectiveEmphasis());
    EXPECT_EQ(background->effectiveBlendingMode(), Blending::behindWindow);
    EXPECT_EQ(background->material(), Material::headerView);
    EXPECT_NE(background->fillColor(), plain);
}
