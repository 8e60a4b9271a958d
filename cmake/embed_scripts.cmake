# Embeds the page scripts of src/framework/*.js into the qorv library at build time: each file
# becomes a NUL-terminated char array named after it (page_bridge.js -> page_bridge_js).
set(qorv_page_scripts
  ${PROJECT_SOURCE_DIR}/src/framework/page_bridge.js
  ${PROJECT_SOURCE_DIR}/src/framework/isolated_bridge.js)
string(REPLACE ";" "|" qorv_page_scripts_arg "${qorv_page_scripts}")
set(qorv_page_scripts_cpp ${CMAKE_BINARY_DIR}/generated/framework/page_scripts.cpp)
add_custom_command(
  OUTPUT ${qorv_page_scripts_cpp}
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${qorv_page_scripts_cpp} "-DINPUTS=${qorv_page_scripts_arg}"
          -P ${CMAKE_CURRENT_LIST_DIR}/embed_scripts_step.cmake
  DEPENDS ${qorv_page_scripts} ${CMAKE_CURRENT_LIST_DIR}/embed_scripts_step.cmake
  COMMENT "Embedding the page scripts"
  VERBATIM)
target_sources(qorv PRIVATE ${qorv_page_scripts_cpp})
