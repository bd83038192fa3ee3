#ifndef BREVAN_WRITE_WITHOUT_SIGPIPE_H
#define BREVAN_WRITE_WITHOUT_SIGPIPE_H

#include <sys/types.h>

#include <cstddef>

// write(2) on a pipe whose reader may be gone: the broken pipe comes back as
// -1 with errno EPIPE instead of ending the process by SIGPIPE. Unless
// ignoreSigpipe was called, the signal's disposition is left alone (it is
// held back around the one write), so child processes inherit the default.
ssize_t writeWithoutSigpipe(int fd, const void* data, std::size_t size);

// For a program that writes to pipes all the time: SIGPIPE is ignored from
// now on, and writeWithoutSigpipe is one plain write instead of four system
// calls. A child started afterwards must restore the default before exec.
void ignoreSigpipe();

#endif  // BREVAN_WRITE_WITHOUT_SIGPIPE_H
