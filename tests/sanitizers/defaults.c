/* Sanitizer options carried by the instrumented executables: the end-to-end
   harness starts the program with a clean environment, so ASAN_OPTIONS and
   friends would not reach it. Settings from the environment still win. */

#include <dlfcn.h>
#include <sanitizer/lsan_interface.h>

#ifndef EDGESHOW_SANITIZER_DIR
#error "EDGESHOW_SANITIZER_DIR must name the folder of the suppression files"
#endif

const char *__asan_default_options(void);
const char *__lsan_default_options(void);
const char *__ubsan_default_options(void);

const char *__asan_default_options(void) {
    return "detect_leaks=1:print_suppressions=0:exitcode=86:strict_string_checks=1:"
           "detect_stack_use_after_return=1:check_initialization_order=1:"
           "suppressions=" EDGESHOW_SANITIZER_DIR "/asan.supp";
}

const char *__lsan_default_options(void) {
    return "exitcode=87:print_suppressions=0:suppressions=" EDGESHOW_SANITIZER_DIR "/lsan.supp";
}

const char *__ubsan_default_options(void) {
    return "print_stacktrace=1:halt_on_error=1:"
           "suppressions=" EDGESHOW_SANITIZER_DIR "/ubsan.supp";
}

/* GLib allocates its quark table in its own constructor and, once a process
   has made more than 2,048 quarks, moves it and leaks the old block on
   purpose for lock-free lookups (gquark.c: "This leaks the old quarks
   array"). The file chooser gets there on desktops with gvfs, whose GIO
   modules add quarks. GLib has no frame pointers, so a leak report of it
   ends in g_malloc and no suppression can name it: load GLib before
   anything of ours, with leak checking off while its constructor runs.
   Never unloaded, as the program's own load of GTK is not. */
__attribute__((constructor)) static void load_glib_unchecked(void) {
    __lsan_disable();
    dlopen("libglib-2.0.so.0", RTLD_LAZY | RTLD_LOCAL);
    __lsan_enable();
}
