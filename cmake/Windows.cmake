# What a Windows build needs beyond Debian's JUCE: the libjpeg and libpng it leaves out, built once
# per build folder, and MinGW's zlib.
set(MQF9D_IMAGE_LIBRARIES "${CMAKE_BINARY_DIR}/mingw-image-libraries")
execute_process(COMMAND bash "${CMAKE_CURRENT_LIST_DIR}/mingw-image-libraries.sh" "${MQF9D_IMAGE_LIBRARIES}"
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "Building libjpeg and libpng for Windows failed")
endif()

# A change of the script builds them again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/mingw-image-libraries.sh")

add_library(MQF9D_WindowsImageLibraries INTERFACE)
target_include_directories(MQF9D_WindowsImageLibraries INTERFACE "${MQF9D_IMAGE_LIBRARIES}/include")
target_link_libraries(MQF9D_WindowsImageLibraries INTERFACE
    "${MQF9D_IMAGE_LIBRARIES}/lib/libpng.a" "${MQF9D_IMAGE_LIBRARIES}/lib/libjpeg.a" z)
