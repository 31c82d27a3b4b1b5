# One set of warnings for every target of the project; third-party headers come in as
# system headers and stay quiet.
add_library(yeru_warnings INTERFACE)
target_compile_options(yeru_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual
  -Wcast-align -Wimplicit-fallthrough)
if(YERU_WERROR)
  target_compile_options(yeru_warnings INTERFACE -Werror)
endif()
