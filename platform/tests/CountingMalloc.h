// The C library's malloc family, replaced for the whole program by functions
// that call CountAllocation() for every call that asks for memory and then
// forward to the C library's own allocator, so allocations of every object
// of the process are seen, operator new's (which goes through malloc) and a
// resize's alike. For programs that count allocations: include it in one
// source file of the program, after defining CountAllocation() there. Not
// for sanitized builds, whose sanitizer owns malloc.
#pragma once

#include <cerrno>
#include <cstddef>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);
}

extern "C" {

void* malloc(size_t ASize) {
  CountAllocation();
  return __libc_malloc(ASize);
}

void* calloc(size_t ACount, size_t ASize) {
  CountAllocation();
  return __libc_calloc(ACount, ASize);
}

// A resize may move the block: every call that asks for memory counts.
void* realloc(void* APointer, size_t ASize) {
  if (ASize != 0) CountAllocation();
  return __libc_realloc(APointer, ASize);
}

void free(void* APointer) { __libc_free(APointer); }

void* memalign(size_t AAlignment, size_t ASize) {
  CountAllocation();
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
