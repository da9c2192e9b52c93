# Resources carried inside an executable: each file becomes bytes in
# .rodata, registered under a name at start-up (fmx/Resources.h).
function(fmx_embed_resources target)
  cmake_parse_arguments(ARG "" "" "FILES;NAMES;DEPENDS" ${ARGN})
  list(LENGTH ARG_FILES count)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    list(GET ARG_FILES ${i} file)
    list(GET ARG_NAMES ${i} name)
    string(MAKE_C_IDENTIFIER "${target}_${name}" symbol)
    set(out "${CMAKE_CURRENT_BINARY_DIR}/resources/${symbol}.cpp")
    file(WRITE "${out}.in"
"// Generated: carries ${name}.
#include \"fmx/Resources.h\"
asm(\".section .rodata\\n\"
    \".balign 16\\n\"
    \".globl ${symbol}_begin\\n\"
    \"${symbol}_begin:\\n\"
    \".incbin \\\"${file}\\\"\\n\"
    \".globl ${symbol}_end\\n\"
    \"${symbol}_end:\\n\"
    \".byte 0\\n\"
    \".previous\\n\");
extern \"C\" const unsigned char ${symbol}_begin[], ${symbol}_end[];
static const fmx::ResourceRegistration registration(\"${name}\", ${symbol}_begin, ${symbol}_end);
")
    configure_file("${out}.in" "${out}" COPYONLY)
    set_source_files_properties("${out}" PROPERTIES OBJECT_DEPENDS "${file}")
    target_sources(${target} PRIVATE "${out}")
  endforeach()
  if(ARG_DEPENDS)
    add_dependencies(${target} ${ARG_DEPENDS})
  endif()
endfunction()

# The native layer as carried: what gets written to ~/.fmxlinux and loaded.
# Stripped as dh_strip strips a shared library, since the package's own strip
# cannot reach bytes inside the executable; the sanitizer build keeps its
# symbols for the reports. Call once, after the fmux target exists.
option(EDGESHOW_STRIP_CARRIED "Strip the native layer that the executable carries" ON)
function(fmx_carried_native_layer)
  set(out "${CMAKE_BINARY_DIR}/carried/libfmux.so")
  if(EDGESHOW_STRIP_CARRIED AND NOT EDGESHOW_SANITIZE)
    if(NOT CMAKE_STRIP)
      message(FATAL_ERROR "strip (binutils) is needed to strip the carried native layer")
    endif()
    set(make_copy "${CMAKE_STRIP}" --strip-unneeded --remove-section=.comment --remove-section=.note
      -o "${out}" "$<TARGET_FILE:fmux>")
  else()
    set(make_copy "${CMAKE_COMMAND}" -E copy "$<TARGET_FILE:fmux>" "${out}")
  endif()
  add_custom_command(OUTPUT "${out}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/carried"
    COMMAND ${make_copy}
    DEPENDS fmux "$<TARGET_FILE:fmux>"
    VERBATIM)
  add_custom_target(fmux_carried DEPENDS "${out}")
  set(FMUX_CARRIED_FILE "${out}" CACHE INTERNAL "the native layer as the executable carries it")
endfunction()

# The two style books as carried: the sheet they share (common.css), then
# each book's own. Written again only when a sheet has changed.
function(fmx_style_books)
  set(styles "${PROJECT_SOURCE_DIR}/fmx/styles")
  file(READ "${styles}/common.css" common)
  foreach(book gnomestyle ubuntustyle)
    file(READ "${styles}/${book}.css" own)
    file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/styles/${book}.css" CONTENT "${common}${own}" @ONLY)
  endforeach()
  set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    "${styles}/common.css" "${styles}/gnomestyle.css" "${styles}/ubuntustyle.css")
endfunction()

# Everything the platform carries: the native layer and the two style books.
function(fmx_embed_platform target)
  fmx_embed_resources(${target}
    FILES "${FMUX_CARRIED_FILE}" "${CMAKE_BINARY_DIR}/styles/gnomestyle.css" "${CMAKE_BINARY_DIR}/styles/ubuntustyle.css"
    NAMES fmux gnomestyle ubuntustyle
    DEPENDS fmux_carried)
  target_link_libraries(${target} PRIVATE fmx)
  # A private C++ runtime: one shared library less to load and relocate at
  # start-up, and about 0.8 MiB less resident (bench/README.md).
  if(NOT EDGESHOW_SANITIZE)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
    # The runtime's number parsing takes two functions from libm
    # (fegetround, fesetround): linked in with it, so that libm is no
    # library of the program's own scope, which the loader searches first
    # for every symbol of GTK's libraries (bench/README.md).
    target_link_options(${target} PRIVATE -Wl,--as-needed -Wl,--undefined=fegetround -Wl,--undefined=fesetround)
    target_link_libraries(${target} PRIVATE -l:libm.a)
  endif()
endfunction()
