// Counts the heap allocations of the whole process, shared libraries
// included, through the counting malloc family. operator new goes through
// malloc, so it is counted too.
#include <atomic>
#include <cstdint>

#include "bench/BenchSupport.h"

namespace {

std::atomic<uint64_t> g_allocations{0};

void CountAllocation() { g_allocations.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

uint64_t bench::Allocations() { return g_allocations.load(std::memory_order_relaxed); }

#include "platform/tests/CountingMalloc.h"
