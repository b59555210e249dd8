# cmake -DCOMPILER=... -DOBJDUMP=... -DCHECK=... -DSOURCE_DIR=... -DINCLUDE=... -DWORK=...
#       -DFLAGS=... -P check_compiled_compare.cmake
#
# Compiles the library's compare and the planted early-exit one with COMPILER and the library's
# release FLAGS, disassembles both with OBJDUMP, and has branch_check read them: the library's
# must have no branch on the data inside its loop, the planted one must be caught (otherwise the
# check could not catch one in the library's either).
foreach(variable COMPILER OBJDUMP CHECK SOURCE_DIR INCLUDE WORK FLAGS)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "check_compiled_compare: ${variable} is not set")
    endif()
endforeach()
file(MAKE_DIRECTORY ${WORK})
separate_arguments(flags UNIX_COMMAND "${FLAGS}")

# The check's exit status for one source's object code; its output in `output`.
function(check_object name status_out output_out)
    execute_process(
        COMMAND ${COMPILER} ${flags} -I${INCLUDE} -c ${SOURCE_DIR}/${name}.cpp -o ${WORK}/${name}.o
        RESULT_VARIABLE compiled ERROR_VARIABLE errors)
    if(NOT compiled EQUAL 0)
        message(FATAL_ERROR "${COMPILER} could not compile ${name}.cpp: ${compiled}\n${errors}")
    endif()
    execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${WORK}/${name}.o
                    OUTPUT_FILE ${WORK}/${name}.txt RESULT_VARIABLE dumped)
    if(NOT dumped EQUAL 0)
        message(FATAL_ERROR "${OBJDUMP} could not read ${name}.o: ${dumped}")
    endif()
    execute_process(COMMAND ${CHECK} ${WORK}/${name}.txt KlvCompareProbe
                    RESULT_VARIABLE status OUTPUT_VARIABLE output)
    set(${status_out} ${status} PARENT_SCOPE)
    set(${output_out} "${output}" PARENT_SCOPE)
endfunction()

check_object(compare_planted planted planted_output)
if(NOT planted EQUAL 1)
    message(FATAL_ERROR "the early-exit compare was not caught (exit ${planted}):\n"
                        "${planted_output}\nsee ${WORK}/compare_planted.txt")
endif()
check_object(compare_probe library library_output)
if(NOT library EQUAL 0)
    message(FATAL_ERROR "SameBytesConstantTime as ${COMPILER} compiles it (exit ${library}):\n"
                        "${library_output}\nsee ${WORK}/compare_probe.txt")
endif()
message(STATUS "${COMPILER}: ${library_output}")
