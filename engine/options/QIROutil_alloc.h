// Allocation utilities of the engine. Every block they hand out is owned by the caller and freed
// with QIROutil_free (QIROutil_free2d for tables); failures write one line to standard error.
#ifndef KAVREL_OPTIONS_QIROUTIL_ALLOC_H
#define KAVREL_OPTIONS_QIROUTIL_ALLOC_H

#include <memory>

// count * size zero-filled bytes; on failure "Can not calloc this many bytes: %d\n" (the product)
// and null. A negative count or size is a failure; a zero-byte request still gets a block of its
// own, so null always means failure.
void* QIROutil_calloc(int count, int size);

// p resized to size bytes (the added bytes are not cleared), or a new zero-filled block when p is
// null; on failure "Can't realloc: size = %d\n", null, and p is left untouched. A size of 0 gives a
// minimal block rather than freeing p, so a null result always means failure.
void* QIROutil_realloc(void* p, int size);

void QIROutil_free(void* p);

// rows + 1 pointers, the last one null, each other one a zero-filled block of cols * size bytes.
// A row that cannot be allocated writes "QIROutil_calloc2d arg2=%d\n" (cols); the other rows are
// still tried, and then the whole table is released and null returned, because QIROutil_free2d
// stops at the first null entry and could not free the rows after it. When the pointer array
// itself fails: "QIROutil_calloc2d arg1=%d\n" (rows) and null.
void** QIROutil_calloc2d(int rows, int cols, int size);

// Frees the rows up to the first null entry, then the array. Null is allowed.
void QIROutil_free2d(void** table);

// Owns a block from the allocation utilities, for callers that receive option strings.
struct QIROutil_deleter {
  void operator()(void* p) const { QIROutil_free(p); }
};
using QIROutil_string = std::unique_ptr<char, QIROutil_deleter>;

#endif  // KAVREL_OPTIONS_QIROUTIL_ALLOC_H
