# cmake -DCOMMAND=<a;b;c> -DEXPECT_1=<regex> [-DEXPECT_2=<regex> ...] -P expect_failure.cmake:
# runs the command and passes only when it fails and its output matches every EXPECT_<n>.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${COMMAND} RESULT_VARIABLE result OUTPUT_VARIABLE out
                ERROR_VARIABLE out)
if(result EQUAL 0)
    message(FATAL_ERROR "${out}\nThe command succeeded; it must fail: ${COMMAND}")
endif()
foreach(n RANGE 1 99)
    if(NOT DEFINED EXPECT_${n})
        break()
    endif()
    if(NOT out MATCHES "${EXPECT_${n}}")
        message(FATAL_ERROR "${out}\nThe command failed, but its output lacks: ${EXPECT_${n}}")
    endif()
endforeach()
message(STATUS "Failed as expected: ${COMMAND}")
