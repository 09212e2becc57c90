// Home screen and Art: scaling rules, single decoding, the missing-picture note, doors.
#include "ui/home.hpp"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "ui/localized.hpp"
#include "ui/night.hpp"

namespace ombrelis::ui {
namespace {

// A 1200 x 800 picture: a red left third, a green middle third, a blue right third.
QImage thirds() {
    // RGB32 has no alpha channel. Each colour band is 400 pixels wide.
    QImage image(1200, 800, QImage::Format_RGB32);
    QPainter p(&image);
    p.fillRect(0, 0, 400, 800, Qt::red);
    p.fillRect(400, 0, 400, 800, Qt::green);
    p.fillRect(800, 0, 400, 800, Qt::blue);
    return image;
}

TEST(Art, CoverCropsTheMiddleAndStripsKeepTheirProportions) {
    QImage source = thirds();
    // false asks for a cover, which fills the area and crops. For example, 1200 x 800 scaled by
    // 300/800 gives 450 x 300, and 75 pixels are cut off each side, leaving source columns 200 to
    // 1000. Red then covers x 0 to 75, green 75 to 225 and blue 225 to 300.
    QImage cover = Art::fit(source, 300, 300, false);
    ASSERT_EQ(cover.size(), QSize(300, 300));
    // The middle 800 x 800 square: a red quarter (source x 200-400), half green, a blue quarter.
    EXPECT_EQ(QColor(cover.pixel(20, 150)), QColor(Qt::red));
    EXPECT_EQ(QColor(cover.pixel(150, 150)), QColor(Qt::green));
    EXPECT_EQ(QColor(cover.pixel(280, 150)), QColor(Qt::blue));
    EXPECT_EQ(QColor(cover.pixel(60, 150)), QColor(Qt::red));
    EXPECT_EQ(QColor(cover.pixel(90, 150)), QColor(Qt::green));

    // A strip narrower than the picture at its height: the middle, never squeezed.
    QImage strip = Art::fit(source, 300, 300, true);
    ASSERT_EQ(strip.size(), QSize(300, 300));
    EXPECT_EQ(QColor(strip.pixel(20, 10)), QColor(Qt::red));
    EXPECT_EQ(QColor(strip.pixel(150, 10)), QColor(Qt::green));
    EXPECT_EQ(QColor(strip.pixel(280, 10)), QColor(Qt::blue));
    // A wider strip: the picture at its proportions (150 x 100) in the middle, its ends continued
    // by mirror images, so each third stays 50 wide.
    QImage wide = Art::fit(source, 900, 100, true);
    ASSERT_EQ(wide.size(), QSize(900, 100));
    const std::pair<int, Qt::GlobalColor> expected[] = {
        {380, Qt::red}, {450, Qt::green}, {520, Qt::blue},     // the picture
        {370, Qt::red}, {300, Qt::green}, {230, Qt::blue},     // mirrored on the left
        {530, Qt::blue}, {600, Qt::green}, {670, Qt::red},     // mirrored on the right
        {100, Qt::red}, {70, Qt::red}, {700, Qt::red}, {830, Qt::blue}};  // and further out
    for (const auto& [x, color] : expected) EXPECT_EQ(QColor(wide.pixel(x, 50)), QColor(color)) << x;

    // A tall area crops top and bottom instead.
    EXPECT_EQ(Art::fit(source, 100, 400, false).size(), QSize(100, 400));
    // An area not laid out yet is not painted.
    EXPECT_TRUE(Art::fit(source, 1, 300, false).isNull());
    EXPECT_TRUE(Art::fit(QImage(), 300, 300, false).isNull());
}

// Each test gets a temporary art folder holding six 240 x 160 semi-transparent PNGs.
class ArtFolder : public ::testing::Test {
protected:
    void SetUp() override {
        ombrelis::testing::load_project_messages();
        for (const char* name : {"home-left", "home-right", "emblem", "door-books", "door-movies", "door-music"}) {
            QImage image(240, 160, QImage::Format_ARGB32);
            // The alpha of 40 lets the test check that Art drops transparency when it decodes.
            image.fill(QColor(10, 200, 30, 40));
            ASSERT_TRUE(image.save(QString::fromStdString((dir / (std::string(name) + ".png")).string())));
        }
        Art::set_folder(QString::fromStdString(dir.path().string()));
    }
    // Clears the folder so that later tests do not read from the deleted temporary folder.
    void TearDown() override { Art::set_folder({}); }
    ombrelis::testing::TempDir dir;
};

TEST_F(ArtFolder, ShowDecodesOnceDropsTransparencyAndRepaintsOnResize) {
    QWidget parent;
    Art art(&parent, QStringLiteral("emblem"));
    parent.show();
    // loads() counts decodings. Showing the same name again and resizing only rescale the held
    // source, so the count stays at 1.
    EXPECT_EQ(art.loads(), 1);
    EXPECT_FALSE(art.source().hasAlphaChannel());
    EXPECT_EQ(art.source().size(), QSize(240, 160));
    art.show(QStringLiteral("emblem"));
    EXPECT_EQ(art.loads(), 1);
    art.resize(120, 40);
    EXPECT_EQ(art.photo().size(), QSize(120, 40));
    art.resize(60, 60);
    EXPECT_EQ(art.photo().size(), QSize(60, 60));
    EXPECT_EQ(art.loads(), 1);
    // An empty name clears both the picture and the name.
    art.show(QString());
    EXPECT_TRUE(art.photo().isNull());
    EXPECT_TRUE(art.name().isEmpty());
}

TEST_F(ArtFolder, MissingPictureKeepsTheReadersErrorAndShowsNothing) {
    QWidget parent;
    Art art(&parent, QStringLiteral("nowhere"));
    art.resize(200, 100);
    // For a missing file, the reader's error text is kept and no photo is made. Showing a file
    // that exists clears the error.
    EXPECT_FALSE(art.error().isEmpty());
    EXPECT_TRUE(art.photo().isNull());
    QImage shot = art.grab().toImage();  // paints the note without failing
    EXPECT_EQ(shot.size(), QSize(200, 100));
    art.show(QStringLiteral("emblem"));
    EXPECT_TRUE(art.error().isEmpty());
    EXPECT_FALSE(art.photo().isNull());
}

TEST_F(ArtFolder, DoorsNavigateByReturnAndByClickOnThePicture) {
    QWidget window;
    use_theme(&window);
    window.resize(1130, 680);
    std::vector<std::string> entered;
    auto* home = new Home(&window, [&](const std::string& key) { entered.push_back(key); });
    home->resize(window.size());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Doors are keyed by name. Exactly three exist, and "unclassified" has none.
    ASSERT_EQ(home->buttons.size(), 3u);
    EXPECT_EQ(home->buttons.count("unclassified"), 0u);

    home->buttons.at("movies")->setFocus();
    QTest::keyClick(home->buttons.at("movies"), Qt::Key_Return);
    Art* music = home->pictures.at("music");
    // The right click on the picture is expected to enter nothing: entered ends with exactly three
    // keys.
    QTest::mouseClick(music, Qt::LeftButton, {}, music->rect().center());
    QTest::mouseClick(music, Qt::RightButton, {}, music->rect().center());
    home->buttons.at("books")->click();
    EXPECT_EQ(entered, (std::vector<std::string>{"movies", "music", "books"}));
}

TEST_F(ArtFolder, DoorRowsKeepTheirHeightAndPicturesFollowTheWindow) {
    QWidget window;
    TextFonts& fonts = use_theme(&window);
    auto* home = new Home(&window, {});
    window.resize(1130, 680);
    home->resize(window.size());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    int band = home->band()->height();
    // Across the whole text-size range, each door row stays at least as tall as the footer needs
    // and the band's height never changes.
    for (int offset : {TEXT_MIN, 0, TEXT_MAX}) {
        fonts.apply(offset);
        QApplication::processEvents();
        for (const auto& [key, button] : home->buttons)
            EXPECT_GE(button->parentWidget()->height(), fonts.door_footer_height()) << key << " " << offset;
        EXPECT_EQ(home->band()->height(), band);
    }
    // Enlarging the home widget enlarges the rescaled pictures in both directions.
    QSize before = home->pictures.at("books")->photo().size();
    home->resize(1400, 860);
    QApplication::processEvents();
    QSize after = home->pictures.at("books")->photo().size();
    EXPECT_GT(after.width(), before.width());
    EXPECT_GT(after.height(), before.height());
    // Restores the default text size so that later tests start from it.
    fonts.apply(0);
}

TEST_F(ArtFolder, DoorTitlesFollowTheLanguage) {
    QWidget window;
    use_theme(&window);
    Home home(&window, {});
    for (const char* code : {"en", "es", "fr"}) {
        locale(&window).change(code);
        // Each door title is the localised message followed by three spaces and "›".
        EXPECT_EQ(home.buttons.at("books")->text(),
                  QString::fromStdString(msg("livres").localized(code)) + QStringLiteral("   ›"));
    }
}

}  // namespace
}  // namespace ombrelis::ui
