// Keeping the carried library as ~/.fmxlinux/<file>: found and checked, or
// written atomically; temporary copies that an interrupted start left are
// removed, with or without file locks; nothing is ever left half-written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <functional>

#include "fmx/loading/KeptCopy.h"
#include "fmx/System.h"
#include "kept_fixture.h"

namespace {

using namespace kept;

std::optional<fmx::KeptFile> Keep(const std::string &home) {
    return fmx::KeepCopy(Image(), fs::canonical(home), KeptName, geteuid());
}

// Keeps the copy and checks that what comes back is the kept file itself,
// open for reading only, holding the image, with no other descriptor left open.
void KeepAndCheck(const std::string &home) {
    const std::size_t fdsBefore = OpenFdCount();
    const std::optional<fmx::KeptFile> kept = Keep(home);
    ASSERT_TRUE(kept.has_value()) << "not kept: the copy would come from memory";
    EXPECT_EQ(OpenFdCount(), fdsBefore + 1) << "file descriptor leaked";
    EXPECT_EQ(kept->path, KeptPathOf(home));
    struct stat opened{};
    ASSERT_EQ(fstat(kept->file.Get(), &opened), 0);
    const struct stat named = Stat(kept->path);
    EXPECT_TRUE(opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) << "not the file under the kept name";
    EXPECT_EQ(fcntl(kept->file.Get(), F_GETFL) & O_ACCMODE, O_RDONLY);
    EXPECT_EQ(ReadFile(kept->path), Image());
}

// Expects EPlatformError whose message contains `part`, with no descriptor leaked.
void ExpectFailure(const std::string &home, const std::string &part) {
    const std::size_t fdsBefore = OpenFdCount();
    try {
        const auto kept = Keep(home);
        ADD_FAILURE() << (kept ? "kept" : "to be loaded from memory") << "; expected a failure mentioning \"" << part
                      << "\"";
    } catch (const fmx::EPlatformError &e) {
        EXPECT_NE(e.Message().find(part), std::string::npos) << "message: " << e.Message();
    }
    EXPECT_EQ(OpenFdCount(), fdsBefore) << "file descriptor leaked";
}

class KeptCopy : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_GT(Image().size(), 4096u) << "no library image to carry"; }
    TempHome home;
};

TEST_F(KeptCopy, FirstKeepMakesAPrivateCopy) {
    ASSERT_NO_FATAL_FAILURE(KeepAndCheck(home.Path()));
    const struct stat dir = Stat(home.KeepDir());
    EXPECT_TRUE(S_ISDIR(dir.st_mode));
    EXPECT_EQ(dir.st_mode & 07777, 0700u);
    const struct stat kept = Stat(home.Kept());
    EXPECT_TRUE(S_ISREG(kept.st_mode));
    EXPECT_EQ(kept.st_mode & 07777, 0700u);
    EXPECT_TRUE(home.Strays().empty());
}

TEST_F(KeptCopy, LaterKeepsDoNotRewriteAGoodCopy) {
    ASSERT_NO_FATAL_FAILURE(KeepAndCheck(home.Path()));
    // Back-date the file so a rewrite would show even within the clock's resolution.
    const struct timespec old[2] = {{946684800, 0}, {946684800, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, home.Kept().c_str(), old, AT_SYMLINK_NOFOLLOW), 0);
    const struct stat before = Stat(home.Kept());

    ASSERT_NO_FATAL_FAILURE(KeepAndCheck(home.Path()));
    ASSERT_NO_FATAL_FAILURE(KeepAndCheck(home.Path()));
    const struct stat after = Stat(home.Kept());
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
    EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
}

TEST_F(KeptCopy, DamagedCopyIsReplacedByANewFile) {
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
        ASSERT_NO_FATAL_FAILURE(KeepAndCheck(h.Path()));
        WriteFile(h.Kept(), d.apply(Image()));
        const ino_t damagedIno = Stat(h.Kept()).st_ino;

        ASSERT_NO_FATAL_FAILURE(KeepAndCheck(h.Path()));
        // Replaced by rename, not rewritten in place.
        EXPECT_NE(Stat(h.Kept()).st_ino, damagedIno);
        EXPECT_TRUE(h.Strays().empty());
    }
}

TEST_F(KeptCopy, APrivateCopyStillOpenForWritingIsNotUsed) {
    // A descriptor opened for writing before the permissions were put right
    // (here this process's own): the copy is not loaded while it is open.
    // With the right bytes it stays as it is and the start runs from
    // memory; damaged, it is replaced, which cuts the writer off.
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "damaged" : "the carried bytes");
        TempHome h;
        ASSERT_NO_FATAL_FAILURE(KeepAndCheck(h.Path()));
        if (damaged) WriteFile(h.Kept(), Bytes(Image().size(), 0));
        const ino_t before = Stat(h.Kept()).st_ino;
        {
            const fmx::Fd writer(open(h.Kept().c_str(), O_WRONLY | O_CLOEXEC));
            ASSERT_TRUE(writer.Valid());
            const std::optional<fmx::KeptFile> kept = Keep(h.Path());
            if (damaged) {
                ASSERT_TRUE(kept.has_value());
                EXPECT_NE(Stat(h.Kept()).st_ino, before) << "replaced";
                EXPECT_EQ(ReadFile(h.Kept()), Image());
            } else {
                EXPECT_FALSE(kept.has_value()) << "loaded while it can still be written";
                EXPECT_EQ(Stat(h.Kept()).st_ino, before) << "left as it is";
            }
        }
        ASSERT_NO_FATAL_FAILURE(KeepAndCheck(h.Path())) << "used again once nobody can write it";
        EXPECT_TRUE(h.Strays().empty());
    }
}

TEST_F(KeptCopy, SymbolicLinkInPlaceOfTheFileIsReplacedNotFollowed) {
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

        ASSERT_NO_FATAL_FAILURE(KeepAndCheck(h.Path()));
        EXPECT_TRUE(S_ISREG(Stat(h.Kept()).st_mode));
        EXPECT_EQ(ReadFile(target), c.target);
        const struct stat targetAfter = Stat(target);
        EXPECT_EQ(targetAfter.st_mtim.tv_nsec, targetBefore.st_mtim.tv_nsec);
        EXPECT_EQ(targetAfter.st_ino, targetBefore.st_ino);
        EXPECT_TRUE(h.Strays().empty());
    }
}

TEST_F(KeptCopy, DirectoryInPlaceOfTheFileFailsCleanly) {
    ASSERT_EQ(mkdir(home.KeepDir().c_str(), 0700), 0);
    ASSERT_EQ(mkdir(home.Kept().c_str(), 0700), 0);
    ExpectFailure(home.Path(), home.Kept().string());
    EXPECT_TRUE(S_ISDIR(Stat(home.Kept()).st_mode));
    EXPECT_TRUE(fs::is_empty(home.Kept()));
    EXPECT_TRUE(home.Strays().empty());
}

TEST_F(KeptCopy, KeepDirectoryThatIsAFileFails) {
    WriteFile(home.KeepDir(), {'x'});
    ExpectFailure(home.Path(), std::strerror(ENOTDIR));
    EXPECT_EQ(ReadFile(home.KeepDir()), Bytes{'x'});
}

TEST_F(KeptCopy, FifoInPlaceOfTheFileDoesNotHangAndIsReplaced) {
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

TEST_F(KeptCopy, ReadOnlyKeepDirectory) {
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
        // A correct copy that others could change cannot be replaced: only
        // the rules refuse it, so the carried bytes come from memory.
        if (chmod(home.Kept().c_str(), 0666) != 0) return 16;
        if (TryLoad(home.Path()) != 3) return 17;
        if (chmod(home.Kept().c_str(), 0700) != 0) return 16;
        // A wrong copy cannot be replaced: refused, and the directory left as it was.
        WriteFile(home.Kept(), damaged);
        if (TryLoad(home.Path()) != 1) return 13;
        if (ReadFile(home.Kept()) != damaged) return 14;
        if (!home.Strays().empty()) return 15;
        return 0;
    });
    if (status == CannotDrop) GTEST_SKIP() << "cannot make a directory read-only for this process";
    EXPECT_EQ(status, 0) << "10: first run, 12: good copy not loaded, 13: bad copy not refused, "
                            "14: bad copy touched, 15: temporary file left, 17: changeable copy not left for memory";
}

TEST_F(KeptCopy, WriteFailureLeavesNothingBehind) {
    // A file-size limit makes every write past it fail (EFBIG), as a full disk would.
    ASSERT_NO_FATAL_FAILURE(KeepAndCheck(home.Path()));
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
    // The directory made for the copy goes with it.
    EXPECT_FALSE(fs::exists(fs::symlink_status(fresh.KeepDir())));
}

// Without SIGXFSZ ignored by the caller, a file-size limit ends in the
// normal failure; the caller's own disposition of the signal is put back.
TEST_F(KeptCopy, FileSizeLimitIsAFailureNotASignal) {
    struct Case {
        std::string name;
        void (*disposition)(int);
    };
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
            if (sigaction(SIGXFSZ, nullptr, &now) != 0 || now.sa_handler != c.disposition) return 13;
            if (caught != 0) return 14;
            return 0;
        });
        EXPECT_EQ(status, 0) << "12: not refused, 13: disposition not put back, 14: signal delivered, "
                             << 128 + SIGXFSZ << ": killed by SIGXFSZ";
        EXPECT_FALSE(fs::exists(fs::symlink_status(h.KeepDir())));
    }
}

// Right bytes, wrong owner or mode: replaced by a new private file, as a
// damaged copy is; the one that others could write is never used.
TEST_F(KeptCopy, CorrectCopyThatOthersCouldChangeIsReplaced) {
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
    bool skipped = false;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.otherOwner && geteuid() != 0) {
            skipped = true;
            continue;
        }
        TempHome h;
        ASSERT_NO_FATAL_FAILURE(KeepAndCheck(h.Path()));
        ASSERT_EQ(chmod(h.Kept().c_str(), c.mode), 0);
        if (c.otherOwner) {
            ASSERT_EQ(chown(h.Kept().c_str(), 65534, 65534), 0);
        }
        const ino_t before = Stat(h.Kept()).st_ino;

        ASSERT_NO_FATAL_FAILURE(KeepAndCheck(h.Path()));
        const struct stat after = Stat(h.Kept());
        EXPECT_NE(after.st_ino, before);
        EXPECT_EQ(after.st_uid, geteuid());
        EXPECT_EQ(after.st_mode & 07777, 0700u);
        EXPECT_TRUE(h.Strays().empty());
    }
    if (skipped) GTEST_SKIP() << "the case of a file owned by another user needs root";
}

TEST_F(KeptCopy, PrivateCopyInAReadableDirectoryIsUsedAsItIs) {
    ASSERT_NO_FATAL_FAILURE(KeepAndCheck(home.Path()));
    ASSERT_EQ(chmod(home.KeepDir().c_str(), 0755), 0);
    ASSERT_EQ(chmod(home.Kept().c_str(), 0644), 0);
    const struct stat before = Stat(home.Kept());
    ASSERT_NO_FATAL_FAILURE(KeepAndCheck(home.Path()));
    const struct stat after = Stat(home.Kept());
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
    EXPECT_EQ(after.st_mode & 07777, 0644u);
}

// Temporary copies that an interrupted start left are removed by the next;
// one that a start is still writing (it holds the lock) and names that are
// not ours stay. Where the file system has no locks they are removed all
// the same.
TEST_F(KeptCopy, LeftoverTemporaryCopiesAreRemoved) {
    struct Case {
        std::string name;
        bool locks;
    };
    for (const Case &c : std::vector<Case>{{"with file locks", true}, {"without file locks", false}}) {
        SCOPED_TRACE(c.name);
        TempHome h;
        ASSERT_EQ(mkdir(h.KeepDir().c_str(), 0700), 0);
        const Bytes half(Image().begin(), Image().begin() + std::ptrdiff_t(Image().size() / 2));
        const std::vector<std::string> ours = {".libfmux-1.37.so.AbC123", ".libfmux-1.37.so.zzzzzz",
                                               ".libfmux-1.37.so.000000"};
        const std::vector<std::string> notOurs = {".libfmux-1.37.so.AbC12",  ".libfmux-1.37.so.AbC1234",
                                                  ".libfmux-1.37.so.AbC-23", ".libfmux-1.38.so.AbC123",
                                                  "libfmux-1.37.so.AbC123",  "notes.txt"};
        for (const auto &name : ours) WriteFile(h.KeepDir() / name, half);
        for (const auto &name : notOurs) WriteFile(h.KeepDir() / name, {'x'});
        const std::string busy = ".libfmux-1.37.so.Busy42";
        WriteFile(h.KeepDir() / busy, half);
        const int busyFd = open((h.KeepDir() / busy).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(busyFd, 0);
        ASSERT_EQ(flock(busyFd, LOCK_EX), 0);
        const std::string dirNamedLikeOurs = ".libfmux-1.37.so.Dir000";
        ASSERT_EQ(mkdir((h.KeepDir() / dirNamedLikeOurs).c_str(), 0700), 0);

        const int status = InChild([&] {
            if (!c.locks && !WithoutFileLocks()) return CannotDrop;
            return TryLoad(h.Path());
        });
        close(busyFd);
        if (status == CannotDrop) GTEST_SKIP() << "cannot take file locks away here";
        EXPECT_EQ(status, 0);
        std::vector<std::string> left = h.Strays();
        std::sort(left.begin(), left.end());
        std::vector<std::string> expected = notOurs;
        expected.push_back(dirNamedLikeOurs);
        if (c.locks) expected.push_back(busy);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(left, expected);
        EXPECT_EQ(ReadFile(h.Kept()), Image());
    }
}

// First starts at the same moment each replace the kept copy; each must
// still load a checked private copy, and leave nothing else behind, also
// where the file system has no locks and one start takes another's
// temporary copy for a stray.
TEST_F(KeptCopy, SimultaneousFirstStartsAllLoad) {
    constexpr int Starts = 6;
    for (const bool locks : {true, false}) {
        for (int round = 0; round < 4; ++round) {
            SCOPED_TRACE(std::string(locks ? "with" : "without") + " file locks, round " + std::to_string(round));
            TempHome h;
            int gate[2];
            ASSERT_EQ(pipe(gate), 0);
            std::vector<pid_t> children;
            for (int i = 0; i < Starts; ++i) {
                fflush(nullptr);
                const pid_t pid = fork();
                ASSERT_GE(pid, 0);
                if (pid == 0) {
                    close(gate[1]);
                    if (!locks && !WithoutFileLocks()) _exit(CannotDrop);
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
                if (WIFEXITED(status) && WEXITSTATUS(status) == CannotDrop) continue;
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
            }
            EXPECT_EQ(ReadFile(h.Kept()), Image());
            EXPECT_TRUE(h.Strays().empty());
        }
    }
}

}  // namespace
