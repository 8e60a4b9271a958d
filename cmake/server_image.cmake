# The embedded server image: the server executable packed by tools/pack-server into zstd frames
# and compiled into a static library that only the program links (src/CMakeLists.txt).
set(QORV_SERVER_EXECUTABLE "" CACHE FILEPATH
    "The modelling server executable to embed; when empty, the demo server is embedded")
set(QORV_SERVER_IMAGE_LEVEL 19 CACHE STRING "zstd compression level of the embedded server image")

# qorv_add_server_image(<target> EXECUTABLE <file> [DEPENDS <target or file>...]
#                       [LEVEL <n>] [FRAME_SIZE <bytes>])
# Makes the static library <target>, which defines qorv::embedded_server() for <file>.
function(qorv_add_server_image target)
  cmake_parse_arguments(ARG "" "EXECUTABLE;LEVEL;FRAME_SIZE" "DEPENDS" ${ARGN})
  if(NOT ARG_LEVEL)
    set(ARG_LEVEL ${QORV_SERVER_IMAGE_LEVEL})
  endif()
  set(frame_size_args)
  if(ARG_FRAME_SIZE)
    set(frame_size_args --frame-size ${ARG_FRAME_SIZE})
  endif()
  set(out ${CMAKE_BINARY_DIR}/server_image/${target})
  add_custom_command(
    OUTPUT ${out}/server_image.cpp ${out}/server_image.bin ${out}/server_frames.bin
    COMMAND $<TARGET_FILE:pack-server> --level ${ARG_LEVEL} ${frame_size_args} ${ARG_EXECUTABLE} ${out}
    DEPENDS pack-server ${ARG_DEPENDS}
    COMMENT "Packing the server image ${target}"
    VERBATIM)
  set_source_files_properties(${out}/server_image.cpp PROPERTIES
    OBJECT_DEPENDS "${out}/server_image.bin;${out}/server_frames.bin")
  add_library(${target} STATIC ${out}/server_image.cpp)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src)
endfunction()

if(QORV_SERVER_EXECUTABLE)
  qorv_add_server_image(qorv_server_image EXECUTABLE ${QORV_SERVER_EXECUTABLE} DEPENDS ${QORV_SERVER_EXECUTABLE})
else()
  qorv_add_server_image(qorv_server_image EXECUTABLE $<TARGET_FILE:demo-server> DEPENDS demo-server)
endif()
