#include "fmx/loading/ConfirmedLoad.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "fmx/System.h"
#include "fmx/loading/FileSystem.h"
#include "fmx/loading/SystemError.h"

namespace fmx {

namespace {

// The loader's message, naming the file as it is listed rather than by the
// descriptor it was read through.
std::string LoaderMessage(const std::string &byDescriptor, const std::string &listedPath) {
    const char *text = dlerror();
    std::string message = text != nullptr ? text : byDescriptor + ": cannot load";
    if (message.starts_with(byDescriptor)) message.replace(0, byDescriptor.size(), listedPath);
    return message;
}

// The loader lists an object under the name it was opened by, and debuggers
// read that list to find the object's file: there, name the file itself
// rather than the descriptor, which only this process can open as such.
void ListAs(void *handle, const std::string &path) {
    link_map *map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return;
    char *name = strdup(path.c_str());
    if (name == nullptr) return;  // then listed by its /proc name, which still works
    // The loader frees the name when it unloads the object.
    std::free(std::exchange(map->l_name, name));
}

LoadedLibrary LoadThroughDescriptor(Fd file, const std::string &process, const std::string &listedPath,
                                    bool fromMemory) {
    const std::string byDescriptor = process + "/fd/" + std::to_string(file.Get());
    LoadedLibrary library;
    library.path = listedPath;
    library.fromMemory = fromMemory;

    // Confirmed before any of its code can run: the name leads to the
    // checked file itself, whatever lies under its path by now.
    struct stat named{}, opened{};
    if (stat(byDescriptor.c_str(), &named) != 0) FailWith(byDescriptor, errno);
    if (fstat(file.Get(), &opened) != 0) FailWith(listedPath, errno);
    if (!SameFile(named, opened)) throw EPlatformError(byDescriptor + " does not lead to " + listedPath);

    dlerror();
    library.handle = dlopen(byDescriptor.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library.handle == nullptr) throw EPlatformError(LoaderMessage(byDescriptor, listedPath));
    if (listedPath != byDescriptor) ListAs(library.handle, listedPath);
    library.fd = file.Release();
    return library;
}

}  // namespace

std::string ProcessDirectory() {
    char self[32];
    const ssize_t n = readlink("/proc/self", self, sizeof self - 1);
    if (n <= 0) FailWith("/proc/self", n < 0 ? errno : ENOENT);
    self[n] = '\0';
    return "/proc/" + std::string(self);
}

LoadedLibrary LoadCheckedFile(Fd file, const std::string &listedPath, const std::string &process) {
    return LoadThroughDescriptor(std::move(file), process, listedPath, false);
}

LoadedLibrary LoadFromMemory(std::span<const unsigned char> image, const std::string &fileName,
                             const std::string &process) {
    // MFD_EXEC (Linux 6.3) asks for an executable memory file explicitly, so
    // that vm.memfd_noexec=2 refuses it here rather than at the mapping.
    constexpr unsigned MfdExec = 0x10U;
    int raw = memfd_create(fileName.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING | MfdExec);
    if (raw < 0 && errno == EINVAL) raw = memfd_create(fileName.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
    Fd memory(raw);
    if (!memory.Valid()) FailWith("memfd_create", errno);
    const std::string what = "memfd:" + fileName;
    WriteAll(memory.Get(), image, what);
    // Sealed before loading, so that nothing can change the bytes.
    if (fcntl(memory.Get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
        FailWith(what, errno);
    // Listed by its /proc/<pid> name: unlike /proc/self, it means this
    // process to a debugger reading the list.
    const std::string byDescriptor = process + "/fd/" + std::to_string(memory.Get());
    return LoadThroughDescriptor(std::move(memory), process, byDescriptor, true);
}

}  // namespace fmx
