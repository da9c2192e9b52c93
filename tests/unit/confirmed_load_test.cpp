// Loading a checked file through its descriptor, and the sealed memory copy:
// the loader maps exactly the bytes checked, lists them under the name a
// debugger can open, and no code of another file ever runs.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <string>

#include "fmx/loading/ConfirmedLoad.h"
#include "fmx/System.h"
#include "kept_fixture.h"

namespace {

using namespace kept;

class ConfirmedLoad : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_GT(Image().size(), 4096u) << "no library image to carry"; }

    // A checked copy of `bytes` in the scratch home, open.
    fmx::Fd CopyOf(const Bytes &bytes, const fs::path &path) {
        WriteFile(path, bytes);
        return fmx::Fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    }

    TempHome home;
};

TEST_F(ConfirmedLoad, CheckedFileIsListedUnderItsOwnPath) {
    const fs::path path = fs::path(home.Path()) / "copy.so";
    fmx::Fd file = CopyOf(Image(), path);
    ASSERT_TRUE(file.Valid());
    const std::size_t fdsBefore = OpenFdCount();
    const fmx::LoadedLibrary library = fmx::LoadCheckedFile(std::move(file), path, fmx::ProcessDirectory());
    ASSERT_NE(library.handle, nullptr);
    EXPECT_FALSE(library.fromMemory);
    EXPECT_EQ(library.path, path);
    // The loaded file stays open with it; nothing else does.
    EXPECT_EQ(OpenFdCount(), fdsBefore);
    EXPECT_GE(fcntl(library.fd, F_GETFD), 0);
    void *cosine = dlsym(library.handle, "cos");
    ASSERT_NE(cosine, nullptr);
    EXPECT_NE(cosine, reinterpret_cast<void *>(static_cast<double (*)(double)>(&::cos))) << "not a new copy";
    Dl_info info{};
    ASSERT_NE(dladdr(cosine, &info), 0);
    EXPECT_EQ(std::string(info.dli_fname), path.string());
    Unload(library);
    EXPECT_EQ(OpenFdCount(), fdsBefore - 1);
}

TEST_F(ConfirmedLoad, NotALibraryFailsWithTheLoadersMessageNamingTheFile) {
    const fs::path path = fs::path(home.Path()) / "junk.so";
    fmx::Fd file = CopyOf({'n', 'o', 't', ' ', 'a', 'n', ' ', 'E', 'L', 'F', ' ', 'f', 'i', 'l', 'e'}, path);
    ASSERT_TRUE(file.Valid());
    const std::size_t fdsBefore = OpenFdCount();
    try {
        fmx::LoadCheckedFile(std::move(file), path, fmx::ProcessDirectory());
        ADD_FAILURE() << "junk was loaded";
    } catch (const fmx::EPlatformError &e) {
        EXPECT_EQ(e.Message().rfind(path.string() + ": ", 0), 0u) << e.Message();
    }
    EXPECT_EQ(OpenFdCount(), fdsBefore - 1) << "the file stayed open";
}

// Listed as /proc/<pid>/fd/<n>, which a debugger outside can open (unlike
// /proc/self/...), sealed so that nothing can change it.
TEST_F(ConfirmedLoad, MemoryCopyIsSealedAndNamedForDebuggers) {
    const fmx::LoadedLibrary library = fmx::LoadFromMemory(Image(), KeptName, fmx::ProcessDirectory());
    ASSERT_NE(library.handle, nullptr);
    EXPECT_TRUE(library.fromMemory);
    const std::string expected = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(library.fd);
    EXPECT_EQ(library.path, expected);
    Dl_info info{};
    void *cosine = dlsym(library.handle, "cos");
    ASSERT_NE(cosine, nullptr);
    ASSERT_NE(dladdr(cosine, &info), 0);
    EXPECT_EQ(std::string(info.dli_fname), expected);
    const int seals = fcntl(library.fd, F_GET_SEALS);
    const int wanted = F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;
    EXPECT_TRUE(seals >= 0 && (seals & wanted) == wanted) << seals;
    EXPECT_LT(write(library.fd, "x", 1), 0);
    Unload(library);
}

// The same user swaps the kept file for another shared object as fast as
// it can while starts load it. Each start loads the bytes it checked, and
// the other object's constructor never runs.
TEST_F(ConfirmedLoad, SwappedKeptFileNeverRunsItsCode) {
    constexpr int Starts = 150;
    const fs::path image = fs::path(home.Path()) / "image", foreign = fs::path(home.Path()) / "foreign";
    const fs::path log = fs::path(home.Path()) / "constructor-runs";
    WriteFile(image, Image());
    WriteFile(foreign, ReadFile(FOREIGN_LIBRARY));
    ASSERT_EQ(chmod(image.c_str(), 0700), 0);
    ASSERT_EQ(chmod(foreign.c_str(), 0700), 0);
    ASSERT_EQ(TryLoad(home.Path()), 0);  // the keep directory and a good copy

    fflush(nullptr);
    const pid_t swapper = fork();
    ASSERT_GE(swapper, 0);
    if (swapper == 0) {
        const std::string kept = home.Kept(), temporary = (home.KeepDir() / "swap").string();
        for (;;)
            for (const fs::path *next : {&foreign, &image})
                if (link(next->c_str(), temporary.c_str()) == 0) rename(temporary.c_str(), kept.c_str());
    }
    const int status = InChild([&] {
        setenv("FOREIGN_CONSTRUCTOR_LOG", log.c_str(), 1);
        int loaded = 0;
        for (int i = 0; i < Starts; ++i) {
            try {
                const fmx::LoadedLibrary library = fmx::KeepAndLoadLibrary(Image(), home.Path(), KeptName);
                // The carried bytes, whatever lies under the name now.
                if (dlsym(library.handle, "cos") == nullptr) return 10;
                Unload(library);
                ++loaded;
            } catch (const fmx::EPlatformError &e) {
                std::fprintf(stderr, "start %d refused: %s\n", i, e.Message().c_str());
            }
        }
        return loaded == Starts ? 0 : 11;
    });
    kill(swapper, SIGKILL);
    waitpid(swapper, nullptr, 0);
    EXPECT_EQ(status, 0) << "10: another object loaded, 11: a start refused";
    EXPECT_EQ(fs::exists(log) ? fs::file_size(log) : 0u, 0u) << "the other object's constructor ran";
}

TEST(ProcessDirectory, NamesThisProcess) {
    EXPECT_EQ(fmx::ProcessDirectory(), "/proc/" + std::to_string(getpid()));
}

}  // namespace
