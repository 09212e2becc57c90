// Night theme: font sizing rules, row heights and the style table as actually painted.
#include "ui/night.hpp"

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace ombrelis::ui {
namespace {

struct SizeCase {
    double base;
    int offset;
    double expected;
};

// A positive base is a point size and a negative one a pixel size, and the offset grows either in
// magnitude: 9 with +2 gives 11, while -12 with +2 gives -14 and -12 with -2 gives -10. A zero
// base takes the pixel path, so 0 with +1 gives -1.
TEST(NightFonts, SizeForOffsetGrowsPointsAndPixelsAlike) {
    const SizeCase cases[] = {{9, 2, 11}, {9, -2, 7}, {-12, 2, -14}, {-12, -2, -10}, {15, 0, 15}, {0, 1, -1}};
    for (const auto& c : cases)
        EXPECT_EQ(TextFonts::size_for(c.base, c.offset), c.expected) << c.base << " " << c.offset;
}

// The height depends on both the offset and the text's line spacing: at offset 0 a spacing of 15
// gives 25, but a spacing of 21 gives 27.
TEST(NightFonts, TreeRowHeightRule) {
    struct Case {
        int offset, line_spacing, expected;
    };
    const Case cases[] = {{0, 15, 25}, {-2, 13, 21}, {3, 22, 31}, {0, 21, 27}};
    for (const auto& c : cases)
        EXPECT_EQ(TextFonts::row_height(c.offset, c.line_spacing), c.expected) << c.offset << " " << c.line_spacing;
}

// Values past either end are pinned to TEXT_MAX or TEXT_MIN, and 1 lies inside the range, so it
// comes back unchanged.
TEST(NightFonts, ClampTextOffset) {
    EXPECT_EQ(clamp_text_offset(7), TEXT_MAX);
    EXPECT_EQ(clamp_text_offset(-5), TEXT_MIN);
    EXPECT_EQ(clamp_text_offset(1), 1);
}

class ThemedWindow : public ::testing::Test {
protected:
    // Every test starts from a 12 px application font, so the base sizes that use_theme reads are
    // known: DefaultFont is then stored as -12, a pixel size.
    void SetUp() override {
        QFont base(QStringLiteral("DejaVu Sans"));
        base.setPixelSize(12);
        QApplication::setFont(base);
        window = std::make_unique<QWidget>();
    }
    // Parent of every widget a test creates, so resetting it deletes them all between tests.
    std::unique_ptr<QWidget> window;
};

// Each apply works from the stored base sizes and never from the current ones: apply(3) then
// apply(-2) gives 12 - 2 = 10 px, not 15 - 2 = 13, and apply(0) brings back 12.
TEST_F(ThemedWindow, ApplyScalesFromBaseSizesNeverAccumulating) {
    TextFonts& fonts = use_theme(window.get());
    EXPECT_EQ(fonts.base_size("DefaultFont"), -12);
    EXPECT_EQ(fonts.base_size("NightTitle"), 15);
    EXPECT_EQ(fonts.base_size("NightHero"), 25);
    EXPECT_EQ(fonts.base_size("NightDetail"), 12);
    EXPECT_TRUE(fonts["bold"].bold());

    // max_line does not move with apply, as the check after apply(-2) shows.
    const int max_before = fonts.max_line("DefaultFont");
    fonts.apply(3);
    EXPECT_EQ(fonts["DefaultFont"].pixelSize(), 15);
    EXPECT_EQ(fonts["NightTitle"].pointSizeF(), 18);
    EXPECT_EQ(QApplication::font().pixelSize(), 15);  // every plain widget follows
    fonts.apply(-2);
    EXPECT_EQ(fonts["DefaultFont"].pixelSize(), 10);
    EXPECT_EQ(fonts["NightTitle"].pointSizeF(), 13);
    // The bold variant takes the same pixel size as DefaultFont.
    EXPECT_EQ(fonts["bold"].pixelSize(), 10);
    EXPECT_EQ(fonts.max_line("DefaultFont"), max_before);
    fonts.apply(0);
    EXPECT_EQ(fonts["DefaultFont"].pixelSize(), 12);
    EXPECT_EQ(fonts["NightHero"].pointSizeF(), 25);

    // max_line equals the line spacing of DefaultFont at 15 px, the size that apply(3) gave above.
    QFont at_max = fonts["DefaultFont"];
    at_max.setPixelSize(15);
    EXPECT_EQ(fonts.max_line("DefaultFont"), QFontMetrics(at_max).lineSpacing());
    // The footer height is the NightDoor line at its largest size plus a fixed 22.
    EXPECT_EQ(fonts.door_footer_height(), fonts.max_line("NightDoor") + 22);
    // Asking for a name that is not in the table throws instead of returning a default font.
    EXPECT_THROW((void)fonts["NoSuchFont"], std::out_of_range);
}

// The plain label follows the application font, the styled label the title font (bold included),
// and the label given NightHero by set_font follows that one; the window is shown before apply so
// the fonts reach widgets already on screen.
TEST_F(ThemedWindow, WidgetsFollowTheFontsOfTheirStyle) {
    TextFonts& fonts = use_theme(window.get());
    auto plain = new QLabel(QStringLiteral("plain"), window.get());
    auto title = new QLabel(QStringLiteral("title"), window.get());
    set_style(title, NIGHT_TITLE_LABEL);
    auto hero = new QLabel(QStringLiteral("hero"), window.get());
    set_font(hero, "NightHero");
    window->show();
    fonts.apply(2);
    EXPECT_EQ(plain->font().pixelSize(), 14);
    EXPECT_EQ(title->font().pointSizeF(), 17);
    EXPECT_TRUE(title->font().bold());
    EXPECT_EQ(hero->font().pointSizeF(), 27);
    fonts.apply(0);
    EXPECT_EQ(plain->font().pixelSize(), 12);
    EXPECT_EQ(title->font().pointSizeF(), 15);
}

// A second use_theme on the same window hands back the same TextFonts, still at offset 3 (15 px),
// but sets the tree row height back to TREE_ROW_HEIGHT.
TEST_F(ThemedWindow, SecondUseThemeKeepsFontsAndResetsRowHeight) {
    TextFonts& fonts = use_theme(window.get());
    fonts.apply(3);
    // The expected height is derived from the line spacing of the font as it stands after
    // apply(3).
    const int expected_rows = TextFonts::row_height(3, QFontMetrics(fonts["DefaultFont"]).lineSpacing());
    EXPECT_EQ(tree_row_height(), expected_rows);
    TextFonts& again = use_theme(window.get());
    EXPECT_EQ(&again, &fonts);
    EXPECT_EQ(text_fonts(window.get()), &fonts);
    EXPECT_EQ(again["DefaultFont"].pixelSize(), 15);
    EXPECT_EQ(tree_row_height(), TREE_ROW_HEIGHT);
}

TEST_F(ThemedWindow, TreeRowsTakeTheAppliedHeight) {
    TextFonts& fonts = use_theme(window.get());
    auto tree = new QTreeWidget(window.get());
    auto item = new QTreeWidgetItem(tree, QStringList{QStringLiteral("row")});
    window->resize(300, 200);
    window->show();
    for (int offset : {0, 3, -2}) {
        fonts.apply(offset);
        // doItemsLayout makes the tree lay its rows out again, so the item's rectangle reflects
        // the height just applied.
        tree->doItemsLayout();
        EXPECT_EQ(tree->visualItemRect(item).height(), tree_row_height()) << offset;
    }
}

TEST_F(ThemedWindow, ButtonsArePaintedInTheirStyleColours) {
    use_theme(window.get());
    auto plain = new QPushButton(QStringLiteral("plain"), window.get());
    auto primary = new QPushButton(QStringLiteral("primary"), window.get());
    set_style(primary, NIGHT_PRIMARY_BUTTON);
    primary->move(0, 60);
    window->resize(300, 200);
    window->show();
    // (3, 3) lies just inside the button, away from its label, so it samples the fill colour.
    auto inside = [](QPushButton* b) { return b->grab().toImage().pixelColor(3, 3); };
    EXPECT_EQ(inside(plain), PANEL.color());
    EXPECT_EQ(inside(primary), SELECTED.color());
    // (250, 150) is clear of both buttons (the primary one sits at y 60), so it shows the window's
    // own background.
    EXPECT_EQ(window->grab().toImage().pixelColor(250, 150), INK.color());
}

// TEXT's channels are compared with unsigned values, the type that red() and blue() return.
TEST(NightPalette, ColoursAndChannels) {
    EXPECT_EQ(INK.color(), QColor(0x07, 0x17, 0x15));
    EXPECT_EQ(TEAL.name(), QStringLiteral("#58e2cf"));
    EXPECT_EQ(TEXT.red(), 0xf5u);
    EXPECT_EQ(TEXT.blue(), 0xd5u);
}

}  // namespace
}  // namespace ombrelis::ui
