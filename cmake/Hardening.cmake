# The hardening Debian builds with (dpkg-buildflags, hardening=+all), for
# every target of the project, the native layer included: it is loaded into
# the same process. Measured at start-up in bench/README.md.
option(EDGESHOW_HARDENING "Compile and link with the distribution's hardening flags" ON)
if(NOT EDGESHOW_HARDENING)
  return()
endif()

add_compile_options(
  -fstack-protector-strong
  # Indirect branch tracking and shadow stack marks (x86-64 CET).
  -fcf-protection
  -Wformat -Werror=format-security)
# Fortified libc calls need optimisation (glibc warns, -Werror fails, at
# -O0); AddressSanitizer replaces the same calls with checks of its own and
# misses what the fortified versions do. Undefined first: a compiler that
# fortifies by default would otherwise warn of a redefinition.
if(NOT EDGESHOW_SANITIZE)
  add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
endif()
# Relocations read-only after start-up, all symbols bound at load.
add_link_options(-Wl,-z,relro -Wl,-z,now)
