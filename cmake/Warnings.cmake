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
