# Corrects the metadata JUCE 7.0.5 writes into an LV2 bundle, so that it validates against the LV2
# schemas and hosts read it right. Run as: cmake -Dbundle=DIR -Dversion=MAJOR.MINOR -P this.

# Blank lines are list elements like any other.
cmake_policy(SET CMP0007 NEW)

# Replaces `from` by `to` in `text`, and stops if `from` is not there: a JUCE that writes something
# else needs this script looked at again.
macro(replace_once from to)
    string(FIND "${text}" "${from}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "${file}: expected text not found: ${from}")
    endif()
    string(REPLACE "${from}" "${to}" text "${text}")
endmacro()

# JUCE writes the scale points of a choice parameter as normalised values (0 to 1) while the
# parameter's range is the choice index (0 to n - 1), so hosts label and set the wrong steps.
# The k-th scale point of each such parameter becomes k. The range stays atom:Float, the type the
# plug-in sends its values in, and lv2:enumeration stays too: hosts offer the steps by their names
# only with it, although the schema has it for ports alone.
set(file "${bundle}/dsp.ttl")
file(READ "${file}" text)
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
            message(FATAL_ERROR "${file}: more scale points than steps")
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

# The plug-in is a filter (as its VST3 category says; hosts file it by this class, which would
# otherwise come from the project type) and the project its maintainer and release belong to; its
# LV2 version (minor.micro) reads as the product's major.minor; an empty mailbox names the bundle's
# own file.
replace_once("\ta lv2:Plugin ;" "\ta lv2:Plugin ,\n\t\tlv2:FilterPlugin ,\n\t\tdoap:Project ;")
string(REPLACE "." ";" parts "${version}")
list(GET parts 0 major)
list(GET parts 1 minor)
replace_once("\tlv2:minorVersion 0 ;\n\tlv2:microVersion 0 ;" "\tlv2:minorVersion ${major} ;\n\tlv2:microVersion ${minor} ;")
replace_once("\t\tfoaf:mbox <> ;\n" "")
file(WRITE "${file}" "${text}")

# The UI's extension data and optional features are listed the wrong way round for two entries.
set(file "${bundle}/ui.ttl")
file(READ "${file}" text)
replace_once("\t\topts:interface ,\n\t\tui:noUserResize ,\n" "\t\topts:interface ,\n")
replace_once("\t\tui:noUserResize ,\n\t\topts:interface ,\n\t\topts:options ;" "\t\tui:noUserResize ,\n\t\topts:options ;")
file(WRITE "${file}" "${text}")

# The presets' state key is the plug-in's own property: it is declared, with a label.
set(file "${bundle}/manifest.ttl")
file(READ "${file}" text)
string(APPEND text "
<${uri}:Program>
\ta <http://www.w3.org/1999/02/22-rdf-syntax-ns#Property> ;
\trdfs:label \"Program\" ;
\trdfs:comment \"The factory program a preset selects, counted from 0.\" ;
\trdfs:range xsd:int .
")
file(WRITE "${file}" "${text}")
