# Modules loaded on first use. Code that needs a library most starts never use (qpdf for the
# PDF outline, ...) is built twice from the same static libraries: linked into the programs
# that want it at hand (tests, benchmarks, drivers), and as a module beside the executable
# that the desktop program loads at the first call (core/sibling_module.hpp), so that its
# start maps none of that library.

# yeru_add_loaded_module(<name> ENTRY <symbol> LIBRARIES <static library>... [COPY_TO <folder>...])
# The module <name>.so, built from the static libraries into the build's src folder beside the
# program; it exports its entry point only (everything else binds inside it) and is copied
# into each of the build's <folder>s, beside the test and benchmark executables that load it.
function(yeru_add_loaded_module name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "ENTRY" "LIBRARIES;COPY_TO")
  set(exports ${CMAKE_CURRENT_BINARY_DIR}/${name}.exports)
  file(CONFIGURE OUTPUT ${exports} CONTENT "{ global: ${arg_ENTRY}; local: *; };\n")
  # A library target needs a source of its own; the module is all in its libraries.
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// ${name}: its static libraries, entered at ${arg_ENTRY}.\n")

  add_library(${name} MODULE ${source})
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES})
  # --undefined takes the entry's object out of its archive, which nothing else would do.
  target_link_options(${name} PRIVATE
    LINKER:--undefined=${arg_ENTRY} LINKER:--version-script=${exports} LINKER:-z,defs LINKER:--as-needed)
  set_target_properties(${name} PROPERTIES
    PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/src LINK_DEPENDS ${exports})
  yeru_copy_beside_executables(${name} ${arg_COPY_TO})
endfunction()

# yeru_copy_beside_executables(<target> <folder>...)
# A part the program finds beside its executable (a module, the tool supervisor), built into
# the build's src folder, is copied after each build into the build's <folder>s, beside the
# test and benchmark executables that need it too.
function(yeru_copy_beside_executables target)
  foreach(folder IN LISTS ARGN)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/${folder}
      COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${target}> ${PROJECT_BINARY_DIR}/${folder}/
      VERBATIM)
  endforeach()
endfunction()

# yeru_reach_loaded_module(<library> <name> LINKED <static library> LOADED <static library>)
# <library> reaches the module's code through LINKED (the code itself) in every program but
# those that load <name> on first use, which get LOADED (the code that loads the module)
# instead. The choice is made for each program when it is linked.
function(yeru_reach_loaded_module library name)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "LINKED;LOADED" "")
  target_link_libraries(${library} INTERFACE
    "$<IF:$<IN_LIST:${name},$<TARGET_PROPERTY:YERU_LOADED_MODULES>>,${arg_LOADED},${arg_LINKED}>")
endfunction()

# yeru_load_on_first_use(<target> <name>...)
# The program (or program module) <target> loads the modules <name>... on first use instead
# of linking their code, and building it builds them.
function(yeru_load_on_first_use target)
  set_property(TARGET ${target} APPEND PROPERTY YERU_LOADED_MODULES ${ARGN})
  add_dependencies(${target} ${ARGN})
endfunction()
