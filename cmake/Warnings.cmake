add_library(tw_warnings INTERFACE)
target_compile_options(tw_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual
  -Wnull-dereference -Wcast-align -Wextra-semi
  $<$<CXX_COMPILER_ID:GNU>:-Wlogical-op>
  $<$<BOOL:${TARNWICK_WERROR}>:-Werror>)

add_library(tw_sanitize INTERFACE)
if(TARNWICK_SANITIZE)
  target_compile_options(tw_sanitize INTERFACE -fsanitize=${TARNWICK_SANITIZE} -fno-omit-frame-pointer
                         -fno-sanitize-recover=all)
  target_link_options(tw_sanitize INTERFACE -fsanitize=${TARNWICK_SANITIZE})
endif()

# A static C++ runtime keeps process start-up cheap (no libstdc++ relocation).
add_library(tw_static_runtime INTERFACE)
if(NOT TARNWICK_SANITIZE)
  target_link_options(tw_static_runtime INTERFACE -static-libstdc++ -static-libgcc)
endif()
# What the loader does before main is mostly relocation: packed relative
# relocations (DT_RELR; binutils 2.38, read by glibc 2.36 and later, which the
# program then requires by symbol version) replace one entry per pointer in
# data by a bitmap, and dropping unused sections drops their relocations and
# imports with them.
if(NOT WIN32 AND NOT APPLE)
  include(CheckLinkerFlag)
  # A linker that only warns of the option (binutils 2.40 for aarch64 ignores
  # it) does not pack them.
  check_linker_flag(CXX "-Wl,--fatal-warnings,-z,pack-relative-relocs"
                    TW_LINKER_PACKS_RELATIVE_RELOCS)
  if(TW_LINKER_PACKS_RELATIVE_RELOCS)
    target_link_options(tw_static_runtime INTERFACE -Wl,-z,pack-relative-relocs)
  endif()
  target_link_options(tw_static_runtime INTERFACE -Wl,--gc-sections)
endif()
