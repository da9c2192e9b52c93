/* A shared object that is not the carried one. Its constructor leaves a
 * mark in the file that FOREIGN_CONSTRUCTOR_LOG names, so that a test sees
 * whether its code ever ran. */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

__attribute__((constructor)) static void leave_a_mark(void)
{
    const char *log = getenv("FOREIGN_CONSTRUCTOR_LOG");
    if (log == NULL)
        return;
    int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        if (write(fd, "x", 1) != 1) {
            /* the count comes out short: the test fails all the same */
        }
        close(fd);
    }
}
