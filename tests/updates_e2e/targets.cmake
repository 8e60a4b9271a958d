# Two builds of a stand-in program for the end-to-end update test: the same code (the program's
# library and entry), differing only in their build identity.
foreach(build IN ITEMS old new)
  add_executable(update_stand_in_${build} ${CMAKE_CURRENT_LIST_DIR}/stand_in/stand_in_app.cpp)
  target_link_libraries(update_stand_in_${build} PRIVATE qorv)
  if(TARGET qorv_server_image)
    target_link_libraries(update_stand_in_${build} PRIVATE qorv_server_image)
  endif()
endforeach()
target_compile_definitions(update_stand_in_old PRIVATE STAND_IN_TAG="A" STAND_IN_COMMIT="aaaaaaa" STAND_IN_TIMESTAMP=1000)
target_compile_definitions(update_stand_in_new PRIVATE STAND_IN_TAG="B" STAND_IN_COMMIT="bbbbbbb" STAND_IN_TIMESTAMP=2000)
add_dependencies(test_updates_e2e update_stand_in_old update_stand_in_new)
target_compile_definitions(test_updates_e2e PRIVATE
  QORV_STAND_IN_OLD="$<TARGET_FILE:update_stand_in_old>"
  QORV_STAND_IN_NEW="$<TARGET_FILE:update_stand_in_new>")
