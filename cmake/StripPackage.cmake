# Strips every ELF file in the tree CPack packs, as Debian's packaging tools do (the build keeps its
# symbols for debugging). CPack runs this with CPACK_TEMPORARY_INSTALL_DIRECTORY set.
file(GLOB_RECURSE files LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")

foreach(file IN LISTS files)
    file(READ "${file}" magic LIMIT 4 HEX)
    if(magic STREQUAL "7f454c46" AND NOT IS_SYMLINK "${file}")
        execute_process(COMMAND "${CPACK_MQF9D_STRIP}" --strip-unneeded --remove-section=.comment --remove-section=.note "${file}"
                        RESULT_VARIABLE result)
        if(NOT result EQUAL 0)
            message(FATAL_ERROR "cannot strip ${file}")
        endif()
    endif()
endforeach()
