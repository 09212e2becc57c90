// The reading budget against the allocator's own count of what the process pays for the blocks a
// reading makes: the budget may never count less, or a reading of many small objects grows the
// process past its limit.
#include <gtest/gtest.h>
#include <malloc.h>

#include <memory>
#include <new>
#include <sstream>
#include <vector>

#include "core/book_metadata/reading_budget.hpp"

using namespace ombrelis;

// Under AddressSanitizer the blocks come from the sanitizer's allocator, which glibc's count does
// not see.
#if defined(__SANITIZE_ADDRESS__)
#define OMBRELIS_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OMBRELIS_UNDER_ASAN 1
#endif
#endif

#if defined(__GLIBC__) && !defined(OMBRELIS_UNDER_ASAN)

namespace {

// The bytes of every block in use, headers included, as the allocator counts them.
std::size_t paid() {
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

}  // namespace

TEST(ReadingBudget, CountsAtLeastWhatTheAllocatorHoldsForTheBlocks) {
    // From the tiniest block to blocks mapped on their own.
    const std::vector<std::size_t> sizes{1, 8, 24, 25, 40, 100, 1000, 4096, 70000, 300000, 2 << 20};
    std::vector<std::unique_ptr<char[]>> blocks;
    blocks.reserve(sizes.size() * 2000);
    std::size_t before = paid();
    std::size_t counted = 0, held = 0;
    {
        ReadingBudget budget(std::size_t{1} << 34);
        for (std::size_t size : sizes) {
            for (int i = 0; i < (size > 60000 ? 4 : 2000); ++i) blocks.emplace_back(new char[size]);
        }
        held = paid() - before;
        counted = budget.peak();
    }
    EXPECT_GE(counted, held);
    EXPECT_LE(counted, held + held / 16) << "the budget counts far more than is held";
}

TEST(ReadingBudget, TinyBlocksStopAtTheLimitOfWhatTheyCost) {
    constexpr std::size_t LIMIT = std::size_t{4} << 20;
    std::vector<char*> blocks;
    blocks.reserve(LIMIT / 8);
    std::size_t before = paid();
    std::size_t held = 0;
    bool refused = false;
    {
        ReadingBudget budget(LIMIT);
        try {
            while (blocks.size() < blocks.capacity()) blocks.push_back(new char[1]);
        } catch (const std::bad_alloc&) {
            refused = true;
        }
        held = paid() - before;
        EXPECT_TRUE(budget.exceeded());
    }
    for (char* block : blocks) delete[] block;
    EXPECT_TRUE(refused);
    // A few bytes of the allocator's own bookkeeping may come with the first blocks.
    EXPECT_LE(held, LIMIT + LIMIT / 256);
    EXPECT_GE(held, LIMIT - LIMIT / 64);  // and the limit is not spent on nothing
}

#endif

// What the C++ runtime allocates inside its own code (a stream's buffer growing) counts too: book
// readers build such streams, and on Windows a runtime DLL would allocate past the budget.
TEST(ReadingBudget, TheRuntimesOwnAllocationsCount) {
    ReadingBudget budget(std::size_t{1} << 20);
    std::ostringstream out;
    for (int i = 0; i < (4 << 20) && out; ++i) out.put('x');
    EXPECT_TRUE(budget.exceeded());
    EXPECT_FALSE(out.good());
}
