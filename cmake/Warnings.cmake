# The project's own files build with JUCE's recommended warnings; the test command makes a warning in
# them an error (a newer compiler's new warning must not stop a user's build). JUCE's sources keep the
# flags JUCE gives them, and its headers are read as system headers.
option(MQF9D_WARNINGS_AS_ERRORS "A warning in the project's own files fails the build" OFF)

function(mqf9d_apply_warnings directory)
    if(NOT TARGET juce::juce_recommended_warning_flags)
        # A build of the engine alone has no JUCE package (no JUCE for its processor), only its flags.
        file(GLOB helpers /usr/lib/*/cmake/JUCE-*/JUCEHelperTargets.cmake /usr/lib/cmake/JUCE-*/JUCEHelperTargets.cmake)
        list(GET helpers 0 helpers)
        include("${helpers}")
    endif()

    get_target_property(flags juce::juce_recommended_warning_flags INTERFACE_COMPILE_OPTIONS)
    if(MQF9D_WARNINGS_AS_ERRORS)
        list(APPEND flags -Werror)
    endif()

    get_property(targets DIRECTORY "${directory}" PROPERTY BUILDSYSTEM_TARGETS)

    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
            continue()
        endif()

        get_target_property(sources ${target} SOURCES)
        set(own_sources)
        foreach(source IN LISTS sources)
            cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${directory}" OUTPUT_VARIABLE path)
            cmake_path(IS_PREFIX CMAKE_SOURCE_DIR "${path}" NORMALIZE in_project)
            cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${path}" NORMALIZE in_build)
            if(in_project AND NOT in_build AND path MATCHES "\\.(c|cpp)$")
                list(APPEND own_sources "${path}")
            endif()
        endforeach()

        if(own_sources)
            set_source_files_properties(${own_sources} TARGET_DIRECTORY ${target}
                                        PROPERTIES COMPILE_OPTIONS "${flags}")
            # Only where JUCE is used: the engine and its tests stay without JUCE's headers.
            get_target_property(links ${target} LINK_LIBRARIES)
            if(DEFINED MQF9D_JUCE_MODULES_DIR AND "${links}" MATCHES "juce::|MQF9D(_Tested)?(;|$)")
                target_include_directories(${target} SYSTEM PRIVATE "${MQF9D_JUCE_MODULES_DIR}")
            endif()
        endif()
    endforeach()

    get_property(subdirectories DIRECTORY "${directory}" PROPERTY SUBDIRECTORIES)
    foreach(subdirectory IN LISTS subdirectories)
        mqf9d_apply_warnings("${subdirectory}")
    endforeach()
endfunction()

# Once every target exists, whichever way the top-level file ends.
cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL mqf9d_apply_warnings "${CMAKE_SOURCE_DIR}")
