/* Sanitizer options carried by the instrumented executables: the end-to-end
   harness starts the program with a clean environment, so ASAN_OPTIONS and
   friends would not reach it. Settings from the environment still win. */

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
