/*
 * Layers signed-size checks and error lines over the C allocator. Requests for zero bytes are
 * raised to one byte, which keeps null free to mean failure. The table functions depend on each
 * other through the null entry after the last row: calloc2d reserves it and free2d stops at it.
 */
#include "QIROutil_alloc.h"

#include <cstdio>
#include <cstdlib>

void* QIROutil_calloc(int count, int size) {
  // Widened before multiplying: 100000 * 100000 is 10000000000, which does not fit an int.
  long long bytes = static_cast<long long>(count) * size;
  void* p = nullptr;
  // A zero-byte request still gets a block of its own, so that null always means failure.
  if (count >= 0 && size >= 0) p = std::calloc(bytes > 0 ? static_cast<size_t>(bytes) : 1, 1);
  if (p == nullptr) std::fprintf(stderr, "Can not calloc this many bytes: %lld\n", bytes);
  return p;
}

void* QIROutil_realloc(void* p, int size) {
  if (size < 0) {
    std::fprintf(stderr, "Can't realloc: size = %d\n", size);
    return nullptr;
  }
  if (p == nullptr) {
    void* fresh = std::calloc(1, size > 0 ? static_cast<size_t>(size) : 1);
    if (fresh == nullptr) std::fprintf(stderr, "Can't realloc: size = %d\n", size);
    return fresh;
  }
  // realloc(p, 0) would free p and might return null, which callers would read as failure.
  void* resized = std::realloc(p, size > 0 ? static_cast<size_t>(size) : 1);
  if (resized == nullptr) std::fprintf(stderr, "Can't realloc: size = %d\n", size);
  return resized;
}

void QIROutil_free(void* p) { std::free(p); }

void** QIROutil_calloc2d(int rows, int cols, int size) {
  void** table = nullptr;
  if (rows >= 0)
    table = static_cast<void**>(std::calloc(static_cast<size_t>(rows) + 1, sizeof(void*)));
  if (table == nullptr) {
    std::fprintf(stderr, "QIROutil_calloc2d arg1=%d\n", rows);
    return nullptr;
  }
  bool complete = true;
  // A failed row does not end the loop, so each failing row writes its own line.
  for (int r = 0; r < rows; ++r) {
    if (cols >= 0 && size >= 0) {
      size_t bytes = static_cast<size_t>(cols) * static_cast<size_t>(size);
      table[r] = std::calloc(bytes > 0 ? bytes : 1, 1);
    }
    // The pointer array came from calloc, so a row skipped for a negative cols or size is still
    // null and counts as failed.
    if (table[r] == nullptr) {
      std::fprintf(stderr, "QIROutil_calloc2d arg2=%d\n", cols);
      complete = false;
    }
  }
  if (!complete) {
    // Goes by the row count, since null entries may lie between good rows; free ignores null.
    for (int r = 0; r < rows; ++r) std::free(table[r]);
    std::free(table);
    return nullptr;
  }
  return table;
}

void QIROutil_free2d(void** table) {
  if (table == nullptr) return;
  for (void** row = table; *row != nullptr; ++row) std::free(*row);
  std::free(table);
}
