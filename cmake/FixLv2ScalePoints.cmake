# JUCE 7.0.5 writes the LV2 scale points of a choice parameter as normalised values (0 to 1)
# while its port range is the choice index (0 to n - 1), so hosts label and set the wrong steps.
# Rewrites the k-th scale point of each such parameter to k. Run as: cmake -Dttl=FILE -P this.
file(READ "${ttl}" text)
# Characters that CMake's lists treat specially are masked while the file is split into lines.
string(REPLACE ";" "<SEMICOLON>" text "${text}")
string(REPLACE "[" "<OPEN>" text "${text}")
string(REPLACE "]" "<CLOSE>" text "${text}")
string(REPLACE "\n" ";" lines "${text}")

set(result "")
set(maximum "")
set(index 0)

foreach(line IN LISTS lines)
    if(line MATCHES "^plug:")
        set(maximum "")
        set(index 0)
    elseif(line MATCHES "lv2:maximum ([0-9]+)")
        set(maximum "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^(\t\trdf:value )[0-9.e-]+( <SEMICOLON>)$" AND NOT maximum STREQUAL "")
        if(index GREATER maximum)
            message(FATAL_ERROR "${ttl}: more scale points than steps")
        endif()

        set(line "${CMAKE_MATCH_1}${index}${CMAKE_MATCH_2}")
        math(EXPR index "${index} + 1")
    endif()

    list(APPEND result "${line}")
endforeach()

string(REPLACE ";" "\n" text "${result}")
string(REPLACE "<SEMICOLON>" ";" text "${text}")
string(REPLACE "<OPEN>" "[" text "${text}")
string(REPLACE "<CLOSE>" "]" text "${text}")
file(WRITE "${ttl}" "${text}")
