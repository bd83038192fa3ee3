// ASCII case-insensitive string equality used by the option library.
#ifndef KAVREL_OPTIONS_QIROUTIL_MISC_H
#define KAVREL_OPTIONS_QIROUTIL_MISC_H

// 0 when a and b are equal with ASCII letters folded to upper case (the terminating NUL included),
// -1 otherwise. It gives no ordering.
int QIROstrcasecmp(const unsigned char* a, const char* b);

// 0 when the first n bytes of a and b are equal ignoring ASCII case, -1 otherwise. Exactly n bytes
// are compared and a NUL does not stop the comparison, so both buffers must hold n bytes.
int QIROstrncasecmp(const unsigned char* a, const unsigned char* b, int n);

#endif  // KAVREL_OPTIONS_QIROUTIL_MISC_H
