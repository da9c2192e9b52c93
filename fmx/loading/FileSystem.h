// Small file system helpers that the steps of the loading share: paths,
// file identity, writers, whole writes.
#pragma once

#include <sys/stat.h>

#include <span>
#include <string>

namespace fmx {

// "dir/name", whether or not dir ends in a slash.
std::string Join(const std::string &dir, const std::string &name);

bool SameFile(const struct stat &a, const struct stat &b);

// Whether no process has the file open for writing now, `fd` being open
// for reading only and owned by the user: the kernel grants a read lease
// (F_SETLEASE, F_RDLCK) only then. Given back at once. Where no lease can be
// had (a file system without leases), nobody can say: false.
bool NoWriterNow(int fd);

// Writes all of `bytes`; a file-size limit (ulimit -f) fails the write with
// EFBIG, as a full disk would, instead of killing the process.
void WriteAll(int fd, std::span<const unsigned char> bytes, const std::string &path);

}  // namespace fmx
