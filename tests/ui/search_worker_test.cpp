// The search worker: answers arrive on the event thread, only the newest request's, an empty page
// steps back, failures are reported, and the index of typed words is brought up to date after.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include "core/store/collections.hpp"
#include "core/store/word_index.hpp"
#include "support/catalogue_rows.hpp"
#include "support/temp_dir.hpp"
#include "ui/search_worker.hpp"

using namespace ombrelis;
using namespace ombrelis::ui;
using ombrelis::testing::insert_file;
using ombrelis::testing::insert_root;

namespace {

const std::string V1 = "\\\\?\\volume{00000000-0000-0000-0000-000000000001}\\";

// Lets the event loop run for a while.
void settle_for(SearchWorker& worker, int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        worker.wait(20);
    }
}

struct SearchWorkerTest : ::testing::Test {
    ombrelis::testing::TempDir dir;
    Catalogue cat{dir / "c.sqlite3"};
    std::int64_t books = create_collection(cat, "Livres", "books");
    std::vector<SearchAnswer> answers;
    SearchWorker worker{cat, [this](SearchAnswer a) { answers.push_back(std::move(a)); }};

    SearchWorkerTest() {
        std::int64_t root = insert_root(cat, books, V1, "Livres");
        auto file = [&](const std::string& relative) {
            ombrelis::testing::FileSpec spec;
            spec.relative = relative;
            insert_file(cat, root, spec);
        };
        for (int i = 0; i < 30; ++i) file("Dune " + std::to_string(i) + ".epub");
        file("Hyperion.epub");
    }
    SearchArgs words(const std::string& query) {
        SearchArgs a;
        a.collection = books;
        a.query = query;
        return a;
    }
};

TEST_F(SearchWorkerTest, OnlyTheNewestRequestIsAnswered) {
    worker.request(words("dune"), 0, 10);
    worker.request(words("du"), 0, 10);
    std::uint64_t last = worker.request(words("hyperion"), 0, 10);
    EXPECT_TRUE(worker.searching());
    ASSERT_TRUE(worker.wait(20000));
    EXPECT_FALSE(worker.searching());
    // Older answers still on their way are dropped too.
    settle_for(worker, 300);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].ticket, last);
    ASSERT_EQ(answers[0].rows.size(), 1u);
    EXPECT_EQ(answers[0].rows[0].name, "Hyperion.epub");
}

TEST_F(SearchWorkerTest, PagesStepBackAndFailuresAreAnswersToo) {
    worker.request(words("dune"), 2, 10);  // 30 matches: page 2 holds the last ten, a page more to know
    ASSERT_TRUE(worker.wait(20000));
    EXPECT_EQ(answers.back().page, 2);
    EXPECT_EQ(answers.back().rows.size(), 10u);
    worker.request(words("dune"), 7, 10);
    ASSERT_TRUE(worker.wait(20000));
    EXPECT_EQ(answers.back().page, 2);
    worker.request(words("dune"), 0, 10);
    ASSERT_TRUE(worker.wait(20000));
    EXPECT_EQ(answers.back().rows.size(), 11u);  // one more than the page: there is a next page
    SearchArgs bad = words("dune");
    bad.sort = "no such sort";
    worker.request(bad, 0, 10);
    ASSERT_TRUE(worker.wait(20000));
    EXPECT_TRUE(answers.back().rows.empty());
    EXPECT_TRUE(answers.back().failure.has_value());
}

// The event loop goes on while a search runs, and after an answer the index is built.
TEST_F(SearchWorkerTest, TheEventLoopRunsWhileASearchRunsAndTheIndexFollows) {
    EXPECT_FALSE(word_index_current(cat));
    int ticks = 0;
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start();
    worker.request(words("dune"), 0, 10);
    ASSERT_TRUE(worker.wait(20000));
    QElapsedTimer clock;
    clock.start();
    while (!word_index_current(cat) && clock.elapsed() < 20000) settle_for(worker, 50);
    EXPECT_TRUE(word_index_current(cat));
    EXPECT_GT(ticks, 0);
    // Paused (as during a restore), it leaves a stale index alone until it goes on.
    worker.pause_index(true);
    insert_root(cat, books, V1, "Autres");
    worker.refresh_index();
    settle_for(worker, 300);
    EXPECT_FALSE(word_index_current(cat));
    worker.pause_index(false);
    clock.restart();
    while (!word_index_current(cat) && clock.elapsed() < 20000) settle_for(worker, 50);
    EXPECT_TRUE(word_index_current(cat));
}

}  // namespace
