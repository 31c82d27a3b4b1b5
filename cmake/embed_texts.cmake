# yeru_embed_texts(<target> HEADER <header> TEXTS <symbol> <file> [<symbol> <file>...])
# Compiles text files (scripts, pages) into <target>: bundle_gen writes a source that defines
# each <symbol>, a std::string_view declared in <header> (as the library includes it), as the
# file's content. Files are relative to the calling folder.
function(yeru_embed_texts target)
  cmake_parse_arguments(ARG "" "HEADER" "TEXTS" ${ARGN})
  list(LENGTH ARG_TEXTS count)
  math(EXPR odd "${count} % 2")
  if(count EQUAL 0 OR odd)
    message(FATAL_ERROR "yeru_embed_texts: TEXTS takes pairs of a symbol and a file")
  endif()
  set(pairs)
  set(files)
  math(EXPR last "${count} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET ARG_TEXTS ${i} symbol)
    list(GET ARG_TEXTS ${j} file)
    get_filename_component(file ${file} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND pairs "${symbol}=${file}")
    list(APPEND files ${file})
  endforeach()
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${target}_texts.cpp)
  add_custom_command(
    OUTPUT ${output}
    COMMAND bundle_gen --texts ${output} ${ARG_HEADER} ${pairs}
    DEPENDS bundle_gen ${files}
    COMMENT "Embedding the texts of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()
