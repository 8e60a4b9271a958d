# Two more builds of the whole program for the update test driven from the page: the same source,
# differing only in their build identity. Both read the loopback test feed on a fixed port,
# verify its manifests with a key made here, and trust the CA file the test writes at run time.
# Sanitized test runs leave them out: they cost two builds of the program and run only windowed.
if(NOT QORV_SANITIZE)
  include(ExternalProject)
  set(_update_dir ${CMAKE_CURRENT_BINARY_DIR}/update-from-page)
  set(_update_port 48217)
  set(_update_key ${_update_dir}/signing-key.pem)
  file(MAKE_DIRECTORY ${_update_dir})
  if(NOT EXISTS ${_update_key})
    execute_process(COMMAND openssl genpkey -algorithm ed25519 -out ${_update_key} RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "openssl could not make the update test's signing key")
    endif()
  endif()
  execute_process(COMMAND openssl pkey -in ${_update_key} -outform DER -out ${_update_dir}/signing-key.der RESULT_VARIABLE _rc1)
  execute_process(COMMAND openssl pkey -in ${_update_key} -pubout -outform DER -out ${_update_dir}/public-key.der RESULT_VARIABLE _rc2)
  if(NOT _rc1 EQUAL 0 OR NOT _rc2 EQUAL 0)
    message(FATAL_ERROR "openssl could not read the update test's signing key")
  endif()
  # The raw 32-byte seed and public key are the last 32 bytes of their DER forms.
  file(READ ${_update_dir}/signing-key.der _seed HEX)
  file(READ ${_update_dir}/public-key.der _public HEX)
  string(LENGTH "${_seed}" _seed_len)
  string(LENGTH "${_public}" _public_len)
  math(EXPR _seed_at "${_seed_len} - 64")
  math(EXPR _public_at "${_public_len} - 64")
  string(SUBSTRING "${_seed}" ${_seed_at} 64 _seed)
  string(SUBSTRING "${_public}" ${_public_at} 64 _public)

  set(_update_targets "")
  foreach(build IN ITEMS old new)
    if(build STREQUAL "old")
      set(_commit aaaaaaa)
      set(_timestamp 1000)
    else()
      set(_commit bbbbbbb)
      set(_timestamp 2000)
    endif()
    ExternalProject_Add(quorvane_update_${build}
      SOURCE_DIR ${PROJECT_SOURCE_DIR}
      BINARY_DIR ${_update_dir}/build-${build}
      CMAKE_GENERATOR ${CMAKE_GENERATOR}
      CMAKE_ARGS
        -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
        -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}
        -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
        -DQORV_BUILD_TESTS=OFF
        -DQORV_BUILD_BENCH=OFF
        -DQORV_SANITIZE=OFF
        -DQORV_UPDATE_ORIGIN=https://127.0.0.1:${_update_port}
        -DQORV_UPDATE_PUBLIC_KEY=${_public}
        -DQORV_BUILD_COMMIT=${_commit}
        -DQORV_BUILD_TIMESTAMP=${_timestamp}
        -DQORV_TEST_CA_TRUST=ON
        -DQORV_TEST_CA_FILE=${_update_dir}/pki/ca.pem
      BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target quorvane
      BUILD_ALWAYS ON
      INSTALL_COMMAND ""
      USES_TERMINAL_BUILD ON)
    list(APPEND _update_targets quorvane_update_${build})
  endforeach()
  add_dependencies(test_e2e ${_update_targets})
  target_compile_definitions(test_e2e PRIVATE
    QORV_UPDATE_OLD_BUILD="${_update_dir}/build-old/src/quorvane"
    QORV_UPDATE_NEW_BUILD="${_update_dir}/build-new/src/quorvane"
    QORV_UPDATE_FOLDER="${_update_dir}"
    QORV_UPDATE_PORT=${_update_port}
    QORV_UPDATE_SEED="${_seed}"
    QORV_UPDATE_PUBLIC_KEY="${_public}")
endif()
