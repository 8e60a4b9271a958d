# The late-answer test once more under Valgrind (tests/window/under_valgrind.sh): a use of freed
# memory inside WebKit's script engine shows there at once, and in a normal run only as a rare
# crash. Not in a sanitizer build, whose own checker cannot run under Valgrind.
if(NOT QORV_SANITIZE)
  add_test(NAME FrameworkTest.AnswersGivenAfterWebKitsIdleScriptContextWasDroppedLeaveWebKitsMemoryWhole
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/window/under_valgrind.sh $<TARGET_FILE:test_window>
                   --gtest_filter=FrameworkTest.AnswersGivenAfterWebKitsIdleScriptContextWasDroppedReachThePage)
  set_tests_properties(FrameworkTest.AnswersGivenAfterWebKitsIdleScriptContextWasDroppedLeaveWebKitsMemoryWhole
                       PROPERTIES LABELS window TIMEOUT 600)
endif()
