# Embeds text files (page scripts, the start page) into the program as string constants.
# qorv_embed_text(<header> <namespace> <name>=<file> ...) writes <header> with one
# `inline constexpr std::string_view <name>` per file. The header is rewritten at configure time;
# the files are configure dependencies, so editing one re-runs CMake before the next build.
function(qorv_embed_text header namespace)
  set(content "#pragma once\n\n#include <string_view>\n\nnamespace ${namespace} {\n")
  foreach(pair IN LISTS ARGN)
    string(FIND "${pair}" "=" split)
    string(SUBSTRING "${pair}" 0 ${split} name)
    math(EXPR rest "${split} + 1")
    string(SUBSTRING "${pair}" ${rest} -1 file)
    file(READ "${file}" text)
    string(FIND "${text}" ")qorv_embed\"" clash)
    if(NOT clash EQUAL -1)
      message(FATAL_ERROR "${file} contains the raw-string delimiter used for embedding")
    endif()
    string(APPEND content "\ninline constexpr std::string_view ${name} = R\"qorv_embed(${text})qorv_embed\";\n")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
  endforeach()
  string(APPEND content "\n}  // namespace ${namespace}\n")
  # Rewrite only on change so that unchanged text does not rebuild its users.
  set(old "")
  if(EXISTS "${header}")
    file(READ "${header}" old)
  endif()
  if(NOT old STREQUAL content)
    file(WRITE "${header}" "${content}")
  endif()
endfunction()
