# Fixes to Debian's JUCE that the project carries until JUCE itself has them. Each patch in
# cmake/juce-patches applies to a copy of the juce_audio_plugin_client module in the build folder,
# and the module's targets are pointed at that copy; the system's files stay as they are.
set(MQF9D_JUCE_PATCHES_DIR "${CMAKE_CURRENT_LIST_DIR}/juce-patches")
file(GLOB MQF9D_JUCE_PATCHES "${MQF9D_JUCE_PATCHES_DIR}/*.patch")
list(SORT MQF9D_JUCE_PATCHES)

get_target_property(juce_modules_dir juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)
set(MQF9D_JUCE_MODULES_DIR "${juce_modules_dir}")
set(patched_modules_dir "${CMAKE_BINARY_DIR}/juce-modules")
set(patched_module "${patched_modules_dir}/juce_audio_plugin_client")

file(REMOVE_RECURSE "${patched_module}")
file(COPY "${juce_modules_dir}/juce_audio_plugin_client" DESTINATION "${patched_modules_dir}")

find_program(MQF9D_PATCH_PROGRAM patch REQUIRED)
foreach(patch_file IN LISTS MQF9D_JUCE_PATCHES)
    execute_process(COMMAND "${MQF9D_PATCH_PROGRAM}" --batch --forward --strip=1 --no-backup-if-mismatch
                            --directory "${patched_module}" --input "${patch_file}"
                    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${patch_file} does not apply to ${juce_modules_dir}/juce_audio_plugin_client:\n${output}")
    endif()
endforeach()

# A changed or added patch configures again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${MQF9D_JUCE_PATCHES_DIR}" ${MQF9D_JUCE_PATCHES})

# The format wrappers are built from the copy. A target that builds one also takes the copy's headers
# first (mqf9d_use_patched_juce), so that a header is never included from both places.
set(MQF9D_PATCHED_JUCE_MODULES "${patched_modules_dir}")
foreach(target juce_audio_plugin_client_AU juce_audio_plugin_client_AUv3 juce_audio_plugin_client_AAX
               juce_audio_plugin_client_LV2 juce_audio_plugin_client_Standalone juce_audio_plugin_client_Unity
               juce_audio_plugin_client_VST juce_audio_plugin_client_VST3)
    if(TARGET ${target})
        foreach(property INTERFACE_SOURCES INTERFACE_INCLUDE_DIRECTORIES)
            get_target_property(values ${target} ${property})
            if(values)
                list(TRANSFORM values REPLACE "^${juce_modules_dir}/juce_audio_plugin_client" "${patched_module}")
                set_target_properties(${target} PROPERTIES ${property} "${values}")
            endif()
        endforeach()
    endif()
endforeach()

function(mqf9d_use_patched_juce target)
    target_include_directories(${target} BEFORE PRIVATE "${MQF9D_PATCHED_JUCE_MODULES}")
endfunction()
