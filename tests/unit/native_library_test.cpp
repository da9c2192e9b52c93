/*
 * Drives fmx::KeepAndLoadLibrary with a real shared library against scratch homes and checks both
 * what it returns and what it leaves on disk. Most cases put a home into some state, call the
 * loader through LoadAndCheck or ExpectRefused, then compare bytes, inodes, modes and leftover
 * names. Cases that change the process itself, such as its user, limits, signals or mounts, or
 * that might hang, run in a forked child that reports by exit status, because a test failure
 * recorded in a child never reaches the parent. The owner and mode rules are also checked as pure
 * functions on tables, without touching the file system.
 */
#include "fmx/NativeLibrary.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "fmx/System.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

// The last part of the kept file's path. The test of leftover temporary files spells this name out
// inside its literals, so a change here has to be made there too.
const std::string KeptName = "libfmux-1.37.so";

// A file that cannot be opened reads as an empty vector, not as an error. Comparing the result
// with Image() still fails in that case, since SetUp has made sure the image is not empty.
Bytes ReadFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Truncates and rewrites in place, so an existing file keeps its inode, owner and mode. The tests
// rely on this: after damaging a kept copy they note its inode and can later tell a replacement
// from a rewrite.
void WriteFile(const fs::path &path, const Bytes &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

// A real shared library to carry: the maths library this process already
// uses. Loading a second private copy of it is harmless.
const Bytes &Image() {
    // Read from disk once, on the first call, then shared by reference. The typed pointer picks
    // the double overload of cos, and dladdr turns its address into the path of the library that
    // holds it. If the lookup fails the image is empty, which SetUp reports.
    static const Bytes image = [] {
        Dl_info info{};
        double (*cosine)(double) = &::cos;
        if (dladdr(reinterpret_cast<const void *>(cosine), &info) == 0 || info.dli_fname == nullptr) return Bytes{};
        return ReadFile(info.dli_fname);
    }();
    return image;
}

// The count includes the descriptor the directory iterator itself has open. That adds the same one
// to each call, so only the difference between two calls means anything.
std::size_t OpenFdCount() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto &entry : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// Owns one directory for the length of a scope. Copying is not offered here for the tests' use:
// two objects with the same path would both remove it. Tests with several cases make a new one per
// case, so no case sees the files of the one before.
class TempHome {
public:
    // mkdtemp replaces the X characters in the array itself and creates the directory with mode
    // 0700, so the array must be writable and the path is copied from it only after the call.
    TempHome() {
        char templ[] = "/tmp/fmx-home.XXXXXX";
        if (mkdtemp(templ) == nullptr) throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
        path_ = templ;
    }
    ~TempHome() {
        std::error_code ec;
        // A test may leave the keep directory at mode 0500, and an ordinary user cannot delete
        // entries from such a directory, so the owner's rights come back before the removal. The
        // error_code overloads keep the destructor from throwing file system errors.
        if (fs::exists(KeepDir(), ec)) fs::permissions(KeepDir(), fs::perms::owner_all, ec);
        fs::remove_all(path_, ec);
    }
    const std::string &Path() const { return path_; }
    fs::path KeepDir() const { return fs::path(path_) / ".fmxlinux"; }
    fs::path Kept() const { return KeepDir() / KeptName; }

    // Names in .fmxlinux other than the kept file (leftover temporary files).
    std::vector<std::string> Strays() const {
        // When the keep directory does not exist, the iterator reports through ec and starts at
        // its end, so the list is empty. An empty result therefore does not show that the
        // directory is there. Subdirectories are listed as well as files.
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto &entry : fs::directory_iterator(KeepDir(), ec))
            if (entry.path().filename() != KeptName) names.push_back(entry.path().filename());
        return names;
    }

private:
    std::string path_;
};

// The kept file's path as the loader should list it: the home's real path.
std::string KeptPathOf(const std::string &home) {
    // canonical resolves links and a trailing slash in the home, and throws if the home is
    // missing, so call this only for a home that exists. The part below the home is appended as it
    // stands, without being resolved.
    return (fs::canonical(home) / ".fmxlinux" / KeptName).string();
}

// Loads and checks that the handle is the kept copy (not the maths library
// already in the process), listed by the loader under the kept file's real
// path, that no file descriptor leaked, then unloads.
void LoadAndCheck(const std::string &home, const Bytes &image = Image()) {
    // The ASSERT macros return only from this function, not from the test that called it. Callers
    // wrap the call in ASSERT_NO_FATAL_FAILURE so that a failed load ends the test instead of
    // letting it go on to inspect files that may not exist.
    const std::size_t fdsBefore = OpenFdCount();
    const fmx::LoadedLibrary library = fmx::KeepAndLoadLibrary(image, home, KeptName);
    EXPECT_EQ(OpenFdCount(), fdsBefore) << "file descriptor leaked";
    ASSERT_NE(library.handle, nullptr);
    // On an ordinary home the library must come from the kept file. A descriptor other than -1
    // would mean that the memory copy was used.
    EXPECT_EQ(library.memoryFd, -1);
    EXPECT_EQ(library.path, KeptPathOf(home));
    void *cosine = dlsym(library.handle, "cos");
    ASSERT_NE(cosine, nullptr);
    Dl_info info{};
    ASSERT_NE(dladdr(cosine, &info), 0);
    // dli_fname points to memory of the loader, so it is read before dlclose. Comparing the path
    // shows which file the symbol came from, and the address check below shows that it is a second
    // mapping, not the cos already in the process.
    EXPECT_EQ(std::string(info.dli_fname), KeptPathOf(home));
    EXPECT_NE(cosine, reinterpret_cast<void *>(static_cast<double (*)(double)>(&::cos)));
    dlclose(library.handle);
}

// Expects EPlatformError whose message contains `part`, with no descriptor leaked.
void ExpectRefused(const std::string &home, const std::string &part, const Bytes &image = Image()) {
    // The descriptor count is compared after the try block, so it covers the failing path, where
    // cleanup is easiest to miss. An exception of another type is not caught here and fails the
    // test through the framework.
    const std::size_t fdsBefore = OpenFdCount();
    try {
        const fmx::LoadedLibrary library = fmx::KeepAndLoadLibrary(image, home, KeptName);
        dlclose(library.handle);
        ADD_FAILURE() << "accepted; expected a refusal mentioning \"" << part << "\"";
    } catch (const fmx::EPlatformError &e) {
        EXPECT_NE(e.Message().find(part), std::string::npos) << "message: " << e.Message();
    }
    EXPECT_EQ(OpenFdCount(), fdsBefore) << "file descriptor leaked";
}

struct stat Stat(const fs::path &p) {
    struct stat st{};
    // lstat describes a symbolic link itself, not its target, so a later S_ISREG check also proves
    // that no link is left at the path. On failure the result is all zeros and the test goes on
    // with a recorded failure.
    EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
    return st;
}

// The framework builds a new fixture object for each test, so each starts with its own empty home.
// A failed assertion in SetUp keeps the test body from running, which is why the bodies may cut
// and index the image without checking its size.
class NativeLibrary : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_GT(Image().size(), 4096u) << "no library image to carry"; }
    TempHome home;
};

TEST_F(NativeLibrary, FirstRunKeepsPrivateCopyAndLoadsIt) {
    ASSERT_NO_FATAL_FAILURE(LoadAndCheck(home.Path()));
    const struct stat dir = Stat(home.KeepDir());
    EXPECT_TRUE(S_ISDIR(dir.st_mode));
    // The mask 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type,
    // so the comparison demands exactly 0700 with no special bit set.
    EXPECT_EQ(dir.st_mode & 07777, 0700u);
    const struct stat kept = Stat(home.Kept());
    EXPECT_TRUE(S_ISREG(kept.st_mode));
    EXPECT_EQ(ReadFile(home.Kept()), Image());
    EXPECT_TRUE(home.Strays().empty());
}

TEST_F(NativeLibrary, HomeWithTrailingSlashWorks) {
    ASSERT_NO_FATAL_FAILURE(LoadAndCheck(home.Path() + "/"));
    EXPECT_EQ(ReadFile(home.Kept()), Image());
}

TEST_F(NativeLibrary, LaterRunsDoNotRewriteAGoodCopy) {
    ASSERT_NO_FATAL_FAILURE(LoadAndCheck(home.Path()));
    // Back-date the file so a rewrite would show even within the clock's resolution.
    const struct timespec old[2] = {{946684800, 0}, {946684800, 0}};
    // Setting the times also updates the ctime, so the reference stat has to be taken after this
    // call. The ctime cannot be set by a program, so comparing it later also reveals a chmod or a
    // rewrite whose mtime was put back.
    ASSERT_EQ(utimensat(AT_FDCWD, home.Kept().c_str(), old, AT_SYMLINK_NOFOLLOW), 0);
    const struct stat before = Stat(home.Kept());

    ASSERT_NO_FATAL_FAILURE(LoadAndCheck(home.Path()));
    ASSERT_NO_FATAL_FAILURE(LoadAndCheck(home.Path()));
    const struct stat after = Stat(home.Kept());
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
    EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
}

TEST_F(NativeLibrary, DamagedCopyIsReplacedByANewFile) {
    // Each entry takes a copy of the good image and returns the damaged bytes. The two flips keep
    // the length unchanged, so a check of the size alone would miss them; the others change the
    // length.
    struct Damage {
        std::string name;
        std::function<Bytes(Bytes)> apply;
    };
    const std::vector<Damage> damages = {
        {"empty", [](Bytes) { return Bytes{}; }},
        {"truncated", [](Bytes b) { b.resize(b.size() / 2); return b; }},
        {"one byte flipped near the end", [](Bytes b) { b[b.size() - 10] ^= 0xFF; return b; }},
        {"one byte flipped at the start", [](Bytes b) { b[0] ^= 0x01; return b; }},
        {"extra byte appended", [](Bytes b) { b.push_back(0); return b; }},
    };
    for (const Damage &d : damages) {
        SCOPED_TRACE(d.name);
        TempHome h;
        ASSERT_NO_FATAL_FAILURE(LoadAndCheck(h.Path()));
        WriteFile(h.Kept(), d.apply(Image()));
        // Taken while the damaged file is in place. A replacement made by rename exists beside the
        // old file for a moment, so the two inode numbers cannot be equal; a rewrite in place
        // would keep this one.
        const ino_t damagedIno = Stat(h.Kept()).st_ino;

        ASSERT_NO_FATAL_FAILURE(LoadAndCheck(h.Path()));
        EXPECT_EQ(ReadFile(h.Kept()), Image());
        // Replaced by rename, not rewritten in place.
        EXPECT_NE(Stat(h.Kept()).st_ino, damagedIno);
        EXPECT_TRUE(h.Strays().empty());
    }
}

TEST_F(NativeLibrary, SymbolicLinkInPlaceOfTheFileIsReplacedNotFollowed) {
    // Even a link to a perfect copy is not used: the link itself is replaced.
    struct Case {
        std::string name;
        Bytes target;
    };
    const std::vector<Case> cases = {{"link to other bytes", {'t', 'a', 'r', 'g', 'e', 't'}},
                                     {"link to an identical copy", Image()}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempHome h;
        // The keep directory is made by hand because the link has to be there before the first
        // load. Mode 0700 meets the directory rules, so the link is the only thing out of the
        // ordinary.
        ASSERT_EQ(mkdir(h.KeepDir().c_str(), 0700), 0);
        const fs::path target = fs::path(h.Path()) / "target";
        WriteFile(target, c.target);
        const struct stat targetBefore = Stat(target);
        fs::create_symlink(target, h.Kept());

        ASSERT_NO_FATAL_FAILURE(LoadAndCheck(h.Path()));
        EXPECT_TRUE(S_ISREG(Stat(h.Kept()).st_mode));
        EXPECT_EQ(ReadFile(h.Kept()), Image());
        // If the loader wrote through the link, the new bytes would land in the target. Its
        // content, inode and modification time must all be as they were, even when the target
        // already holds the right bytes.
        EXPECT_EQ(ReadFile(target), c.target);
        const struct stat targetAfter = Stat(target);
        EXPECT_EQ(targetAfter.st_mtim.tv_nsec, targetBefore.st_mtim.tv_nsec);
        EXPECT_EQ(targetAfter.st_ino, targetBefore.st_ino);
        EXPECT_TRUE(h.Strays().empty());
    }
}


TEST_F(NativeLibrary, DirectoryInPlaceOfTheFileFailsCleanly) {
    ASSERT_EQ(mkdir(home.KeepDir().c_str(), 0700), 0);
    ASSERT_EQ(mkdir(home.Kept().c_str(), 0700), 0);
    // A file cannot be renamed over a directory, so the load has to fail, and the message has to
    // name the path in the way. The checks that follow make sure the directory survives and no
    // temporary file is left beside it.
    ExpectRefused(home.Path(), home.Kept().string());
    EXPECT_TRUE(S_ISDIR(Stat(home.Kept()).st_mode));
    EXPECT_TRUE(fs::is_empty(home.Kept()));
    EXPECT_TRUE(home.Strays().empty());
}

TEST_F(NativeLibrary, UnsafeKeepDirectoryIsRefused) {
    struct Case {
        std::string name;
        mode_t mode;
    };
    const std::vector<Case> cases = {{"group-writable", 0770}, {"world-writable", 0707}, {"sticky, world-writable", 01777}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempHome h;
        ASSERT_EQ(mkdir(h.KeepDir().c_str(), 0700), 0);
        // mkdir's mode is cut by the umask: with 022, asking for 0770 would give 0750 and the case
        // would test nothing. chmod sets the bits exactly. The sticky case is refused too, because
        // others could still create entries there.
        ASSERT_EQ(chmod(h.KeepDir().c_str(), c.mode), 0);
        ExpectRefused(h.Path(), "writable by group or others");
        // symlink_status does not follow links, so even a dangling link at the kept path would
        // count as something created.
        EXPECT_FALSE(fs::exists(fs::symlink_status(h.Kept())));
        EXPECT_TRUE(h.Strays().empty());
    }
}

TEST_F(NativeLibrary, KeepDirectoryAsSymbolicLinkIsRefused) {
    const fs::path elsewhere = fs::path(home.Path()) / "elsewhere";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    fs::create_directory_symlink(elsewhere, home.KeepDir());
    ExpectRefused(home.Path(), "symbolic link");
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_TRUE(fs::is_symlink(home.KeepDir()));
}

TEST_F(NativeLibrary, KeepDirectoryOwnedByAnotherUserIsRefused) {
    ASSERT_EQ(mkdir(home.KeepDir().c_str(), 0700), 0);
    // Picks a uid that differs from the current one whichever user runs the tests. Giving a
    // directory away normally needs root, so without that right the test is skipped instead of
    // failing.
    const uid_t other = geteuid() == 65534 ? 65533 : 65534;
    if (chown(home.KeepDir().c_str(), other, getegid()) != 0) GTEST_SKIP() << "cannot give the directory away here";
    ExpectRefused(home.Path(), "not owned by the current user");
}

TEST_F(NativeLibrary, KeepDirectoryThatIsAFileIsRefused) {
    WriteFile(home.KeepDir(), {'x'});
    // The expected text comes from strerror and not from a literal, so it matches the C library's
    // own wording for the error. The file must also survive with its content.
    ExpectRefused(home.Path(), std::strerror(ENOTDIR));
    EXPECT_EQ(ReadFile(home.KeepDir()), Bytes{'x'});
}

TEST_F(NativeLibrary, BadHomeIsRefused) {
    const fs::path aFile = fs::path(home.Path()) / "file";
    WriteFile(aFile, {'x'});
    struct Case {
        std::string home, part;
    };
    // The first three are refused for their text alone; the last two are absolute paths that fail
    // on the file system. The missing home must not be created along the way, which is checked
    // after the loop.
    const std::vector<Case> cases = {
        {"", "HOME is not set"},
        {"relative/home", "HOME is not an absolute path"},
        {".", "HOME is not an absolute path"},
        {aFile.string(), std::strerror(ENOTDIR)},
        {home.Path() + "/missing", std::strerror(ENOENT)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("HOME=[" + c.home + "]");
        ExpectRefused(c.home, c.part);
    }
    EXPECT_FALSE(fs::exists(home.Path() + "/missing"));
}

TEST_F(NativeLibrary, NotALibraryFailsWithTheLoadersMessage) {
    // These bytes lack the ELF signature, so the loader rejects the file whatever the keeping step
    // does with it. The refusal must come out as EPlatformError, with every descriptor opened on
    // the way closed again.
    const Bytes junk = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'E', 'L', 'F', ' ', 'f', 'i', 'l', 'e'};
    const std::size_t fdsBefore = OpenFdCount();
    try {
        fmx::KeepAndLoadLibrary(junk, home.Path(), KeptName);
        ADD_FAILURE() << "junk was loaded";
    } catch (const fmx::EPlatformError &e) {
        // dlerror() names the file it tried: the kept file's real path.
        EXPECT_NE(e.Message().find(KeptPathOf(home.Path())), std::string::npos) << e.Message();
    }
    EXPECT_EQ(OpenFdCount(), fdsBefore);
}

// Runs `body` in a child process and returns its exit status; the child's
// diagnostics go to stderr.
int InChild(const std::function<int()> &body) {
    // Flushing first keeps buffered output from being printed by both processes. The child leaves
    // through _exit, so it runs no destructors and does not delete the scratch homes that the
    // parent still needs.
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    // A normal exit gives the body's own number, and a signal gives 128 plus its number. A child
    // ended by SIGALRM, signal 14 on Linux, therefore returns 142, which cannot be mistaken for
    // the small codes the bodies use.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Kept apart from the codes the cases return for failures. The child cannot skip the test itself,
// since the record would die with it, so the parent turns this number into GTEST_SKIP.
constexpr int CannotDrop = 77;

// Root ignores permission bits, so the read-only cases run as another user.
bool BecomeOrdinaryUser() {
    if (geteuid() != 0) return true;
    // The group goes first: after setuid the process has no right left to change it. The step
    // cannot be undone, so call this only in a child. A process that is not root is already
    // ordinary and stays as it is.
    return setgid(65534) == 0 && setuid(65534) == 0;
}

// 0 when KeepAndLoadLibrary loads, 1 when it throws EPlatformError, 2 otherwise.
int TryLoad(const std::string &home) {
    // Reports by number and not by a test assertion, so it can be used as a child's exit status.
    // The refusal's text goes to stderr, which is unbuffered and so is not lost at _exit.
    try {
        const fmx::LoadedLibrary library = fmx::KeepAndLoadLibrary(Image(), home, KeptName);
        return library.handle != nullptr ? 0 : 2;
    } catch (const fmx::EPlatformError &e) {
        std::fprintf(stderr, "refused: %s\n", e.Message().c_str());
        return 1;
    } catch (...) {
        return 2;
    }
}

TEST_F(NativeLibrary, FifoInPlaceOfTheFileDoesNotHangAndIsReplaced) {
    ASSERT_EQ(mkdir(home.KeepDir().c_str(), 0700), 0);
    ASSERT_EQ(mkfifo(home.Kept().c_str(), 0600), 0);
    // In a child with an alarm, so a blocking open fails the test instead of hanging it.
    const int status = InChild([&] {
        // Opening a FIFO for reading blocks until a writer appears, and none ever does here. The
        // alarm's default action then ends the child after 20 seconds, and the parent sees the
        // signal in the status.
        alarm(20);
        return TryLoad(home.Path());
    });
    EXPECT_EQ(status, 0) << (status == 128 + SIGALRM ? "hung opening the FIFO" : "not loaded");
    ASSERT_TRUE(S_ISREG(Stat(home.Kept()).st_mode));  // reading a FIFO below would block
    EXPECT_EQ(ReadFile(home.Kept()), Image());
}

TEST_F(NativeLibrary, ReadOnlyKeepDirectory) {
    if (geteuid() == 0) {
        // mkdtemp gave the home to root with mode 0700. The child drops to this user, so the home
        // has to be given away first, while the parent still has the right to do it.
        ASSERT_EQ(chown(home.Path().c_str(), 65534, 65534), 0);
    }
    const Bytes damaged(Image().begin(), Image().begin() + 1000);

    const int status = InChild([&] {
        if (!BecomeOrdinaryUser()) return CannotDrop;
        if (TryLoad(home.Path()) != 0) return 10;  // first run writes
        if (chmod(home.KeepDir().c_str(), 0500) != 0) return 11;
        // Checks that the mode really binds this process, since some privileges ignore it. Without
        // that, the replacement below would succeed and the test would fail for a reason that is
        // not the loader's.
        if (access(home.KeepDir().c_str(), W_OK) == 0) return CannotDrop;  // still writable: cannot test here
        // A correct copy still loads.
        if (TryLoad(home.Path()) != 0) return 12;
        // A wrong copy cannot be replaced: refused, and the directory left as it was.
        WriteFile(home.Kept(), damaged);
        // Rewriting an existing file needs write permission on the file alone, so the damage went
        // in despite mode 0500. Replacing it needs a new entry in the directory, which that mode
        // forbids, so the result must be 1.
        if (TryLoad(home.Path()) != 1) return 13;
        if (ReadFile(home.Kept()) != damaged) return 14;
        if (!home.Strays().empty()) return 15;
        return 0;
    });
    if (status == CannotDrop) GTEST_SKIP() << "cannot make a directory read-only for this process";
    EXPECT_EQ(status, 0) << "10: first run, 12: good copy not loaded, 13: bad copy not refused, "
                            "14: bad copy touched, 15: temporary file left";
}

TEST_F(NativeLibrary, WriteFailureLeavesNothingBehind) {
    // A file-size limit makes every write past it fail (EFBIG), as a full disk would.
    ASSERT_NO_FATAL_FAILURE(LoadAndCheck(home.Path()));
    const Bytes damaged(Image().begin(), Image().begin() + 1000);
    WriteFile(home.Kept(), damaged);
    const ino_t damagedIno = Stat(home.Kept()).st_ino;

    const int status = InChild([&] {
        // Going past the limit normally raises SIGXFSZ, which ends the process. With the signal
        // ignored, write returns EFBIG instead. The limit is half the image, so a full copy can
        // never be written, and it holds for the child alone.
        std::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit = {Image().size() / 2, Image().size() / 2};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
        return TryLoad(home.Path());
    });
    EXPECT_EQ(status, 1) << "0: loaded despite the failed write, 2: other error";
    // The old file must be untouched after the failure: the same 1000 bytes under the same inode.
    // This shows that the new copy is written elsewhere first and takes the name only when
    // complete.
    EXPECT_EQ(ReadFile(home.Kept()), damaged);
    EXPECT_EQ(Stat(home.Kept()).st_ino, damagedIno);
    EXPECT_TRUE(home.Strays().empty());

    // No copy at all before: none after.
    TempHome fresh;
    const int freshStatus = InChild([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit = {Image().size() / 2, Image().size() / 2};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
        return TryLoad(fresh.Path());
    });
    EXPECT_EQ(freshStatus, 1);
    EXPECT_FALSE(fs::exists(fs::symlink_status(fresh.Kept())));
    EXPECT_TRUE(fresh.Strays().empty());
    // The directory made for the copy goes with it.
    EXPECT_FALSE(fs::exists(fs::symlink_status(fresh.KeepDir())));
}

// The owner and mode rules, as tables. Root (0) may own the directories on
// the way, never the user's own file or directory unless the user is root.
TEST(TrustRules, KeptFileAndKeepDirectory) {
    using F = fmx::TrustFault;
    // Any three different numbers would do, except that root must be 0. The functions judge only
    // the values passed in, so the table runs the same under any user.
    constexpr uid_t User = 1000, Other = 1001, Root = 0;
    struct Case {
        const char *name;
        mode_t mode;
        uid_t owner, euid;
        F file, dir;  // the verdict for a file / a directory with these bits
    };
    // The rows fix the order of the checks: file type, then owner, then write bits. Mode 0666
    // owned by 1001 and run as 1000 gives NotOwned for a file, although it is writable by others
    // too, and NotDirectory for a directory. For 0620, the group write bit 020 is enough for
    // WritableByOthers.
    const std::vector<Case> cases = {
        {"private 0600", S_IFREG | 0600, User, User, F::None, F::NotDirectory},
        {"0700 executable", S_IFREG | 0700, User, User, F::None, F::NotDirectory},
        {"readable by all 0644", S_IFREG | 0644, User, User, F::None, F::NotDirectory},
        {"read-only 0400", S_IFREG | 0400, User, User, F::None, F::NotDirectory},
        {"group-writable 0660", S_IFREG | 0660, User, User, F::WritableByOthers, F::NotDirectory},
        {"group write only 0620", S_IFREG | 0620, User, User, F::WritableByOthers, F::NotDirectory},
        {"others-writable 0602", S_IFREG | 0602, User, User, F::WritableByOthers, F::NotDirectory},
        {"world-writable 0666", S_IFREG | 0666, User, User, F::WritableByOthers, F::NotDirectory},
        {"another user's private file", S_IFREG | 0600, Other, User, F::NotOwned, F::NotDirectory},
        {"root's file, user not root", S_IFREG | 0600, Root, User, F::NotOwned, F::NotDirectory},
        {"root's file, user root", S_IFREG | 0600, Root, Root, F::None, F::NotDirectory},
        {"user's file, run as root", S_IFREG | 0600, User, Root, F::NotOwned, F::NotDirectory},
        {"another's and writable: owner first", S_IFREG | 0666, Other, User, F::NotOwned, F::NotDirectory},
        {"setuid bits do not matter", S_IFREG | 04755, User, User, F::None, F::NotDirectory},
        {"private directory 0700", S_IFDIR | 0700, User, User, F::NotRegularFile, F::None},
        {"directory 0755", S_IFDIR | 0755, User, User, F::NotRegularFile, F::None},
        {"directory 0775", S_IFDIR | 0775, User, User, F::NotRegularFile, F::WritableByOthers},
        {"directory 0757", S_IFDIR | 0757, User, User, F::NotRegularFile, F::WritableByOthers},
        {"sticky 01777: still others'", S_IFDIR | 01777, User, User, F::NotRegularFile, F::WritableByOthers},
        {"another user's directory", S_IFDIR | 0700, Other, User, F::NotRegularFile, F::NotOwned},
        {"root's directory, user not root", S_IFDIR | 0700, Root, User, F::NotRegularFile, F::NotOwned},
        {"symbolic link", S_IFLNK | 0777, User, User, F::NotRegularFile, F::NotDirectory},
        {"FIFO", S_IFIFO | 0600, User, User, F::NotRegularFile, F::NotDirectory},
        {"socket", S_IFSOCK | 0600, User, User, F::NotRegularFile, F::NotDirectory},
        {"character device", S_IFCHR | 0600, User, User, F::NotRegularFile, F::NotDirectory},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fmx::KeptFileFault(c.mode, c.owner, c.euid), c.file);
        EXPECT_EQ(fmx::KeepDirectoryFault(c.mode, c.owner, c.euid), c.dir);
    }
}

TEST(TrustRules, DirectoriesOnThePath) {
    using F = fmx::TrustFault;
    constexpr uid_t User = 1000, Other = 1001, Root = 0;
    struct Case {
        const char *name;
        mode_t mode;
        // childOwner is the owner of the next entry down the path, the one that could be swapped.
        // It matters for sticky directories, where the verdict depends on whose entry it is.
        uid_t owner, childOwner, euid;
        F expected;
    };
    // In a sticky directory only the owner of an entry, the owner of the directory or root may
    // rename or remove that entry. So 01777 owned by root is accepted when the entry belongs to
    // the user or to root, and gives WritableByOthers when it belongs to 1001. Without the sticky
    // bit, 0777 is refused whoever owns the entry.
    const std::vector<Case> cases = {
        {"/ as usual", S_IFDIR | 0755, Root, Root, User, F::None},
        {"/home with the user's home", S_IFDIR | 0755, Root, User, User, F::None},
        {"the user's own 0700", S_IFDIR | 0700, User, User, User, F::None},
        {"/tmp 1777, entry the user's", S_IFDIR | 01777, Root, User, User, F::None},
        {"/tmp 1777, entry root's", S_IFDIR | 01777, Root, Root, User, F::None},
        {"/tmp 1777, entry another's", S_IFDIR | 01777, Root, Other, User, F::WritableByOthers},
        {"sticky group-writable 1770, entry the user's", S_IFDIR | 01770, Root, User, User, F::None},
        {"world-writable without sticky", S_IFDIR | 0777, Root, User, User, F::WritableByOthers},
        {"group-writable without sticky", S_IFDIR | 0775, Root, User, User, F::WritableByOthers},
        {"the user's, group-writable", S_IFDIR | 0770, User, User, User, F::WritableByOthers},
        {"another user's directory", S_IFDIR | 0755, Other, User, User, F::NotOwned},
        {"another user's sticky directory", S_IFDIR | 01777, Other, User, User, F::NotOwned},
        {"the user's home, run as root", S_IFDIR | 0700, User, User, Root, F::NotOwned},
        {"root's home, run as root", S_IFDIR | 0700, Root, Root, Root, F::None},
        {"not a directory", S_IFREG | 0755, Root, Root, User, F::NotDirectory},
        {"a symbolic link", S_IFLNK | 0777, Root, Root, User, F::NotDirectory},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fmx::PathDirectoryFault(c.mode, c.owner, c.childOwner, c.euid), c.expected);
    }
}

// Right bytes, wrong owner or mode: replaced by a new private file, as a
// damaged copy is; the one that others could write is never loaded.
TEST_F(NativeLibrary, CorrectCopyThatOthersCouldChangeIsReplaced) {
    struct Case {
        std::string name;
        mode_t mode;
        bool otherOwner;
    };
    const std::vector<Case> cases = {
        {"group-writable", 0660, false},
        {"writable by others", 0606, false},
        {"world-writable", 0777, false},
        {"owned by another user", 0600, true},
    };
    // GTEST_SKIP returns from the test at once, so it waits until the loop is over. Otherwise the
    // first case that needs root would hide the result of those that do not.
    bool skipped = false;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.otherOwner && geteuid() != 0) {
            skipped = true;
            continue;
        }
        TempHome h;
        ASSERT_NO_FATAL_FAILURE(LoadAndCheck(h.Path()));
        ASSERT_EQ(chmod(h.Kept().c_str(), c.mode), 0);
        if (c.otherOwner) {
            ASSERT_EQ(chown(h.Kept().c_str(), 65534, 65534), 0);
        }
        const ino_t before = Stat(h.Kept()).st_ino;

        ASSERT_NO_FATAL_FAILURE(LoadAndCheck(h.Path()));
        const struct stat after = Stat(h.Kept());
        EXPECT_NE(after.st_ino, before);
        EXPECT_EQ(after.st_uid, geteuid());
        // The new copy has the standard private mode and not the one set above, so the replacement
        // does not carry over the mode of the file it replaces.
        EXPECT_EQ(after.st_mode & 07777, 0700u);
        EXPECT_EQ(ReadFile(h.Kept()), Image());
        EXPECT_TRUE(h.Strays().empty());
    }
    if (skipped) GTEST_SKIP() << "the case of a file owned by another user needs root";
}

TEST_F(NativeLibrary, PrivateCopyInAReadableDirectoryIsUsedAsItIs) {
    ASSERT_NO_FATAL_FAILURE(LoadAndCheck(home.Path()));
    // Others may read here but not write: 0755 and 0644 both have the bits 022 clear. The modes
    // are changed before the reference stat, because chmod updates the ctime compared below.
    ASSERT_EQ(chmod(home.KeepDir().c_str(), 0755), 0);
    ASSERT_EQ(chmod(home.Kept().c_str(), 0644), 0);
    const struct stat before = Stat(home.Kept());
    ASSERT_NO_FATAL_FAILURE(LoadAndCheck(home.Path()));
    const struct stat after = Stat(home.Kept());
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
    EXPECT_EQ(after.st_mode & 07777, 0644u);
}

// Temporary copies that an interrupted start left are removed by the next;
// one that a start is still writing (it holds the lock) and names that are
// not ours stay.
TEST_F(NativeLibrary, LeftoverTemporaryCopiesAreRemoved) {
    ASSERT_EQ(mkdir(home.KeepDir().c_str(), 0700), 0);
    const Bytes half(Image().begin(), Image().begin() + std::ptrdiff_t(Image().size() / 2));
    // The pattern is a dot, the kept name, another dot and six letters or digits. The second list
    // breaks it in one place per name, so that a looser match would delete something it should
    // keep.
    const std::vector<std::string> ours = {".libfmux-1.37.so.AbC123", ".libfmux-1.37.so.zzzzzz",
                                           ".libfmux-1.37.so.000000"};
    const std::vector<std::string> notOurs = {
        ".libfmux-1.37.so.AbC12",     // too short
        ".libfmux-1.37.so.AbC1234",   // too long
        ".libfmux-1.37.so.AbC-23",    // not from our alphabet
        ".libfmux-1.38.so.AbC123",    // another file's
        "libfmux-1.37.so.AbC123",     // no leading dot
        "notes.txt",
    };
    for (const auto &name : ours) WriteFile(home.KeepDir() / name, half);
    for (const auto &name : notOurs) WriteFile(home.KeepDir() / name, {'x'});
    const std::string busy = ".libfmux-1.37.so.Busy42";
    WriteFile(home.KeepDir() / busy, half);
    const int busyFd = open((home.KeepDir() / busy).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(busyFd, 0);
    // A flock lock belongs to the open file description, so it also stands in the way of a second
    // open of the same file within this process. The descriptor must stay open until the load is
    // over, since closing it releases the lock.
    ASSERT_EQ(flock(busyFd, LOCK_EX), 0);
    const std::string dirNamedLikeOurs = ".libfmux-1.37.so.Dir000";
    // The name fits the pattern but the entry is not a file. It is expected to stay, and not to
    // make the load fail.
    ASSERT_EQ(mkdir((home.KeepDir() / dirNamedLikeOurs).c_str(), 0700), 0);

    ASSERT_NO_FATAL_FAILURE(LoadAndCheck(home.Path()));
    close(busyFd);
    std::vector<std::string> left = home.Strays();
    // Directory order is not defined, so both lists are sorted before they are compared. Comparing
    // whole lists catches a name removed by mistake as well as one left by mistake.
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected = notOurs;
    expected.push_back(busy);
    expected.push_back(dirNamedLikeOurs);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
    EXPECT_EQ(ReadFile(home.Kept()), Image());
}

TEST_F(NativeLibrary, UntrustedDirectoryOnThePathIsRefused) {
    // home sits in `parent`; the rule is on what may swap `home` away.
    struct Case {
        std::string name;
        mode_t parentMode;
        const char *refusal;  // nullptr: accepted
    };
    const std::vector<Case> cases = {
        {"world-writable parent", 0777, "writable by group or others"},
        {"group-writable parent", 0770, "writable by group or others"},
        {"sticky world-writable parent (as /tmp)", 01777, nullptr},
        {"parent readable by all", 0755, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempHome h;
        const fs::path parent = fs::path(h.Path()) / "parent";
        const fs::path inner = parent / "home";
        ASSERT_EQ(mkdir(parent.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(inner.c_str(), 0700), 0);
        ASSERT_EQ(chmod(parent.c_str(), c.parentMode), 0);
        if (c.refusal == nullptr) {
            ASSERT_NO_FATAL_FAILURE(LoadAndCheck(inner.string()));
        } else {
            ExpectRefused(inner.string(), c.refusal);
            // The first refusal checks the reason and this one the path, so the message has to say
            // which directory on the way is at fault. It also shows that a second try is refused
            // like the first.
            ExpectRefused(inner.string(), parent.string());
            EXPECT_FALSE(fs::exists(inner / ".fmxlinux"));
        }
    }
}

TEST_F(NativeLibrary, LinkedHomeIsLoadedByItsRealPath) {
    const fs::path real = fs::path(home.Path()) / "real";
    ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
    const fs::path link = fs::path(home.Path()) / "link";
    fs::create_directory_symlink(real, link);
    // LoadAndCheck compares with the canonical path, so it passes only if the loader lists the
    // library under the real directory and not under the link.
    ASSERT_NO_FATAL_FAILURE(LoadAndCheck(link.string()));
    EXPECT_TRUE(fs::is_regular_file(real / ".fmxlinux" / KeptName));
}

// A start as root with somebody else's HOME (sudo -E): nothing is created
// there, and an existing keep directory is not used either (the home's
// owner could swap it).
TEST_F(NativeLibrary, HomeOfAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the home to another user";
    // In a private folder of root's, so that only the home's owner matters.
    const fs::path other = fs::path(home.Path()) / "other";
    ASSERT_EQ(mkdir(other.c_str(), 0700), 0);
    ASSERT_EQ(chown(other.c_str(), 65534, 65534), 0);
    ExpectRefused(other.string(), other.string() + " is not owned by the current user");
    EXPECT_TRUE(fs::is_empty(other));

    // This keep directory belongs to root and is private, so it would pass the directory rules by
    // itself. The refusal must still come, and must name the home above it.
    ASSERT_EQ(mkdir((other / ".fmxlinux").c_str(), 0700), 0);
    ExpectRefused(other.string(), other.string() + " is not owned by the current user");
    EXPECT_TRUE(fs::is_empty(other / ".fmxlinux"));
}

// Without SIGXFSZ ignored by the caller, a file-size limit ends in the
// normal refusal; the caller's own disposition of the signal is put back.
TEST_F(NativeLibrary, FileSizeLimitIsAFailureNotASignal) {
    struct Case {
        std::string name;
        void (*disposition)(int);
    };
    // A lambda converts to a plain function pointer only when it captures nothing, so the flag has
    // to be static; sig_atomic_t makes it fit for a signal handler. Each child has its own copy
    // after the fork, so one case cannot set it for the next.
    static volatile sig_atomic_t caught = 0;
    const std::vector<Case> cases = {
        {"default disposition", SIG_DFL},
        {"a handler of the caller's", [](int) { caught = 1; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempHome h;
        const int status = InChild([&] {
            struct sigaction mine{};
            mine.sa_handler = c.disposition;
            if (sigaction(SIGXFSZ, &mine, nullptr) != 0) return 10;
            const struct rlimit limit = {Image().size() / 2, Image().size() / 2};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 11;
            if (TryLoad(h.Path()) != 1) return 12;
            struct sigaction now{};
            // Reads the disposition back after the refusal. Whatever the loader did to hold the
            // signal off must be undone, for the default action and for the caller's handler
            // alike.
            if (sigaction(SIGXFSZ, nullptr, &now) != 0 || now.sa_handler != c.disposition) return 13;
            if (caught != 0) return 14;
            return 0;
        });
        EXPECT_EQ(status, 0) << "12: not refused, 13: disposition not put back, 14: signal delivered, "
                             << 128 + SIGXFSZ << ": killed by SIGXFSZ";
        EXPECT_FALSE(fs::exists(fs::symlink_status(h.KeepDir())));
    }
}

// A home mounted noexec: the carried bytes are loaded from a sealed memory
// file, nothing is written, and the loader lists a name that a debugger
// can open from outside (/proc/<pid>/..., not /proc/self/...).
TEST_F(NativeLibrary, NoexecHomeLoadsASealedMemoryCopy) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a noexec file system";
    const int status = InChild([&]() -> int {
        // The mount is made in a namespace of the child's own and disappears with it, so no
        // cleanup is needed. Marking the tree private comes first, because with shared propagation
        // the new mount would also appear outside.
        if (unshare(CLONE_NEWNS) != 0) return CannotDrop;
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return CannotDrop;
        if (mount("tmpfs", home.Path().c_str(), "tmpfs", MS_NOEXEC | MS_NOSUID | MS_NODEV, "mode=700") != 0)
            return CannotDrop;
        fmx::LoadedLibrary library;
        try {
            library = fmx::KeepAndLoadLibrary(Image(), home.Path(), KeptName);
        } catch (const fmx::EPlatformError &e) {
            std::fprintf(stderr, "refused: %s\n", e.Message().c_str());
            return 10;
        }
        // The path goes through the memory file's descriptor, so it resolves only while that
        // descriptor is open and this process lives. It carries the child's own pid, which is why
        // it is built here and not in the parent.
        const std::string expected = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(library.memoryFd);
        if (library.memoryFd < 0 || library.path != expected) return 11;
        Dl_info info{};
        void *cosine = dlsym(library.handle, "cos");
        if (cosine == nullptr || dladdr(cosine, &info) == 0 || info.dli_fname != expected) return 12;
        const int seals = fcntl(library.memoryFd, F_GET_SEALS);
        const int wanted = F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;
        // Compared through the mask, so further seals are allowed but none of these four may be
        // missing. F_SEAL_SEAL prevents later changes to the set, and the write below confirms
        // that the content is really fixed.
        if (seals < 0 || (seals & wanted) != wanted) return 13;
        if (write(library.memoryFd, "x", 1) >= 0) return 14;
        // Has to be checked in the child: the parent does not see the mounted file system and
        // would find only the directory beneath it.
        if (!fs::is_empty(home.Path())) return 15;
        return 0;
    });
    if (status == CannotDrop) GTEST_SKIP() << "cannot mount a noexec file system here";
    EXPECT_EQ(status, 0) << "10: refused, 11: not a memory copy, 12: listed under another name, "
                            "13: not sealed, 14: still writable, 15: something written to HOME";
}

// First starts at the same moment each replace the kept copy; each must
// still load a checked private copy, and leave nothing else behind.
TEST_F(NativeLibrary, SimultaneousFirstStartsAllLoad) {
    constexpr int Starts = 6;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TempHome h;
        // A pipe serves as the starting gate. Nothing is written to it; the children block in read
        // until the last write end is closed, and then all go on together. They are forked by hand
        // because InChild would wait for each before starting the next.
        int gate[2];
        ASSERT_EQ(pipe(gate), 0);
        std::vector<pid_t> children;
        for (int i = 0; i < Starts; ++i) {
            fflush(nullptr);
            const pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                // Each child inherits a write end. If it kept that open, the pipe would never
                // reach its end and the reads would block for good.
                close(gate[1]);
                char c;
                while (read(gate[0], &c, 1) < 0 && errno == EINTR) {}
                _exit(TryLoad(h.Path()));
            }
            children.push_back(pid);
        }
        close(gate[0]);
        close(gate[1]);  // opens the gate: every child's read returns 0
        for (const pid_t pid : children) {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        }
        // Whichever start came last, the file under the kept name must be whole, and the temporary
        // copies of all six must be gone.
        EXPECT_EQ(ReadFile(h.Kept()), Image());
        EXPECT_TRUE(h.Strays().empty());
    }
}

}  // namespace
