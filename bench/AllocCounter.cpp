// Counts the heap allocations of the whole process, shared libraries
// included: the program's own malloc family takes the place of the C
// library's for every object of the process and forwards to the C library's
// allocator. operator new goes through malloc, so it is counted too.
#include <atomic>
#include <cerrno>
#include <cstddef>

#include "bench/BenchSupport.h"

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);
}

namespace {

std::atomic<uint64_t> g_allocations{0};

void Count() { g_allocations.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

uint64_t bench::Allocations() { return g_allocations.load(std::memory_order_relaxed); }

extern "C" {

void* malloc(size_t ASize) {
  Count();
  return __libc_malloc(ASize);
}

void* calloc(size_t ACount, size_t ASize) {
  Count();
  return __libc_calloc(ACount, ASize);
}

// A resize may move the block: every call that asks for memory counts.
void* realloc(void* APointer, size_t ASize) {
  if (ASize != 0) Count();
  return __libc_realloc(APointer, ASize);
}

void free(void* APointer) { __libc_free(APointer); }

void* memalign(size_t AAlignment, size_t ASize) {
  Count();
  return __libc_memalign(AAlignment, ASize);
}

void* aligned_alloc(size_t AAlignment, size_t ASize) { return memalign(AAlignment, ASize); }

int posix_memalign(void** VPointer, size_t AAlignment, size_t ASize) {
  void* p = memalign(AAlignment, ASize);
  if (p == nullptr) return ENOMEM;
  *VPointer = p;
  return 0;
}

}  // extern "C"
