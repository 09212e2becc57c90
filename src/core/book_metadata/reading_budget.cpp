// The reading budget, and the program's operator new and delete that count against it. Outside a
// reading they cost one thread-local test.
#include "core/book_metadata/reading_budget.hpp"

#include <algorithm>
#include <cstdlib>
#include <new>

#include <malloc.h>

namespace {

// What a block costs the process, not only what it can hold: the allocator keeps a header beside
// every block, and a reading of millions of tiny objects pays a quarter or more of its memory in
// headers alone.
std::size_t block_cost(void* block) {
#ifdef _WIN32
    // The Windows heap hands out 16-byte granules, each block behind a header of its own.
    return ((_msize(block) + 15) & ~std::size_t{15}) + 16;
#else
    // glibc: one word of header before a block of the heap; two before a block mapped on its own,
    // which is page-rounded already (only large blocks are mapped).
    std::size_t usable = malloc_usable_size(block);
    constexpr std::size_t word = sizeof(std::size_t);
    constexpr std::size_t smallest_mapped = (std::size_t{128} << 10) - 2 * word;
    return usable + (usable >= smallest_mapped ? 2 * word : word);
#endif
}

}  // namespace

namespace ombrelis {

namespace {
thread_local ReadingBudget* current_budget = nullptr;
}

ReadingBudget::ReadingBudget(std::size_t limit) : limit_(limit), outer_(current_budget) { current_budget = this; }

ReadingBudget::~ReadingBudget() { current_budget = outer_; }

ReadingBudget* ReadingBudget::current() { return current_budget; }

bool ReadingBudget::charge(void* block) {
    if (!current_budget || !block) return true;
    std::size_t size = block_cost(block);
    // Every budget of the chain holds: an inner reading cannot lift an outer bound.
    for (auto* budget = current_budget; budget; budget = budget->outer_) {
        if (size > budget->limit_ - std::min(budget->held_, budget->limit_)) {
            budget->exceeded_ = true;
            current_budget->exceeded_ = true;
            return false;
        }
    }
    for (auto* budget = current_budget; budget; budget = budget->outer_) {
        budget->held_ += size;
        budget->peak_ = std::max(budget->peak_, budget->held_);
    }
    return true;
}

void ReadingBudget::release(void* block) {
    if (!current_budget || !block) return;
    // Blocks allocated before a reading began may be freed during it: held never goes below zero.
    std::size_t size = block_cost(block);
    for (auto* budget = current_budget; budget; budget = budget->outer_) budget->held_ -= std::min(size, budget->held_);
}

void* ReadingBudget::allocate(std::size_t size) {
    void* block = std::malloc(size);
    if (!charge(block)) {
        std::free(block);
        return nullptr;
    }
    return block;
}

void* ReadingBudget::reallocate(void* block, std::size_t size) {
    if (!block) return allocate(size);
    release(block);
    void* moved = std::realloc(block, size);
    if (!moved) {
        charge(block);  // the old block stays as it was
        return nullptr;
    }
    if (!charge(moved)) {
        // The caller keeps no block on failure, so this one is released here.
        std::free(moved);
        return nullptr;
    }
    return moved;
}

void ReadingBudget::free(void* block) {
    release(block);
    std::free(block);
}

}  // namespace ombrelis

namespace {
void* counted_new(std::size_t size) {
    void* block = std::malloc(size ? size : 1);
    if (!block) throw std::bad_alloc();
    if (!ombrelis::ReadingBudget::charge(block)) {
        std::free(block);
        throw std::bad_alloc();
    }
    return block;
}
void* counted_new(std::size_t size, const std::nothrow_t&) noexcept {
    void* block = std::malloc(size ? size : 1);
    if (!ombrelis::ReadingBudget::charge(block)) {
        std::free(block);
        return nullptr;
    }
    return block;
}
void counted_delete(void* block) noexcept {
    if (!block) return;
    ombrelis::ReadingBudget::release(block);
    std::free(block);
}
}  // namespace

void* operator new(std::size_t size) { return counted_new(size); }
void* operator new[](std::size_t size) { return counted_new(size); }
void* operator new(std::size_t size, const std::nothrow_t& tag) noexcept { return counted_new(size, tag); }
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return counted_new(size, tag); }
void operator delete(void* block) noexcept { counted_delete(block); }
void operator delete[](void* block) noexcept { counted_delete(block); }
void operator delete(void* block, std::size_t) noexcept { counted_delete(block); }
void operator delete[](void* block, std::size_t) noexcept { counted_delete(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { counted_delete(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { counted_delete(block); }
