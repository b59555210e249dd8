# cmake -DROOT=<tree> -P check_windows_waits.cmake: fails, naming each file and line, where code
# built for Windows (src/, tools/, standins/, tests/wine/) uses std::latch, std::barrier,
# std::counting_semaphore, std::binary_semaphore or std::atomic's wait and notify. With MinGW's
# GCC 12 the C++ runtime has no futex on Windows: these wait on a condition variable shared by a
# pool after checking a counter, and the notifying side does not take that variable's mutex, so
# a waiter preempted between its check and its wait can miss its only wake-up and wait for ever
# (docs/testing.md, "Hangs: every wait is bounded"). Threads start together with StartGate
# (tests/wine/support/start_gate.h). A bare `.wait(` is refused too: it is either an atomic's
# wait or a condition variable's wait without a bound (wait_for and wait_until are bounded).
# Comments (from // to the line's end) are not read.
cmake_minimum_required(VERSION 3.25)
if(NOT DEFINED ROOT)
    message(FATAL_ERROR "usage: cmake -DROOT=<tree> -P check_windows_waits.cmake")
endif()

set(rules
    "std::(latch|barrier|counting_semaphore|binary_semaphore)|arrive_and_(wait|drop)[ \t]*\\(|std::latch, std::barrier or a semaphore"
    "#[ \t]*include[ \t]*<(latch|barrier|semaphore)>|the header of std::latch, std::barrier or the semaphores"
    "atomic(_flag)?_(wait|notify_one|notify_all)|std::atomic's free wait or notify"
    "(\\.|->)wait[ \t]*\\(|a wait without a bound (std::atomic::wait, or a condition variable's wait: use wait_for)"
    "(\\.|->)notify_(one|all)[ \t]*\\(|std::atomic's notify (outside a file with a condition variable)")

file(GLOB_RECURSE sources RELATIVE ${ROOT}
     ${ROOT}/src/*.cpp ${ROOT}/src/*.h ${ROOT}/tools/*.cpp ${ROOT}/tools/*.h
     ${ROOT}/standins/*.cpp ${ROOT}/standins/*.h
     ${ROOT}/tests/wine/*.cpp ${ROOT}/tests/wine/*.h)
list(SORT sources)
string(ASCII 1 semicolon)
string(ASCII 2 open)
string(ASCII 3 close)
set(count 0)
foreach(source IN LISTS sources)
    file(READ ${ROOT}/${source} content)
    set(condition_variable OFF)
    if(content MATCHES "condition_variable")
        set(condition_variable ON)
    endif()
    # One list element a line: the characters CMake's lists treat specially are set aside.
    string(REPLACE ";" "${semicolon}" content "${content}")
    string(REPLACE "[" "${open}" content "${content}")
    string(REPLACE "]" "${close}" content "${content}")
    string(REPLACE "\n" ";" lines "${content}")
    set(number 0)
    foreach(line IN LISTS lines)
        math(EXPR number "${number} + 1")
        string(REGEX REPLACE "//.*" "" code "${line}")
        foreach(rule IN LISTS rules)
            string(REGEX MATCH "^(.*)\\|([^|]*)$" parts "${rule}")
            set(pattern "${CMAKE_MATCH_1}")
            set(what "${CMAKE_MATCH_2}")
            if(what MATCHES "^std::atomic's notify" AND condition_variable)
                continue()
            endif()
            if(code MATCHES "${pattern}")
                string(STRIP "${code}" shown)
                string(REPLACE "${semicolon}" ";" shown "${shown}")
                string(REPLACE "${open}" "[" shown "${shown}")
                string(REPLACE "${close}" "]" shown "${shown}")
                message(NOTICE "${source}:${number}: ${shown}: ${what}, which can lose a wake-up with this toolchain (tests/architecture/check_windows_waits.cmake)")
                math(EXPR count "${count} + 1")
                break()
            endif()
        endforeach()
    endforeach()
endforeach()
if(count GREATER 0)
    message(FATAL_ERROR "${count} waits that can hang in code built for Windows")
endif()
