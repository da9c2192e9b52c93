// The trust rules and the names of temporary copies: pure functions of what
// stat and the directory tell, as tables.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "fmx/loading/KeptCopy.h"
#include "fmx/loading/TrustRules.h"

namespace {

// The owner and mode rules, as tables. Root (0) may own the directories on
// the way, never the user's own file or directory unless the user is root.
TEST(TrustRules, KeptFileAndKeepDirectory) {
    using F = fmx::TrustFault;
    // The ids are plain numbers handed to the rules as arguments, so no such accounts need exist
    // and the outcome does not depend on who runs the tests. Only 0 has a meaning of its own, as
    // root.
    constexpr uid_t User = 1000, Other = 1001, Root = 0;
    struct Case {
        const char *name;
        mode_t mode;
        uid_t owner, euid;
        // Each row goes through both rules, so at least one of the two verdicts is a type fault: a
        // regular file is never a keep directory, and a directory is never a kept file.
        F file, dir;  // the verdict for a file / a directory with these bits
    };
    // The rows also fix which fault wins when several apply: type, then owner, then write bits. A
    // link with 0777 is reported for its type, and a 0666 file of another user as NotOwned. For
    // the write bits the mask is 022: 0644 & 022 is 0 and passes, 0620 & 022 is 020 and fails. The
    // owner must equal euid exactly, so even root gets NotOwned for a user's file.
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
        // Names the row in a failure message. As EXPECT_EQ does not stop the test, the remaining
        // rows still run.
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
        // childOwner owns the entry inside this directory that the path goes on to. It decides the
        // verdict where others may write but the sticky bit is set, since that bit keeps them from
        // renaming or removing entries they do not own.
        uid_t owner, childOwner, euid;
        F expected;
    };
    // Here the owner may be root or euid. With mode 01777 and owner 0, an entry owned by 1000 or 0
    // passes for euid 1000, while one owned by 1001 gives WritableByOthers. Sticky does not help
    // if the directory itself is another user's, because its owner can still replace entries: that
    // is NotOwned.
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

// Only the names our temporary copies get are ever removed as strays.
TEST(TrustRules, TemporaryNames) {
    const std::string file = "libfmux-1.37.so";
    struct Case {
        const char *name;
        bool ours;
    };
    // A match is a dot, the file name, a dot and six letters or digits: 1 + 15 + 1 + 6 = 23
    // characters. Five of the rejected names are also 23 long, so a check of length alone would
    // fail here. The plain file name must give false, or the kept file itself would count as a
    // stray.
    const std::vector<Case> cases = {
        {".libfmux-1.37.so.AbC123", true},
        {".libfmux-1.37.so.zzzzzz", true},
        {".libfmux-1.37.so.000000", true},
        {".libfmux-1.37.so.AbC12", false},    // too short
        {".libfmux-1.37.so.AbC1234", false},  // too long
        {".libfmux-1.37.so.AbC-23", false},   // not from our alphabet
        {".libfmux-1.37.so.AbC.23", false},
        {".libfmux-1.38.so.AbC123", false},   // another file's
        {"xlibfmux-1.37.so.AbC123", false},   // no leading dot
        {".libfmux-1.37.soxAbC123", false},   // no dot before the suffix
        {"libfmux-1.37.so", false},
        {"", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fmx::IsTemporaryName(c.name, file), c.ours);
    }
}

}  // namespace
