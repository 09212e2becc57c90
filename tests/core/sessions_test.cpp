// Session slots across real processes: each holder is a child process that takes a session and
// keeps it until told to leave or killed.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/failures.hpp"
#include "core/sessions.hpp"
#include "core/text.hpp"
#include "core/windows/byte_lock.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

using namespace ombrelis;
using ombrelis::testing::ChildProcess;
using ombrelis::testing::TempDir;

namespace {

// The child's side: opens a session on the catalogue (args[0]) and reports its slot (-1:
// refused). With "exclusive" (args[1]), also enters the exclusive scope and reports 100 + slot
// once inside (or -2 when refused). Then stays until the parent lets it go.
int hold_session(const std::vector<std::string>& args) {
    std::filesystem::path catalogue(std::u8string(args.at(0).begin(), args.at(0).end()));
    bool exclusive = args.size() > 1 && args[1] == "exclusive";
    int answer = -1;
    try {
        CatalogueSession session(catalogue);
        answer = session.slot();
        if (exclusive) {
            try {
                auto scope = session.exclusive();
                ombrelis::testing::report(std::to_string(100 + session.slot()));
                ombrelis::testing::wait_for_parent();
                return 0;
            } catch (const BackupError&) {
                answer = -2;
            }
        }
        ombrelis::testing::report(std::to_string(answer));
        ombrelis::testing::wait_for_parent();
    } catch (const BackupError&) {
        ombrelis::testing::report(std::to_string(answer));
    }
    return 0;
}
const ombrelis::testing::ChildRole holder_role("session-holder", &hold_session);

// A child process holding a session (or refused one).
class Holder {
public:
    explicit Holder(const std::filesystem::path& catalogue, bool exclusive = false)
        : child_("session-holder", {path_utf8(catalogue), exclusive ? "exclusive" : ""}) {
        std::string line = child_.read_line();
        answer_ = line.empty() ? -99 : std::stoi(line);
    }
    ~Holder() { leave(); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    int answer() const { return answer_; }
    // Lets the child end normally and waits for it.
    void leave() {
        child_.close_input();
        child_.wait();
    }
    // Kills the child without giving it a chance to clean up.
    void kill() { child_.kill(); }

private:
    ChildProcess child_;
    int answer_ = -99;
};

std::string key_of(const BackupError& e) { return e.message() ? e.message()->key() : std::string(); }

// Which of the 32 bytes another handle can lock right now.
std::vector<int> free_bytes(const std::filesystem::path& file) {
    std::vector<int> free;
    for (int i = 0; i < SESSION_SLOTS; ++i)
        if (ByteLock::try_lock(file, static_cast<std::uint64_t>(i))) free.push_back(i);
    return free;
}

}  // namespace

TEST(Sessions, PathAppendsToTheFullName) {
    EXPECT_EQ(sessions_path("/a/b/catalogue.sqlite3"), std::filesystem::path("/a/b/catalogue.sqlite3.sessions"));
}

TEST(Sessions, CreatesFolderAndFileAndNeverWritesIt) {
    TempDir dir;
    auto catalogue = dir / "x/y/catalogue.sqlite3";
    {
        CatalogueSession session(catalogue);
        EXPECT_EQ(session.slot(), 0);
        EXPECT_TRUE(std::filesystem::exists(dir / "x/y/catalogue.sqlite3.sessions"));
        EXPECT_FALSE(std::filesystem::exists(catalogue));
        (void)session.exclusive();
    }
    EXPECT_EQ(std::filesystem::file_size(dir / "x/y/catalogue.sqlite3.sessions"), 0u);
}

TEST(Sessions, SlotsAreTakenInOrderAndAKilledInstanceFreesItsSlot) {
    TempDir dir;
    auto catalogue = dir / "catalogue.sqlite3";
    Holder first(catalogue), second(catalogue);
    EXPECT_EQ(first.answer(), 0);
    EXPECT_EQ(second.answer(), 1);
    first.kill();
    Holder third(catalogue);
    EXPECT_EQ(third.answer(), 0);
}

TEST(Sessions, ThirtyThirdInstanceIsRefusedUntilOneLeaves) {
    TempDir dir;
    auto catalogue = dir / "catalogue.sqlite3";
    std::vector<std::unique_ptr<Holder>> holders;
    for (int i = 0; i < SESSION_SLOTS; ++i) {
        holders.push_back(std::make_unique<Holder>(catalogue));
        ASSERT_EQ(holders.back()->answer(), i);
    }
    Holder refused(catalogue);
    EXPECT_EQ(refused.answer(), -1);
    try {
        CatalogueSession here(catalogue);
        FAIL() << "a 33rd session was given slot " << here.slot();
    } catch (const BackupError& e) {
        EXPECT_EQ(key_of(e), "catalogue_occupe_par_une_restauration_ou_trop");
    }
    holders[7]->leave();
    CatalogueSession here(catalogue);
    EXPECT_EQ(here.slot(), 7);
}

TEST(Sessions, SessionsOfOneProcessTakeDistinctSlotsAndCloseOnlyTheirOwn) {
    TempDir dir;
    auto catalogue = dir / "catalogue.sqlite3";
    CatalogueSession a(catalogue), b(catalogue), c(catalogue);
    EXPECT_EQ(a.slot(), 0);
    EXPECT_EQ(b.slot(), 1);
    EXPECT_EQ(c.slot(), 2);
    b.close();
    EXPECT_EQ(b.slot(), -1);
    b.close();  // idempotent
    EXPECT_EQ(free_bytes(sessions_path(catalogue)).front(), 1);
    // Closing a session never drops another's slot: another process still sees 0 and 2 held.
    Holder other(catalogue);
    EXPECT_EQ(other.answer(), 1);
    Holder next(catalogue);
    EXPECT_EQ(next.answer(), 3);
}

TEST(Sessions, ExclusiveRanges) {
    using R = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
    EXPECT_EQ(exclusive_ranges(0), (R{{1, 31}}));
    EXPECT_EQ(exclusive_ranges(31), (R{{0, 31}}));
    EXPECT_EQ(exclusive_ranges(5), (R{{0, 5}, {6, 26}}));
}

TEST(Sessions, ExclusiveLocksEveryOtherSlotAndReleasesThemHoweverItEnds) {
    TempDir dir;
    auto catalogue = dir / "catalogue.sqlite3";
    auto file = sessions_path(catalogue);
    for (int slots : {1, 6, 32}) {  // own slot 0, 5 and 31
        std::vector<std::unique_ptr<CatalogueSession>> before;
        for (int i = 0; i + 1 < slots; ++i) before.push_back(std::make_unique<CatalogueSession>(catalogue));
        CatalogueSession session(catalogue);
        ASSERT_EQ(session.slot(), slots - 1);
        before.clear();  // the other slots are free again
        {
            auto scope = session.exclusive();
            EXPECT_TRUE(free_bytes(file).empty());
            // An instance starting meanwhile is refused.
            Holder late(catalogue);
            EXPECT_EQ(late.answer(), -1);
        }
        std::vector<int> expected;
        for (int i = 0; i < SESSION_SLOTS; ++i)
            if (i != session.slot()) expected.push_back(i);
        EXPECT_EQ(free_bytes(file), expected);
        // A failing body releases them too.
        EXPECT_THROW(session.exclusive([] { throw std::runtime_error("body"); }), std::runtime_error);
        EXPECT_EQ(free_bytes(file), expected);
        EXPECT_EQ(session.exclusive([] { return 42; }), 42);
    }
}

TEST(Sessions, ExclusiveIsRefusedWhileAnotherInstanceRunsAndLeavesNothingLocked) {
    TempDir dir;
    auto catalogue = dir / "catalogue.sqlite3";
    auto file = sessions_path(catalogue);
    Holder zero(catalogue);
    CatalogueSession mine(catalogue);
    Holder two(catalogue);
    ASSERT_EQ(zero.answer(), 0);
    ASSERT_EQ(mine.slot(), 1);
    ASSERT_EQ(two.answer(), 2);
    zero.kill();
    // The range before the own slot is taken, the one after fails on slot 2: the first must be
    // unlocked again before the failure arrives.
    try {
        auto scope = mine.exclusive();
        FAIL() << "exclusive succeeded beside another instance";
    } catch (const BackupError& e) {
        EXPECT_EQ(key_of(e), "fermez_les_autres_instances_de_carvenne");
    }
    std::vector<int> expected{0};
    for (int i = 3; i < SESSION_SLOTS; ++i) expected.push_back(i);
    EXPECT_EQ(free_bytes(file), expected);
    two.leave();
    // Once alone, another process's exclusive scope shuts everyone out; it ends, they come back.
    mine.close();
    {
        Holder restorer(catalogue, /*exclusive=*/true);
        EXPECT_EQ(restorer.answer(), 100);
        Holder late(catalogue);
        EXPECT_EQ(late.answer(), -1);
    }
    Holder later(catalogue);
    EXPECT_EQ(later.answer(), 0);
}
