# Fixes to Debian's JUCE that the project carries until JUCE itself has them. Each folder in
# cmake/juce-patches is named after the module its patches apply to: the module is copied into the
# build folder, the patches are applied to the copy, and the module's targets are pointed at it; the
# system's files stay as they are.
set(MQF9D_JUCE_PATCHES_DIR "${CMAKE_CURRENT_LIST_DIR}/juce-patches")

get_target_property(juce_modules_dir juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)
set(MQF9D_JUCE_MODULES_DIR "${juce_modules_dir}")
set(patched_modules_dir "${CMAKE_BINARY_DIR}/juce-modules")
find_program(MQF9D_PATCH_PROGRAM patch REQUIRED)

file(GLOB patched_modules RELATIVE "${MQF9D_JUCE_PATCHES_DIR}" "${MQF9D_JUCE_PATCHES_DIR}/*")
foreach(module IN LISTS patched_modules)
    set(patched_module "${patched_modules_dir}/${module}")
    file(REMOVE_RECURSE "${patched_module}")
    file(COPY "${juce_modules_dir}/${module}" DESTINATION "${patched_modules_dir}")

    file(GLOB patches "${MQF9D_JUCE_PATCHES_DIR}/${module}/*.patch")
    list(SORT patches)
    foreach(patch_file IN LISTS patches)
        execute_process(COMMAND "${MQF9D_PATCH_PROGRAM}" --batch --forward --strip=1 --no-backup-if-mismatch
                                --directory "${patched_module}" --input "${patch_file}"
                        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
        if(NOT result EQUAL 0)
            message(FATAL_ERROR "${patch_file} does not apply to ${juce_modules_dir}/${module}:\n${output}")
        endif()
    endforeach()

    # A changed or added patch configures again.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${MQF9D_JUCE_PATCHES_DIR}/${module}" ${patches})

    # The plug-in client's targets are its format wrappers; any other module is one target.
    if(module STREQUAL "juce_audio_plugin_client")
        set(targets)
        foreach(format AU AUv3 AAX LV2 Standalone Unity VST VST3)
            list(APPEND targets ${module}_${format})
        endforeach()
    else()
        set(targets ${module})
    endif()

    foreach(target IN LISTS targets)
        if(TARGET ${target})
            foreach(property INTERFACE_SOURCES INTERFACE_INCLUDE_DIRECTORIES)
                get_target_property(values ${target} ${property})
                if(values)
                    list(TRANSFORM values REPLACE "^${juce_modules_dir}/${module}(/|$)" "${patched_module}\\1")
                    set_target_properties(${target} PROPERTIES ${property} "${values}")
                endif()
            endforeach()
        endif()
    endforeach()
endforeach()

# A target that builds a format wrapper also takes the copy's headers first (mqf9d_use_patched_juce),
# so that a header is never included from both places.
set(MQF9D_PATCHED_JUCE_MODULES "${patched_modules_dir}")

function(mqf9d_use_patched_juce target)
    target_include_directories(${target} BEFORE PRIVATE "${MQF9D_PATCHED_JUCE_MODULES}")
endfunction()
