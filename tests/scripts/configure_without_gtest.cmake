# Configures the tree in BINARY as a machine without GoogleTest would: the configure must
# succeed, say that the tests are skipped, and still set up both programs.
file(REMOVE_RECURSE ${BINARY})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY} -G ${GENERATOR}
                        -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "configure failed (${result}):\n${output}\n${errors}")
endif()
if(NOT output MATCHES "GoogleTest not found: the tests are skipped")
    message(FATAL_ERROR "no note about the skipped tests:\n${output}")
endif()
foreach(program programmer tester)
    if(NOT EXISTS ${BINARY}/${program}/Makefile AND NOT EXISTS ${BINARY}/build.ninja)
        message(FATAL_ERROR "no build files for ${program}")
    endif()
endforeach()
if(EXISTS ${BINARY}/tests)
    message(FATAL_ERROR "the tests were configured without GoogleTest")
endif()
file(REMOVE_RECURSE ${BINARY})
