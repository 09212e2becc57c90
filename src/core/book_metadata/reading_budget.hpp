#pragma once
// The memory that one reading of one book file may hold. Book files come from anywhere, and the
// readers (the PDF reader above all) build objects many times larger than the bytes they parse: a
// small file can describe millions of tiny objects. Every allocation made through operator new on
// the reading's thread, and every allocation of the XML parser, counts against the reading's
// budget; past it, allocations fail (std::bad_alloc, or no memory for the parser) and the reading
// ends as a damaged file would. Internal to book metadata.
#include <cstddef>

namespace ombrelis {

// The file's bytes (a PDF is read whole, at most PDF_LIMIT) count too; with the parsers' own
// bookkeeping on top, a reading stays within 256 MiB above what the program held before it.
inline constexpr std::size_t READING_MEMORY_LIMIT = std::size_t{192} << 20;

// While alive, the calling thread's allocations count against `limit`. One per reading, on the
// stack of the reading thread; budgets nest, and an allocation must fit in every one of them.
class ReadingBudget {
public:
    explicit ReadingBudget(std::size_t limit = READING_MEMORY_LIMIT);
    ~ReadingBudget();
    ReadingBudget(const ReadingBudget&) = delete;
    ReadingBudget& operator=(const ReadingBudget&) = delete;

    // Whether an allocation was refused: the reading's results cannot be trusted.
    bool exceeded() const { return exceeded_; }
    // The most bytes held at once since the budget began.
    std::size_t peak() const { return peak_; }

    // The budget of the calling thread, or null.
    static ReadingBudget* current();
    // Counts a block just allocated (by what it costs the process: its usable size and the
    // allocator's header); false, and nothing counted, when it would
    // take the reading past its limit.
    static bool charge(void* block);
    // Uncounts a block about to be freed.
    static void release(void* block);

    // Allocation functions for C libraries, counted like operator new; null past the limit.
    static void* allocate(std::size_t size);
    static void* reallocate(void* block, std::size_t size);
    static void free(void* block);

private:
    std::size_t limit_;
    std::size_t held_ = 0;
    std::size_t peak_ = 0;
    bool exceeded_ = false;
    ReadingBudget* outer_;
};

}  // namespace ombrelis
