// The entry: HOME checked, the copy kept, and loaded from the kept file, or
// from memory where the home cannot hold it or our trust rules refuse the
// place while the platform could have kept its file there.
#include "fmx/loading/KeepAndLoad.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fmx/System.h"
#include "kept_fixture.h"

namespace {

using namespace kept;

// Loads and checks that the handle is the kept copy (not the maths library
// already in the process), listed by the loader under the kept file's real
// path, that no file descriptor but the loaded file's stays open, then unloads.
void LoadAndCheck(const std::string &home, const Bytes &image = Image()) {
    const std::size_t fdsBefore = OpenFdCount();
    const fmx::LoadedLibrary library = fmx::KeepAndLoadLibrary(image, home, KeptName);
    EXPECT_EQ(OpenFdCount(), fdsBefore + 1) << "file descriptor leaked";
    ASSERT_NE(library.handle, nullptr);
    EXPECT_FALSE(library.fromMemory);
    EXPECT_EQ(library.path, KeptPathOf(home));
    void *cosine = dlsym(library.handle, "cos");
    ASSERT_NE(cosine, nullptr);
    Dl_info info{};
    ASSERT_NE(dladdr(cosine, &info), 0);
    EXPECT_EQ(std::string(info.dli_fname), KeptPathOf(home));
    EXPECT_NE(cosine, reinterpret_cast<void *>(static_cast<double (*)(double)>(&::cos)));
    Unload(library);
    EXPECT_EQ(OpenFdCount(), fdsBefore);
}

// Every path under `top`, links not followed.
std::vector<std::string> Listing(const std::string &top) {
    std::vector<std::string> paths;
    for (const auto &entry : fs::recursive_directory_iterator(top)) paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Expects the memory copy, with nothing written under `home`, nor anywhere
// under `top` (where a link in the home may lead).
void LoadsFromMemory(const std::string &home, const std::string &top = {}) {
    const std::string watched = top.empty() ? home : top;
    const std::vector<std::string> before = Listing(watched);
    const fmx::LoadedLibrary library = fmx::KeepAndLoadLibrary(Image(), home, KeptName);
    EXPECT_TRUE(library.fromMemory) << "loaded " << library.path;
    EXPECT_NE(dlsym(library.handle, "cos"), nullptr);
    Unload(library);
    EXPECT_EQ(Listing(watched), before) << "written under " << watched;
}

// Expects EPlatformError whose message contains `part`, with no descriptor leaked.
void ExpectRefused(const std::string &home, const std::string &part) {
    const std::size_t fdsBefore = OpenFdCount();
    try {
        const fmx::LoadedLibrary library = fmx::KeepAndLoadLibrary(Image(), home, KeptName);
        Unload(library);
        ADD_FAILURE() << "accepted; expected a refusal mentioning \"" << part << "\"";
    } catch (const fmx::EPlatformError &e) {
        EXPECT_NE(e.Message().find(part), std::string::npos) << "message: " << e.Message();
    }
    EXPECT_EQ(OpenFdCount(), fdsBefore) << "file descriptor leaked";
}

class KeepAndLoad : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_GT(Image().size(), 4096u) << "no library image to carry"; }
    TempHome home;
};

TEST_F(KeepAndLoad, FirstRunKeepsPrivateCopyAndLoadsIt) {
    ASSERT_NO_FATAL_FAILURE(LoadAndCheck(home.Path()));
    EXPECT_EQ(Stat(home.KeepDir()).st_mode & 07777, 0700u);
    EXPECT_EQ(ReadFile(home.Kept()), Image());
    ASSERT_NO_FATAL_FAILURE(LoadAndCheck(home.Path()));
}

TEST_F(KeepAndLoad, HomeWithTrailingSlashWorks) {
    ASSERT_NO_FATAL_FAILURE(LoadAndCheck(home.Path() + "/"));
    EXPECT_EQ(ReadFile(home.Kept()), Image());
}

TEST_F(KeepAndLoad, LinkedHomeIsLoadedByItsRealPath) {
    const fs::path real = fs::path(home.Path()) / "real";
    ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
    const fs::path link = fs::path(home.Path()) / "link";
    fs::create_directory_symlink(real, link);
    ASSERT_NO_FATAL_FAILURE(LoadAndCheck(link.string()));
    EXPECT_TRUE(fs::is_regular_file(real / ".fmxlinux" / KeptName));
}

TEST_F(KeepAndLoad, BadHomeIsRefused) {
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

TEST_F(KeepAndLoad, NotALibraryFailsWithTheLoadersMessage) {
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

// Where only our rules refuse the place (others could change what would be
// loaded), the carried bytes come from memory and nothing is written there.
TEST_F(KeepAndLoad, PlacesTheRulesRefuseRunFromMemory) {
    struct Case {
        std::string name;
        std::function<std::string(const fs::path &)> make;  // returns HOME
    };
    const auto keepDirWithMode = [](mode_t mode) {
        return [mode](const fs::path &top) {
            const fs::path h = top / "home";
            fs::create_directory(h);
            fs::create_directory(h / ".fmxlinux");
            chmod((h / ".fmxlinux").c_str(), mode);
            return h.string();
        };
    };
    const std::vector<Case> cases = {
        {".fmxlinux group-writable", keepDirWithMode(0770)},
        {".fmxlinux world-writable", keepDirWithMode(0707)},
        {".fmxlinux sticky and world-writable", keepDirWithMode(01777)},
        {".fmxlinux another user's (when run as root, who could write it)",
         [](const fs::path &top) {
             const fs::path h = top / "home";
             fs::create_directory(h);
             fs::create_directory(h / ".fmxlinux");
             if (geteuid() != 0 || chown((h / ".fmxlinux").c_str(), 65534, 65534) != 0) return std::string();
             return h.string();
         }},
        {".fmxlinux a link to a private directory (which stays empty)",
         [](const fs::path &top) {
             fs::create_directory(top / "home");
             fs::create_directory(top / "elsewhere");
             fs::create_directory_symlink(top / "elsewhere", top / "home" / ".fmxlinux");
             return (top / "home").string();
         }},
        {"a home its group may write (0775)",
         [](const fs::path &top) {
             fs::create_directory(top / "home");
             chmod((top / "home").c_str(), 0775);
             return (top / "home").string();
         }},
        {"a 0700 home in a 2775 group folder",
         [](const fs::path &top) {
             fs::create_directory(top / "users");
             chmod((top / "users").c_str(), 02775);
             fs::create_directory(top / "users" / "home");
             chmod((top / "users" / "home").c_str(), 0700);
             return (top / "users" / "home").string();
         }},
        {"a home in a world-writable folder",
         [](const fs::path &top) {
             fs::create_directory(top / "shared");
             chmod((top / "shared").c_str(), 0777);
             fs::create_directory(top / "shared" / "home");
             return (top / "shared" / "home").string();
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempHome top;
        const std::string h = c.make(top.Path());
        if (h.empty()) continue;  // needs root
        ASSERT_NO_FATAL_FAILURE(LoadsFromMemory(h, top.Path()));
        if (fs::is_directory(fs::path(h) / ".fmxlinux")) {
            EXPECT_TRUE(fs::is_empty(fs::path(h) / ".fmxlinux"));
        }
    }
}

// The directories on the way that the rules accept: the file is kept.
TEST_F(KeepAndLoad, TrustedDirectoriesOnThePathKeepTheFile) {
    for (const mode_t mode : {mode_t(01777), mode_t(0755), mode_t(0711)}) {
        SCOPED_TRACE(mode);
        TempHome h;
        const fs::path parent = fs::path(h.Path()) / "parent", inner = parent / "home";
        ASSERT_EQ(mkdir(parent.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(inner.c_str(), 0700), 0);
        ASSERT_EQ(chmod(parent.c_str(), mode), 0);
        ASSERT_NO_FATAL_FAILURE(LoadAndCheck(inner.string()));
    }
}

// A start as root with somebody else's HOME (sudo -E): nothing is created
// there, and an existing keep directory is not used either (the home's
// owner could swap it); root could have kept the file there, so the
// carried bytes come from memory.
TEST_F(KeepAndLoad, HomeOfAnotherUserRunsFromMemory) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the home to another user";
    // In a private folder of root's, so that only the home's owner matters.
    const fs::path other = fs::path(home.Path()) / "other";
    ASSERT_EQ(mkdir(other.c_str(), 0700), 0);
    ASSERT_EQ(chown(other.c_str(), 65534, 65534), 0);
    ASSERT_NO_FATAL_FAILURE(LoadsFromMemory(other.string()));
    EXPECT_TRUE(fs::is_empty(other));

    ASSERT_EQ(mkdir((other / ".fmxlinux").c_str(), 0700), 0);
    ASSERT_NO_FATAL_FAILURE(LoadsFromMemory(other.string()));
    EXPECT_TRUE(fs::is_empty(other / ".fmxlinux"));
}

// Where the rules refuse the place and the platform could not have kept its
// file there either, the start fails as any start that cannot keep it.
TEST_F(KeepAndLoad, RefusedPlacesWhereNothingCouldBeKeptFail) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a home of root's for another user";
    // Root's scratch folder, open to the ordinary user who runs the cases.
    ASSERT_EQ(chmod(home.Path().c_str(), 0755), 0);
    const fs::path rootsHome = fs::path(home.Path()) / "roots";
    ASSERT_EQ(mkdir(rootsHome.c_str(), 0755), 0);
    const fs::path groupFolder = fs::path(home.Path()) / "group";
    ASSERT_EQ(mkdir(groupFolder.c_str(), 0700), 0);
    ASSERT_EQ(chmod(groupFolder.c_str(), 0775), 0);
    const fs::path readOnlyHome = groupFolder / "home";
    ASSERT_EQ(mkdir(readOnlyHome.c_str(), 0500), 0);
    const int status = InChild([&] {
        if (chown(readOnlyHome.c_str(), 65534, 65534) != 0) return CannotDrop;
        if (!BecomeOrdinaryUser()) return CannotDrop;
        if (TryLoad(rootsHome) != 1) return 10;
        if (TryLoad(readOnlyHome) != 1) return 11;
        return 0;
    });
    if (status == CannotDrop) GTEST_SKIP() << "cannot run these cases as another user";
    EXPECT_EQ(status, 0) << "10: a HOME of root's not refused, 11: a read-only home in a group folder not refused";
    EXPECT_TRUE(fs::is_empty(rootsHome));
    EXPECT_TRUE(fs::is_empty(readOnlyHome));
}

// A home mounted noexec: the carried bytes are loaded from a sealed memory
// file and nothing is written, whether or not .fmxlinux is already there.
TEST_F(KeepAndLoad, NoexecHomeLoadsASealedMemoryCopy) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a noexec file system";
    for (const bool keepDirThere : {false, true}) {
        SCOPED_TRACE(keepDirThere ? "with .fmxlinux and a good copy there" : "an empty home");
        const int status = InChild([&]() -> int {
            if (unshare(CLONE_NEWNS) != 0) return CannotDrop;
            if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return CannotDrop;
            if (mount("tmpfs", home.Path().c_str(), "tmpfs", MS_NOEXEC | MS_NOSUID | MS_NODEV, "mode=700") != 0)
                return CannotDrop;
            if (keepDirThere) {
                if (mkdir(home.KeepDir().c_str(), 0700) != 0) return 20;
                WriteFile(home.Kept(), Image());
                if (chmod(home.Kept().c_str(), 0700) != 0) return 20;
            }
            struct stat before{};
            if (keepDirThere) before = Stat(home.Kept());
            fmx::LoadedLibrary library;
            try {
                library = fmx::KeepAndLoadLibrary(Image(), home.Path(), KeptName);
            } catch (const fmx::EPlatformError &e) {
                std::fprintf(stderr, "refused: %s\n", e.Message().c_str());
                return 10;
            }
            const std::string expected = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(library.fd);
            if (!library.fromMemory || library.path != expected) return 11;
            Dl_info info{};
            void *cosine = dlsym(library.handle, "cos");
            if (cosine == nullptr || dladdr(cosine, &info) == 0 || info.dli_fname != expected) return 12;
            const int seals = fcntl(library.fd, F_GET_SEALS);
            const int wanted = F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;
            if (seals < 0 || (seals & wanted) != wanted) return 13;
            if (write(library.fd, "x", 1) >= 0) return 14;
            if (!keepDirThere && !fs::is_empty(home.Path())) return 15;
            if (keepDirThere) {
                const auto after = Stat(home.Kept());
                if (after.st_ino != before.st_ino || after.st_mtim.tv_nsec != before.st_mtim.tv_nsec) return 16;
                if (!home.Strays().empty()) return 15;
            }
            return 0;
        });
        if (status == CannotDrop) GTEST_SKIP() << "cannot mount a noexec file system here";
        EXPECT_EQ(status, 0) << "10: refused, 11: not a memory copy, 12: listed under another name, "
                                "13: not sealed, 14: still writable, 15: something written to HOME, "
                                "16: the kept copy touched";
    }
}

}  // namespace
