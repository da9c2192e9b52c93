#include "fmx/NativeLibrary.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

const std::string KeptName = "libfmux-1.37.so";

Bytes ReadFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path &path, const Bytes &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

// A real shared library to carry: the maths library this process already
// uses. Loading a second private copy of it is harmless.
const Bytes &Image() {
    static const Bytes image = [] {
        Dl_info info{};
        double (*cosine)(double) = &::cos;
        if (dladdr(reinterpret_cast<const void *>(cosine), &info) == 0 || info.dli_fname == nullptr) return Bytes{};
        return ReadFile(info.dli_fname);
    }();
    return image;
}

std::size_t OpenFdCount() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto &entry : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

class TempHome {
public:
    TempHome() {
        char templ[] = "/tmp/fmx-home.XXXXXX";
        if (mkdtemp(templ) == nullptr) throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
        path_ = templ;
    }
    ~TempHome() {
        std::error_code ec;
        if (fs::exists(KeepDir(), ec)) fs::permissions(KeepDir(), fs::perms::owner_all, ec);
        fs::remove_all(path_, ec);
    }
    const std::string &Path() const { return path_; }
    fs::path KeepDir() const { return fs::path(path_) / ".fmxlinux"; }
    fs::path Kept() const { return KeepDir() / KeptName; }

    // Names in .fmxlinux other than the kept file (leftover temporary files).
    std::vector<std::string> Strays() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto &entry : fs::directory_iterator(KeepDir(), ec))
            if (entry.path().filename() != KeptName) names.push_back(entry.path().filename());
        return names;
    }

private:
    std::string path_;
};

// Loads and checks that the handle is the kept copy (not the maths library
// already in the process), that no file descriptor leaked, then unloads.
void LoadAndCheck(const std::string &home, const Bytes &image = Image()) {
    const std::size_t fdsBefore = OpenFdCount();
    void *handle = fmx::KeepAndLoadLibrary(image, home, KeptName);
    EXPECT_EQ(OpenFdCount(), fdsBefore) << "file descriptor leaked";
    ASSERT_NE(handle, nullptr);
    void *cosine = dlsym(handle, "cos");
    ASSERT_NE(cosine, nullptr);
    Dl_info info{};
    ASSERT_NE(dladdr(cosine, &info), 0);
    EXPECT_EQ(std::string(info.dli_fname).rfind("/proc/self/fd/", 0), 0u) << info.dli_fname;
    EXPECT_NE(cosine, reinterpret_cast<void *>(static_cast<double (*)(double)>(&::cos)));
    dlclose(handle);
}

// Expects EPlatformError whose message contains `part`, with no descriptor leaked.
void ExpectRefused(const std::string &home, const std::string &part, const Bytes &image = Image()) {
    const std::size_t fdsBefore = OpenFdCount();
    try {
        void *handle = fmx::KeepAndLoadLibrary(image, home, KeptName);
        dlclose(handle);
        ADD_FAILURE() << "accepted; expected a refusal mentioning \"" << part << "\"";
    } catch (const fmx::EPlatformError &e) {
        EXPECT_NE(e.Message().find(part), std::string::npos) << "message: " << e.Message();
    }
    EXPECT_EQ(OpenFdCount(), fdsBefore) << "file descriptor leaked";
}

struct stat Stat(const fs::path &p) {
    struct stat st{};
    EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
    return st;
}

class NativeLibrary : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_GT(Image().size(), 4096u) << "no library image to carry"; }
    TempHome home;
};

TEST_F(NativeLibrary, FirstRunKeepsPrivateCopyAndLoadsIt) {
    ASSERT_NO_FATAL_FAILURE(LoadAndCheck(home.Path()));
    const struct stat dir = Stat(home.KeepDir());
    EXPECT_TRUE(S_ISDIR(dir.st_mode));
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
        ASSERT_EQ(mkdir(h.KeepDir().c_str(), 0700), 0);
        const fs::path target = fs::path(h.Path()) / "target";
        WriteFile(target, c.target);
        const struct stat targetBefore = Stat(target);
        fs::create_symlink(target, h.Kept());

        ASSERT_NO_FATAL_FAILURE(LoadAndCheck(h.Path()));
        EXPECT_TRUE(S_ISREG(Stat(h.Kept()).st_mode));
        EXPECT_EQ(ReadFile(h.Kept()), Image());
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
        ASSERT_EQ(chmod(h.KeepDir().c_str(), c.mode), 0);
        ExpectRefused(h.Path(), "writable by group or others");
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
    const uid_t other = geteuid() == 65534 ? 65533 : 65534;
    if (chown(home.KeepDir().c_str(), other, getegid()) != 0) GTEST_SKIP() << "cannot give the directory away here";
    ExpectRefused(home.Path(), "not owned by the current user");
}

TEST_F(NativeLibrary, KeepDirectoryThatIsAFileIsRefused) {
    WriteFile(home.KeepDir(), {'x'});
    ExpectRefused(home.Path(), std::strerror(ENOTDIR));
    EXPECT_EQ(ReadFile(home.KeepDir()), Bytes{'x'});
}

TEST_F(NativeLibrary, BadHomeIsRefused) {
    const fs::path aFile = fs::path(home.Path()) / "file";
    WriteFile(aFile, {'x'});
    struct Case {
        std::string home, part;
    };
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
    const Bytes junk = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'E', 'L', 'F', ' ', 'f', 'i', 'l', 'e'};
    const std::size_t fdsBefore = OpenFdCount();
    try {
        fmx::KeepAndLoadLibrary(junk, home.Path(), KeptName);
        ADD_FAILURE() << "junk was loaded";
    } catch (const fmx::EPlatformError &e) {
        // dlerror() names the file it tried: the descriptor's path.
        EXPECT_NE(e.Message().find("/proc/self/fd/"), std::string::npos) << e.Message();
    }
    EXPECT_EQ(OpenFdCount(), fdsBefore);
}

// Runs `body` in a child process and returns its exit status; the child's
// diagnostics go to stderr.
int InChild(const std::function<int()> &body) {
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

constexpr int CannotDrop = 77;

// Root ignores permission bits, so the read-only cases run as another user.
bool BecomeOrdinaryUser() {
    if (geteuid() != 0) return true;
    return setgid(65534) == 0 && setuid(65534) == 0;
}

// 0 when KeepAndLoadLibrary loads, 1 when it throws EPlatformError, 2 otherwise.
int TryLoad(const std::string &home) {
    try {
        void *h = fmx::KeepAndLoadLibrary(Image(), home, KeptName);
        return h != nullptr ? 0 : 2;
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
        alarm(20);
        return TryLoad(home.Path());
    });
    EXPECT_EQ(status, 0) << (status == 128 + SIGALRM ? "hung opening the FIFO" : "not loaded");
    ASSERT_TRUE(S_ISREG(Stat(home.Kept()).st_mode));  // reading a FIFO below would block
    EXPECT_EQ(ReadFile(home.Kept()), Image());
}

TEST_F(NativeLibrary, ReadOnlyKeepDirectory) {
    if (geteuid() == 0) {
        ASSERT_EQ(chown(home.Path().c_str(), 65534, 65534), 0);
    }
    const Bytes damaged(Image().begin(), Image().begin() + 1000);

    const int status = InChild([&] {
        if (!BecomeOrdinaryUser()) return CannotDrop;
        if (TryLoad(home.Path()) != 0) return 10;  // first run writes
        if (chmod(home.KeepDir().c_str(), 0500) != 0) return 11;
        if (access(home.KeepDir().c_str(), W_OK) == 0) return CannotDrop;  // still writable: cannot test here
        // A correct copy still loads.
        if (TryLoad(home.Path()) != 0) return 12;
        // A wrong copy cannot be replaced: refused, and the directory left as it was.
        WriteFile(home.Kept(), damaged);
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
        std::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit = {Image().size() / 2, Image().size() / 2};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
        return TryLoad(home.Path());
    });
    EXPECT_EQ(status, 1) << "0: loaded despite the failed write, 2: other error";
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
}

}  // namespace
