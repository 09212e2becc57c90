// The mosaic: layout of tiles and texts, covers loaded for the visible tiles only and dropped
// when they scroll away, the selection painted from the shared model, and input reported to the
// window. Real files on scripted volumes, catalogued by a real scan.
#include "ui/mosaic.hpp"

#include <QAccessible>
#include <QApplication>
#include <QScrollBar>
#include <QThreadPool>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "support/catalogue_world.hpp"
#include "support/hostile_books.hpp"
#include "support/images.hpp"
#include "support/showcase.hpp"
#include "ui/localized.hpp"
#include "ui/night.hpp"
#include "ui/night_menu.hpp"

namespace ombrelis::ui {
namespace {

namespace t = ombrelis::testing;
namespace fs = std::filesystem;

// One call to the select callback: the tile's row, and the modifiers, which are absent when the
// tile was chosen by a key.
struct Selected {
    int position;
    std::optional<Qt::KeyboardModifiers> modifiers;
};

// Fixture for one Mosaic on a real scanned collection. The window owns the model, the selection
// model and the mosaic through Qt parenting, and the raw pointers only refer to them. The vectors
// record each callback as the window would receive it. loads is atomic because the counting cover
// source runs on pool threads.
class MosaicTest : public t::DriveTest {
protected:
    std::unique_ptr<QWidget> window;
    ResultsModel* model = nullptr;
    QItemSelectionModel* selection = nullptr;
    Mosaic* mosaic = nullptr;
    std::vector<Selected> selected;
    std::vector<std::pair<int, std::string>> formats;
    std::vector<int> menus;
    std::atomic<int> loads{0};

    // The pool is waited for before the window is destroyed. A cover load still running would
    // otherwise read files and call back while its volume and mosaic go away.
    void TearDown() override {
        // Covers still loading finish before the volumes go away.
        QThreadPool::globalInstance()->waitForDone();
        window.reset();
    }
    // `count` books "book NN.epub", each with a same-name cover picture.
    std::vector<ResultRow> books(int count, const std::string& library = "books") {
        for (int i = 0; i < count; ++i) {
            std::string stem = "Shelf/book " + std::string(i < 10 ? "0" : "") + std::to_string(i);
            t::write_book(disk / (stem + ".epub"), "Book " + std::to_string(i), "Author " + std::to_string(i));
            t::write_file(disk / (stem + ".jpg"), t::image_bytes(200, 300, "jpeg", 0x203040 + unsigned(i), 0xd0a060));
        }
        std::int64_t collection = t::catalogue_folder(*catalogue, "Shelf", library, drive / "Shelf", fake).collection;
        SearchArgs args;
        args.collection = collection;
        args.extension = std::string("epub");
        args.limit = 200;
        return search(*catalogue, args);
    }
    // Builds a fresh window on each call. Assigning the new one destroys the previous window with
    // its model and mosaic.
    Mosaic& open(std::vector<ResultRow> rows, const std::string& library, QSize size = {600, 330},
                 CoverSource covers = {}) {
        window = std::make_unique<QWidget>();
        use_theme(window.get());
        model = new ResultsModel(window.get());
        model->set_page(std::move(rows), [](const ResultRow& row) { return std::vector<Value>{row.name}; });
        selection = new QItemSelectionModel(model, window.get());
        // With no source given, the platform's covers are used. Every call goes through the
        // counting wrapper.
        if (!covers) covers = platform_covers(fake);
        CoverSource counted = [this, covers](const ResultRow& row, Box box) {
            ++loads;
            return covers(row, box);
        };
        Mosaic::Callbacks callbacks;
        // Records the call and applies a single-row selection with a current index, as the main
        // window would on a click.
        callbacks.select = [this](const QModelIndex& index, std::optional<Qt::KeyboardModifiers> modifiers) {
            selected.push_back({index.row(), modifiers});
            selection->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            selection->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        };
        // An invalid index, a menu asked for on no tile, is recorded as -1.
        callbacks.menu = [this](const QModelIndex& index, const ContextRequest&) { menus.push_back(index.isValid() ? index.row() : -1); };
        callbacks.state = [](const ResultRow& row) { return Text(row.effective_state()); };
        callbacks.badge = [](const ResultRow&) { return Text(); };
        callbacks.open_format = [this](const QModelIndex& index, const std::string& extension) {
            formats.emplace_back(index.row(), extension);
        };
        mosaic = new Mosaic(window.get(), model, callbacks, counted);
        mosaic->setSelectionModel(selection);
        mosaic->setFrameShape(QFrame::NoFrame);
        // Without a vertical scroll bar the viewport keeps its width, while setValue can still
        // scroll.
        mosaic->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        mosaic->resize(size);
        window->resize(size);
        window->show();
        // The page is shown only after the window is exposed, so the layout works from its real
        // size.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        mosaic->show_page(library);
        return *mosaic;
    }
    // Lets the pump and the loads run until nothing is left to load.
    void settle() {
        for (int i = 0; i < 400; ++i) {
            QApplication::processEvents();
            mosaic->loading->poll();
            if (!mosaic->loading->running()) {
                mosaic->pump();
                if (!mosaic->loading->running()) return;
            }
            QTest::qWait(5);
        }
        FAIL() << "covers still loading";
    }
    // The positions that currently hold a loaded picture.
    std::set<int> held() const {
        std::set<int> out;
        for (const auto& [position, picture] : mosaic->images()) out.insert(position);
        return out;
    }
    QPoint centre(int position) { return mosaic->tile_rect(position).center(); }
};

TEST(MosaicText, FitsAndSplitsTitles) {
    QFont font;
    font.setPixelSize(12);
    QFontMetrics metrics(font);
    int word = metrics.horizontalAdvance(QStringLiteral("Lorem"));
    // A text exactly as wide as the limit is kept whole.
    EXPECT_EQ(fit(QStringLiteral("Lorem"), metrics, word), QStringLiteral("Lorem"));
    // With room for "Lorem" plus " …", the space before the ellipsis is dropped, giving "Lorem…".
    QString cut = fit(QStringLiteral("Lorem ipsum dolor"), metrics, word + metrics.horizontalAdvance(QStringLiteral(" …")));
    EXPECT_EQ(cut, QStringLiteral("Lorem…"));
    // With no room for any letter, the ellipsis alone remains.
    EXPECT_EQ(fit(QStringLiteral("Lorem"), metrics, 1), QStringLiteral("…"));

    // The width is that of "Lorem ipsum". In the third case "Lorem ipsumdolor" does not fit, so
    // "Lorem" stands alone and the rest is fitted onto the second line.
    int width = metrics.horizontalAdvance(QStringLiteral("Lorem ipsum"));
    struct Case {
        const char* text;
        QStringList lines;
    } cases[] = {
        {"Lorem ipsum", {QStringLiteral("Lorem ipsum")}},
        {"Lorem ipsum dolor", {QStringLiteral("Lorem ipsum"), QStringLiteral("dolor")}},
        {"Lorem ipsumdolor sit", {QStringLiteral("Lorem"), fit(QStringLiteral("ipsumdolor sit"), metrics, width)}},
    };
    for (const Case& c : cases) EXPECT_EQ(title_lines(QString::fromUtf8(c.text), metrics, width), c.lines) << c.text;
    // A single long word is cut inside the word; a third line never appears.
    QStringList long_word = title_lines(QStringLiteral("Loremipsumdolorsitametconsectetur"), metrics, width);
    ASSERT_EQ(long_word.size(), 2);
    EXPECT_TRUE(long_word[1].endsWith(QStringLiteral("…")));
    QStringList three = title_lines(QStringLiteral("Lorem ipsum dolor sit amet consectetur adipiscing elit"), metrics, width);
    ASSERT_EQ(three.size(), 2);
    EXPECT_TRUE(three[1].endsWith(QStringLiteral("…")));
    EXPECT_LE(metrics.horizontalAdvance(three[1]), width);
}

TEST_F(MosaicTest, ColumnsFollowTheWidthAndRowsTakeTheTallestTile) {
    std::vector<ResultRow> rows = books(3);
    // A tile without an author and one with a two-line title have different text heights; the row
    // must take the tallest.
    rows[1].author.clear();
    rows[2].title = "A title long enough to take two full lines of the tile's text column, and then some more words";
    Mosaic& m = open(rows, "books", {539, 400});
    // The width that counts is the drawing area's, inside any border the theme gives the view.
    int border = m.width() - m.viewport()->width();
    // A 539-pixel viewport holds one column and 540 holds two of 270 each. A column needs 270
    // pixels: 540 / 270 = 2, while 539 / 270 rounds down to 1.
    m.resize(539 + border, 400);
    QApplication::processEvents();
    EXPECT_EQ(m.columns(), 1);
    // The window is widened first so it does not hold the mosaic at 600 pixels.
    window->resize(700, 400);
    m.resize(540 + border, 400);
    QApplication::processEvents();
    EXPECT_EQ(m.columns(), 2);
    EXPECT_EQ(m.cell_width(), 270);
    EXPECT_GE(m.row_height(), ROW_HEIGHT);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(m.tile_rect(i).height(), m.row_height() - GAP);
    // Tiles sit GAP inside their cell. Tile 1 starts at x = 270 + GAP and tile 2, on the second
    // row, at y = row_height + GAP.
    EXPECT_EQ(m.tile_rect(2).top(), m.row_height() + GAP);
    EXPECT_EQ(m.tile_rect(1).left(), 270 + GAP);
    EXPECT_EQ(m.position_at(m.tile_rect(1).center()), 1);

    // Larger text makes taller rows.
    int before = m.row_height();
    QFont big = m.font();
    big.setPointSizeF(big.pointSizeF() * 2);
    m.setFont(big);
    QApplication::processEvents();
    EXPECT_GT(m.row_height(), before);
}

TEST_F(MosaicTest, LoadsVisibleCoversOnlyAndReleasesThoseScrolledAway) {
    Mosaic& m = open(books(30), "books", {560, 330});
    ASSERT_EQ(m.columns(), 2);
    settle();
    std::vector<int> visible = m.visible_positions();
    std::set<int> expected(visible.begin(), visible.end());
    EXPECT_EQ(held(), expected);
    // Exactly one load per visible tile: nothing off screen is fetched ahead.
    EXPECT_EQ(loads.load(), int(visible.size()));
    for (const auto& [position, picture] : m.images()) {
        // Pictures are kept scaled within the mosaic thumbnail's box.
        EXPECT_LE(picture.width(), MOSAIC_THUMBNAIL.width);
        EXPECT_LE(picture.height(), MOSAIC_THUMBNAIL.height);
    }

    m.verticalScrollBar()->setValue(m.verticalScrollBar()->maximum());
    settle();
    std::vector<int> bottom = m.visible_positions();
    EXPECT_EQ(held(), std::set<int>(bottom.begin(), bottom.end()));
    // Position 0 lost both its picture and its attempt, so it can be loaded again later.
    EXPECT_FALSE(held().count(0));
    EXPECT_FALSE(m.attempted().count(0));

    // Coming back loads the first tiles again.
    int before = loads.load();
    m.verticalScrollBar()->setValue(0);
    settle();
    EXPECT_EQ(held(), expected);
    // The return reloads exactly as many covers as there are visible tiles.
    EXPECT_EQ(loads.load(), before + int(visible.size()));
}

TEST_F(MosaicTest, NoPicturesForTheUnclassifiedLibraryOrUnavailableFiles) {
    std::vector<ResultRow> rows = books(4, "unclassified");
    open(rows, "unclassified");
    settle();
    // The unclassified library loads no covers at all.
    EXPECT_EQ(loads.load(), 0);
    EXPECT_TRUE(held().empty());

    // An offline root, a missing file and a root to relocate are each skipped, so only row 3 is
    // loaded.
    rows[0].root_state = "offline";
    rows[1].state = "missing";
    rows[2].root_state = "relocate";
    open(rows, "books");
    settle();
    EXPECT_EQ(loads.load(), 1);
    EXPECT_EQ(held(), std::set<int>{3});
}

TEST_F(MosaicTest, BrokenPicturesLeaveThePlaceholderAndAreNotRetried) {
    std::vector<ResultRow> rows = books(2);
    // One cover is plain text and the other 4096 bytes of 0xff: neither decodes.
    t::write_file(disk / "Shelf/book 00.jpg", "not a picture at all");
    t::write_file(disk / "Shelf/book 01.jpg", std::string(4096, '\xff'));
    open(rows, "books");
    settle();
    EXPECT_TRUE(held().empty());
    EXPECT_EQ(mosaic->attempted(), (std::set<int>{0, 1}));
    // A second pump after the failures starts nothing, so the count stays at 2.
    mosaic->pump();
    settle();
    EXPECT_EQ(loads.load(), 2);
}

TEST_F(MosaicTest, HostileBooksAndPicturesLeaveThePlaceholder) {
    // Every attack on the book readers, and pictures that lie about their size, stop short, are
    // too big to read or are no pictures, inside the books and beside them.
    for (const t::HostileBook& book : t::hostile_books())
        if (fs::path(book.file_name).extension() == ".epub") book.write(disk / "Shelf" / book.file_name);
    t::write_covered_epub(disk / "Shelf/claims inside.epub", "Claims", "A", t::claimed_size_png(60000, 60000));
    t::write_covered_epub(disk / "Shelf/wide inside.epub", "Wide", "A", t::image_bytes(9000, 4, "png"));
    t::write_covered_epub(disk / "Shelf/not a picture.epub", "Not", "A", std::string("GIF89a") + std::string(64, '\0'));
    t::write_file(disk / "Shelf/claims beside.epub", "");
    t::write_file(disk / "Shelf/claims beside.png", t::claimed_size_png(30000, 30000));
    t::write_file(disk / "Shelf/cut short.epub", "");
    t::write_file(disk / "Shelf/cut short.jpg", t::image_bytes(800, 1200, "jpeg").substr(0, 2000));
    t::write_file(disk / "Shelf/too big.epub", "");
    // 11 << 20 adds 11 MiB of zeros after a small valid JPEG.
    t::write_file(disk / "Shelf/too big.jpg", t::image_bytes(20, 20, "jpeg") + std::string(11 << 20, '\0'));
    std::int64_t collection = t::catalogue_folder(*catalogue, "Shelf", "books", drive / "Shelf", fake).collection;
    SearchArgs args;
    args.collection = collection;
    args.extension = std::string("epub");
    std::vector<ResultRow> rows = search(*catalogue, args);
    ASSERT_GE(rows.size(), 10u);

    // At 1100x1400 every tile is visible, which the next line checks.
    Mosaic& m = open(rows, "books", {1100, 1400});
    std::vector<int> visible = m.visible_positions();
    ASSERT_EQ(visible.size(), rows.size());
    settle();
    EXPECT_TRUE(held().empty());
    EXPECT_EQ(m.attempted(), std::set<int>(visible.begin(), visible.end()));
    // Each file is tried exactly once, and none leaves a picture.
    EXPECT_EQ(loads.load(), int(rows.size()));
    // The window goes on answering: the placeholders are painted and a click still selects.
    QTest::mouseClick(m.viewport(), Qt::LeftButton, {}, centre(int(rows.size()) - 1));
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected[0].position, int(rows.size()) - 1);
}

TEST_F(MosaicTest, LateCoversOfAnOldPageOrAScrolledTileAreDropped) {
    std::mutex mutex;
    std::condition_variable cv;
    bool release = false;
    // The source blocks every load until release is set, so a load can be held in flight.
    CoverSource gated = [&](const ResultRow& row, Box box) {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return release; });
        return platform_covers(fake)(row, box);
    };
    Mosaic& m = open(books(30), "books", {560, 330}, gated);
    QApplication::processEvents();
    // The pump starts the first load, which stays blocked in the gated source.
    m.pump();
    ASSERT_TRUE(m.loading->running());
    // The tile being loaded scrolls out of view before its picture comes back.
    m.verticalScrollBar()->setValue(m.verticalScrollBar()->maximum());
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    cv.notify_all();
    // After the release the pool finishes the load, and poll() then hands its reply to the mosaic.
    QThreadPool::globalInstance()->waitForDone();
    m.loading->poll();
    // The reply for a tile that scrolled away is dropped and its attempt is forgotten.
    EXPECT_FALSE(m.attempted().count(0));
    EXPECT_FALSE(held().count(0));

    // A reply for a page that was cleared meanwhile is dropped too.
    m.verticalScrollBar()->setValue(0);
    QApplication::processEvents();
    m.pump();
    ASSERT_TRUE(m.loading->running());
    // clear_page raises the generation. A reply carrying the older number is dropped, and the
    // attempts are cleared.
    std::uint64_t generation = m.generation();
    m.clear_page();
    EXPECT_GT(m.generation(), generation);
    QThreadPool::globalInstance()->waitForDone();
    m.loading->poll();
    EXPECT_TRUE(m.attempted().empty());
    // release stays set, so the loads that settle starts now run freely and leave pictures.
    settle();
    EXPECT_FALSE(held().empty());
}

// The reply reaches the event thread as a posted call, with no timer to wait for; a loader
// destroyed while its worker runs is never called back.
TEST(CoverLoadingTest, RepliesArriveAsPostedCallsAndNeverReachADestroyedLoader) {
    std::mutex mutex;
    std::condition_variable cv;
    int released = 0;
    // Each call waits for one release and uses it up, so the test lets exactly one load finish at
    // a time.
    CoverSource gated = [&](const ResultRow&, Box) {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return released > 0; });
        --released;
        return Cover{std::string("png bytes"), msg("image_de_meme_nom")};
    };
    auto release_one = [&] {
        {
            std::lock_guard lock(mutex);
            ++released;
        }
        cv.notify_all();
        // Waiting for the pool makes sure the released worker has finished and posted its reply.
        QThreadPool::globalInstance()->waitForDone();
    };
    std::vector<CoverReply> replies;
    auto loader = std::make_unique<CoverLoading>(nullptr, gated, [&](CoverReply reply) { replies.push_back(std::move(reply)); });
    // Starts a load with generation 4 and tag 17. A second start is refused while the first still
    // runs.
    ASSERT_TRUE(loader->start(4, 17, ResultRow{}, MOSAIC_THUMBNAIL));
    EXPECT_FALSE(loader->start(4, 18, ResultRow{}, MOSAIC_THUMBNAIL));
    release_one();
    // Posted events only: a timer would not fire here.
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].generation, 4u);
    EXPECT_EQ(replies[0].tag, 17);
    EXPECT_EQ(replies[0].png, std::optional<std::string>("png bytes"));
    EXPECT_FALSE(loader->running());

    // The loader is destroyed while its worker is blocked. Releasing the worker afterwards must
    // not call the destroyed loader's callback.
    ASSERT_TRUE(loader->start(5, 1, ResultRow{}, MOSAIC_THUMBNAIL));
    loader.reset();
    release_one();
    QCoreApplication::sendPostedEvents();
    QApplication::processEvents();
    EXPECT_EQ(replies.size(), 1u);
}

TEST_F(MosaicTest, ClicksKeysAndWheelAreReportedToTheWindow) {
    Mosaic& m = open(books(5), "books", {560, 330});
    ASSERT_EQ(m.columns(), 2);
    // The gap between two cards hits nothing.
    QPoint gap(m.cell_width(), m.tile_rect(0).center().y());
    QTest::mouseClick(m.viewport(), Qt::LeftButton, {}, gap);
    EXPECT_TRUE(selected.empty());
    QTest::mouseClick(m.viewport(), Qt::LeftButton, Qt::ControlModifier, centre(1));
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected[0].position, 1);
    EXPECT_EQ(selected[0].modifiers, std::optional<Qt::KeyboardModifiers>(Qt::ControlModifier));
    EXPECT_TRUE(m.hasFocus());
    EXPECT_TRUE(m.tile_selected(1));
    EXPECT_EQ(m.active_tile().row(), 1);

    struct Step {
        Qt::Key key;
        int expected;
    } steps[] = {{Qt::Key_Down, 3}, {Qt::Key_Down, 4}, {Qt::Key_Down, 4}, {Qt::Key_Right, 4},
                 {Qt::Key_Left, 3}, {Qt::Key_Up, 1},   {Qt::Key_Home, 0}, {Qt::Key_End, 4}};
    for (const Step& step : steps) {
        selected.clear();
        QTest::keyClick(&m, step.key);
        ASSERT_EQ(selected.size(), 1u) << step.key;
        EXPECT_EQ(selected[0].position, step.expected) << step.key;
        EXPECT_FALSE(selected[0].modifiers.has_value());
    }

    QTest::mouseClick(m.viewport(), Qt::RightButton, {}, centre(2));
    QTest::mouseClick(m.viewport(), Qt::RightButton, {}, gap);
    QTest::keyClick(&m, Qt::Key_F10, Qt::ShiftModifier);
    QTest::keyClick(&m, Qt::Key_Menu);
    // Right clicks report tile 2 and then -1 for the gap. Shift+F10 and the Menu key both report
    // the active tile, 4.
    EXPECT_EQ(menus, (std::vector<int>{2, -1, 4, 4}));

    // One wheel notch scrolls a tenth of the view.
    m.verticalScrollBar()->setValue(100);
    // A 120-unit notch, the usual single step of a wheel, moves the value by one singleStep. The
    // notch down restores it to 100.
    int unit = m.verticalScrollBar()->singleStep();
    QWheelEvent up(QPointF(10, 10), m.viewport()->mapToGlobal(QPointF(10, 10)), {}, {0, 120}, Qt::NoButton, {},
                   Qt::NoScrollPhase, false);
    QApplication::sendEvent(m.viewport(), &up);
    EXPECT_EQ(m.verticalScrollBar()->value(), 100 - unit);
    QWheelEvent down(QPointF(10, 10), m.viewport()->mapToGlobal(QPointF(10, 10)), {}, {0, -120}, Qt::NoButton, {},
                     Qt::NoScrollPhase, false);
    QApplication::sendEvent(m.viewport(), &down);
    EXPECT_EQ(m.verticalScrollBar()->value(), 100);
}

TEST_F(MosaicTest, ScreenReadersSeeTheTilesTheirSelectionAndTheActiveOne) {
    std::vector<ResultRow> rows = books(5);
    Mosaic& m = open(rows, "books", {560, 330});
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(&m);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    EXPECT_EQ(list->text(QAccessible::Name), QString::fromStdString(msg("mosaique").localized("fr")));
    ASSERT_EQ(list->childCount(), 5);
    for (int i = 0; i < 5; ++i) {
        QAccessibleInterface* tile = list->child(i);
        EXPECT_EQ(tile->role(), QAccessible::ListItem);
        EXPECT_EQ(tile->text(QAccessible::Name), QStringLiteral("Book %1").arg(i));
        // The description joins the author and the upper-cased extension with a middle dot.
        EXPECT_EQ(tile->text(QAccessible::Description), QStringLiteral("Author %1 · EPUB").arg(i));
        EXPECT_EQ(tile->parent(), list);
        EXPECT_EQ(list->indexOfChild(tile), i);
        EXPECT_TRUE(tile->state().selectable);
        EXPECT_FALSE(tile->state().selected);
        // Tile rectangles are given in global coordinates, mapped from the viewport.
        EXPECT_EQ(tile->rect(), QRect(m.viewport()->mapToGlobal(m.tile_rect(i).topLeft()), m.tile_rect(i).size()));
    }
    QPoint at = m.viewport()->mapToGlobal(centre(3));
    EXPECT_EQ(list->childAt(at.x(), at.y()), list->child(3));
    // Before the mosaic has the focus, no tile is the focused child.
    EXPECT_EQ(list->focusChild(), nullptr);

    // The active tile is the focused item.
    QTest::mouseClick(m.viewport(), Qt::LeftButton, {}, centre(1));
    ASSERT_TRUE(m.hasFocus());
    EXPECT_TRUE(list->child(1)->state().selected);
    EXPECT_TRUE(list->child(1)->state().focused);
    EXPECT_EQ(list->focusChild(), list->child(1));
    QTest::keyClick(&m, Qt::Key_Down);
    EXPECT_EQ(list->focusChild(), list->child(3));
    EXPECT_FALSE(list->child(1)->state().selected);
    EXPECT_TRUE(list->child(3)->state().focused);

    // While a menu holds the keyboard, its entry has the focus, not the tile under it.
    NightMenu menu(&m);
    menu.add_command(std::string("Copy"), [] {});
    menu.tk_popup(m.mapToGlobal(QPoint(10, 10)), true);
    ASSERT_TRUE(menu.isVisible());
    EXPECT_FALSE(list->child(3)->state().focused);
    EXPECT_EQ(list->focusChild(), nullptr);
    menu.close_popup();
    EXPECT_TRUE(list->child(3)->state().focused);

    // Without the focus the active tile stays active but is not focused.
    m.clearFocus();
    EXPECT_EQ(list->focusChild(), nullptr);
    EXPECT_FALSE(list->child(3)->state().focused);
    EXPECT_TRUE(list->child(3)->state().active);
    // Pressing a tile through the interface makes it the active one.
    list->child(0)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(selected.back().position, 0);
    EXPECT_TRUE(m.hasFocus());

    // A new page: the places keep their interfaces and read the new tiles; the rest are gone.
    QAccessibleInterface* first = list->child(0);
    // The new page has two rows. The interface at place 0 is kept and now reads "Book 4", and
    // places past the end return null.
    model->set_page({rows[4], rows[2]}, [](const ResultRow& row) { return std::vector<Value>{row.name}; });
    EXPECT_EQ(list->childCount(), 2);
    EXPECT_EQ(list->child(0), first);
    EXPECT_EQ(first->text(QAccessible::Name), QStringLiteral("Book 4"));
    EXPECT_EQ(list->child(4), nullptr);
}

TEST_F(MosaicTest, WorkTilesShowOneBadgePerFormatAndReportTheirClicks) {
    std::vector<ResultRow> files = books(3);
    ResultRow work = files[0];
    work.work = true;
    work.work_id = 7;
    work.title = "Dune";
    ResultRow bare = files[2];
    bare.extension.clear();
    bare.name = "dune";
    // The work groups two EPUB files and one file whose extension is empty.
    work.members = {files[0], files[1], bare};
    open({work, files[2]}, "books");
    auto badge_centre = [&](int badge) {
        // Badges follow each other from the text column's left, on the formats line.
        QRect tile = mosaic->tile_rect(0);
        // Scans the formats line from 115 pixels into the tile, stepping 1 across and 2 down. It
        // returns a point just inside the requested badge, or a null point when none is found.
        for (int x = tile.left() + 115; x < tile.right(); ++x)
            for (int y = tile.top(); y < tile.bottom(); y += 2)
                if (auto found = mosaic->badge_at({x, y}); found && badge-- == 0) return QPoint(x + 2, y + 2);
        return QPoint();
    };
    QPoint first = badge_centre(0);
    ASSERT_FALSE(first.isNull());
    QTest::mouseClick(mosaic->viewport(), Qt::LeftButton, {}, first);
    ASSERT_EQ(formats.size(), 1u);
    EXPECT_EQ(formats[0], std::make_pair(0, std::string("epub")));
    // A badge click opens that format and does not select the tile.
    EXPECT_TRUE(selected.empty());
    // The files without an extension have their badge too, with the empty extension.
    bool bare_badge = false;
    QRect tile = mosaic->tile_rect(0);
    for (int x = tile.left() + 115; x < tile.right() && !bare_badge; x += 2)
        for (int y = tile.top(); y < tile.bottom(); y += 2)
            if (auto found = mosaic->badge_at({x, y}); found && found->second.empty()) {
                QTest::mouseClick(mosaic->viewport(), Qt::LeftButton, {}, {x, y});
                bare_badge = true;
                break;
            }
    EXPECT_TRUE(bare_badge);
    EXPECT_EQ(formats.back(), std::make_pair(0, std::string()));
    // The lone file's badge is no button.
    EXPECT_FALSE(mosaic->badge_at(mosaic->tile_rect(1).topLeft() + QPoint(120, 60)).has_value());

    // A selected member paints its work's tile.
    selection->select(model->index(1, 0, model->index(0, 0)), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    EXPECT_TRUE(mosaic->tile_selected(0));
    EXPECT_FALSE(mosaic->tile_selected(1));
}

}  // namespace
}  // namespace ombrelis::ui
