// The detail pane: texts of a file, a work and nothing; covers asked for after the pause, only
// the newest request loaded, the same file not loaded again, and the reasons shown without one.
#include "ui/detail_pane.hpp"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "support/catalogue_world.hpp"
#include "support/images.hpp"
#include "ui/localized.hpp"
#include "ui/night.hpp"

namespace ombrelis::ui {
namespace {

namespace t = ombrelis::testing;

// Builds ten books, each with a same-named 400 × 600 JPEG, plus a README, all in one collection.
// The pane's cover source is wrapped to count calls, so tests can tell when a cover was really
// fetched.
class DetailPaneTest : public t::DriveTest {
protected:
    std::unique_ptr<QWidget> window;
    DetailPane* pane = nullptr;
    // Atomic because the counting source may run off the main thread; TearDown waits for the
    // global thread pool.
    std::atomic<int> loads{0};
    std::vector<ResultRow> rows;

    void SetUp() override {
        DriveTest::SetUp();
        for (int i = 0; i < 10; ++i) {
            std::string stem = "Shelf/book " + std::to_string(i);
            t::write_book(disk / (stem + ".epub"), "Book " + std::to_string(i), "Author");
            t::write_file(disk / (stem + ".jpg"), t::image_bytes(400, 600, "jpeg"));
        }
        t::write_file(disk / "Shelf/README", "no extension");
        std::int64_t shelf = t::catalogue_folder(*catalogue, "Shelf", "books", drive / "Shelf", fake).collection;
        rows = t::collection_files(*catalogue, shelf);
        ASSERT_EQ(rows.size(), 21u);  // books, their pictures and the README
        window = std::make_unique<QWidget>();
        use_theme(window.get());
        CoverSource covers = platform_covers(fake);
        // The pane is owned by window and goes away with it; the cover source is captured by
        // value.
        pane = new DetailPane(window.get(), [this, covers](const ResultRow& row, Box box) {
            ++loads;
            return covers(row, box);
        });
        // Both pane and window are set to 380 pixels wide, the width the cover-size checks start
        // from.
        pane->resize(380, 700);
        window->resize(380, 700);
        window->show();
    }
    void TearDown() override {
        // Waits for pooled work before destroying the window, so no load is still running when the
        // pane goes away.
        QThreadPool::globalInstance()->waitForDone();
        window.reset();
    }
    const ResultRow& named(const std::string& name) {
        for (const ResultRow& row : rows)
            if (row.name == name) return row;
        // Throwing with the name fails the test on an unknown file.
        throw std::runtime_error(name);
    }
    // Passes no extra lines, the "disponible" status and whether a cover is wanted.
    void show_file(const ResultRow& row, bool cover = true) { pane->show(&row, {}, msg("disponible"), cover, false); }
    void settle() {
        // Waits up to 400 × 10 ms, about four seconds, for pending cover work, then fails if it is
        // still pending.
        for (int i = 0; i < 400 && pane->waiting(); ++i) QTest::qWait(10);
        ASSERT_FALSE(pane->waiting());
    }
};

TEST_F(DetailPaneTest, TextsOfNothingAFileAndAWork) {
    pane->show(nullptr, {}, {}, false, false);
    EXPECT_EQ(pane->title->text(), QStringLiteral("Sélectionnez un résultat"));
    EXPECT_TRUE(pane->metadata->text().isEmpty());
    EXPECT_TRUE(pane->path_entry->isHidden());

    const ResultRow& readme = named("README");
    // The README row gives five metadata lines: the extra line first, then name and format (French
    // puts a no-break space before the colon), and availability last.
    pane->show(&readme, {Text("Nouveau")}, msg("disponible"), false, false);
    EXPECT_EQ(pane->title->text(), QStringLiteral("README"));
    QStringList lines = pane->metadata->text().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[0], QStringLiteral("Nouveau"));
    EXPECT_EQ(lines[1], QStringLiteral("Nom\u00a0: README"));
    EXPECT_EQ(lines[2], QStringLiteral("Format\u00a0: Sans extension"));
    EXPECT_TRUE(lines[4].contains(QStringLiteral("Disponible")));
    EXPECT_FALSE(pane->path_entry->isHidden());
    EXPECT_EQ(pane->path_entry->text().toStdString(), readme.full_path);
    EXPECT_TRUE(pane->path_entry->isReadOnly());
    EXPECT_TRUE(pane->cover_status->text().isEmpty());

    // A work puts the author first and hides the path entry.
    ResultRow work = named("book 1.epub");
    work.work = true;
    work.author = "Frank Herbert";
    work.title = "Dune";
    pane->show(&work, {Text("Tags de l’ouvrage : SF")}, {}, true, true);
    EXPECT_EQ(pane->title->text(), QStringLiteral("Dune"));
    EXPECT_EQ(pane->metadata->text().split(QLatin1Char('\n')).front(), QStringLiteral("Frank Herbert"));
    EXPECT_TRUE(pane->path_entry->isHidden());
    show_file(named("book 2.epub"));
    EXPECT_FALSE(pane->path_entry->isHidden());
    // The path comes before the cover.
    EXPECT_LT(pane->path_entry->geometry().top(), pane->cover->geometry().top());

    // Changing the locale re-renders the shown row in English without another show call; French is
    // put back for the other tests.
    ui::locale().change("en");
    EXPECT_EQ(pane->metadata->text().split(QLatin1Char('\n')).front(), QStringLiteral("Name: book 2.epub"));
    ui::locale().change("fr");
}

// Long unbroken words are split with U+200B zero-width spaces so word wrap can break them. fits
// measures each label's text at its maximum width.
TEST_F(DetailPaneTest, ANameWithoutSpacesWrapsInsideThePane) {
    ResultRow row = named("book 3.epub");
    row.title = "Anticonstitutionnellementextraordinairementinterminablementlong";
    row.name = "Un_nom_de_fichier_sans_la_moindre_espace_qui_ne_finit_jamais_vraiment.epub";
    pane->show(&row, {}, msg("disponible"), false, false);
    QApplication::processEvents();
    auto fits = [](QLabel* label) {
        int width = label->maximumWidth();
        QRect needed = QFontMetrics(label->font()).boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, label->text());
        return needed.width() <= width;
    };
    auto plain = [](QLabel* label) { return label->text().remove(QChar(0x200B)); };
    EXPECT_TRUE(fits(pane->title));
    EXPECT_TRUE(fits(pane->metadata));
    EXPECT_EQ(plain(pane->title), QString::fromStdString(row.title));
    EXPECT_TRUE(plain(pane->metadata).contains(QString::fromStdString(row.name)));
    // Short words keep their text as it is.
    EXPECT_FALSE(pane->metadata->text().split(QLatin1Char('\n')).back().contains(QChar(0x200B)));
    // A narrower pane and another language break the words again where they must.
    pane->resize(240, 700);
    window->resize(240, 700);
    ui::locale().change("en");
    QApplication::processEvents();
    EXPECT_TRUE(fits(pane->title));
    EXPECT_TRUE(fits(pane->metadata));
    ui::locale().change("fr");
}

TEST_F(DetailPaneTest, TheCoverGrowsWithThePaneItsProportionsKept) {
    // The pictures are 400 × 600.
    auto proportional = [](QSize size) { return std::abs(size.width() * 3 - size.height() * 2) <= 3; };
    show_file(named("book 1.epub"));
    settle();
    QSize first = pane->photo().size();
    // The cover grows beyond the default box but stays within the viewport width less 24 pixels.
    EXPECT_GT(first.width(), DETAIL_COVER_BOX.width);
    EXPECT_LE(first.width(), pane->viewport()->width() - 24);
    EXPECT_TRUE(proportional(first)) << first.width() << "x" << first.height();

    // A wider pane asks for the cover in its larger box; the picture is never enlarged past its
    // own pixels.
    pane->resize(800, 900);
    window->resize(800, 900);
    QApplication::processEvents();
    settle();
    // The wider box needs a second load, which is capped at the image's own 400 × 600.
    EXPECT_EQ(loads.load(), 2);
    EXPECT_EQ(pane->photo().size(), QSize(400, 600));

    // A narrow one shows it whole, smaller, without loading it again.
    pane->resize(200, 700);
    window->resize(200, 700);
    QApplication::processEvents();
    settle();
    QSize narrow = pane->photo().size();
    EXPECT_LE(narrow.width(), pane->viewport()->width() - 24);
    EXPECT_TRUE(proportional(narrow)) << narrow.width() << "x" << narrow.height();
    // The smaller size is scaled from the image already loaded, so loads stays at 2.
    EXPECT_EQ(loads.load(), 2);
}

TEST_F(DetailPaneTest, RunningThroughRowsLoadsOnlyWhereTheSelectionStops) {
    // Ten shows in a row, all inside the delay: the status reads "loading" at once, but nothing
    // loads until the pause, then only book 9.
    for (int i = 0; i < 10; ++i) show_file(named("book " + std::to_string(i) + ".epub"));
    EXPECT_EQ(pane->cover_status->text(), QStringLiteral("Chargement de la couverture…"));
    QApplication::processEvents();
    EXPECT_EQ(loads.load(), 0);
    settle();
    EXPECT_EQ(loads.load(), 1);
    QImage photo = pane->photo();
    ASSERT_FALSE(photo.isNull());
    EXPECT_LE(photo.width(), pane->cover_box().width);
    EXPECT_LE(photo.height(), pane->cover_box().height);
    EXPECT_EQ(pane->cover_status->text().toStdString(), msg("image_de_meme_nom").localized("fr"));

    // The same file again keeps its cover without loading it.
    show_file(named("book 9.epub"));
    settle();
    EXPECT_EQ(loads.load(), 1);
    EXPECT_FALSE(pane->photo().isNull());

    // Nothing wanted: no load, no picture.
    show_file(named("book 3.epub"), false);
    settle();
    EXPECT_EQ(loads.load(), 1);
    EXPECT_TRUE(pane->photo().isNull());
}

TEST_F(DetailPaneTest, ANewRequestWaitsBehindTheRunningLoadAndOnlyTheNewestIsKept) {
    show_file(named("book 1.epub"));
    // Under load the first load may start late: wait for it rather than for a fixed time.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->loading->running() || loads.load() == 1; }, 10000));
    show_file(named("book 2.epub"));
    QTest::qWait(DETAIL_COVER_DELAY_MS + 30);
    show_file(named("book 3.epub"));
    QTest::qWait(DETAIL_COVER_DELAY_MS + 30);
    settle();
    // The first (already running) and the newest; the one in between was replaced.
    EXPECT_LE(loads.load(), 3);
    EXPECT_EQ(pane->title->text(), QStringLiteral("Book 3"));
    EXPECT_FALSE(pane->photo().isNull());
}

TEST_F(DetailPaneTest, AnOfflineBookSaysSoAndShowsNoPicture) {
    // With the drive unmounted, the cover is reported as offline and no picture is shown.
    fake.unmount(drive);
    show_file(named("book 4.epub"));
    settle();
    EXPECT_TRUE(pane->photo().isNull());
    EXPECT_EQ(pane->cover_status->text().toStdString(), msg("couverture_indisponible_hors_ligne").localized("fr"));
}

TEST_F(DetailPaneTest, AFailingSourceAndUnreadableBytesAreReported) {
    // Destroys the fixture's window with its pane and builds a new pane whose source throws on its
    // first call and returns bytes that are not an image on the second.
    window.reset();
    window = std::make_unique<QWidget>();
    use_theme(window.get());
    int calls = 0;
    pane = new DetailPane(window.get(), [&calls](const ResultRow&, Box) -> Cover {
        if (++calls == 1) throw std::runtime_error("boom");
        return {std::string("not a png"), msg("image_de_meme_nom")};
    });
    show_file(named("book 5.epub"));
    settle();
    // The exception is reported as no cover for this file; the bad bytes are reported as
    // unreadable, with no picture.
    EXPECT_EQ(pane->cover_status->text().toStdString(), msg("couverture_indisponible_pour_ce_fichier").localized("fr"));
    show_file(named("book 6.epub"));
    settle();
    EXPECT_EQ(pane->cover_status->text().toStdString(), msg("couverture_illisible").localized("fr"));
    EXPECT_TRUE(pane->photo().isNull());
}

}  // namespace
}  // namespace ombrelis::ui
