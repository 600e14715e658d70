#include "platform/Console.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace zq {

void AttachToStartingConsole()
{
    // A standard stream closed at start (`<&-`) would go to the next descriptor opened, a
    // lock file or the event loop's own: standard input on stdio would then never end.
    // /dev/null takes its place: closed input reads as end of input.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int null = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) { // opens take the lowest free number: normally fd itself
            ::dup2(null, fd);
            ::close(null);
        }
    }
}

} // namespace zq
