#ifndef BREVAN_WRITE_WITHOUT_SIGPIPE_H
#define BREVAN_WRITE_WITHOUT_SIGPIPE_H

#include <sys/types.h>

#include <cstddef>

// write(2) on a pipe whose reader may be gone: the broken pipe comes back as
// -1 with errno EPIPE instead of ending the process by SIGPIPE. The signal's
// disposition is left alone, so child processes still inherit the default.
ssize_t writeWithoutSigpipe(int fd, const void* data, std::size_t size);

#endif  // BREVAN_WRITE_WITHOUT_SIGPIPE_H
