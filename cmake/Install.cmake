# Installation as Linux audio users and packagers expect it: plug-ins where hosts look for them,
# the application with a desktop entry, the renderer, the manual and the licence.
install(DIRECTORY "$<GENEX_EVAL:$<TARGET_PROPERTY:MQF9D_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>" DESTINATION lib/vst3 USE_SOURCE_PERMISSIONS)
install(DIRECTORY "$<GENEX_EVAL:$<TARGET_PROPERTY:MQF9D_LV2,JUCE_PLUGIN_ARTEFACT_FILE>>" DESTINATION lib/lv2 USE_SOURCE_PERMISSIONS)
install(PROGRAMS "$<TARGET_FILE:MQF9D_Standalone>" DESTINATION bin RENAME mqf-9d)
install(FILES resources/mqf-9d.desktop DESTINATION share/applications)
install(FILES resources/mqf-9d.png DESTINATION share/icons/hicolor/256x256/apps)
install(FILES docs/MQF-9D.pdf LICENSE DESTINATION share/doc/mqf-9d)
install(FILES resources/com.queltaudio.mqf9d.metainfo.xml DESTINATION share/metainfo)

# Debian's package documentation and manual pages, compressed as Debian has them. The renderer's page
# is made from its --help (tools/); the application's, which takes no arguments, is written here.
function(mqf9d_add_compressed target source output)
    add_custom_command(OUTPUT "${output}" COMMAND gzip -9nc "${source}" > "${output}" DEPENDS "${source}" VERBATIM)
    add_custom_target(${target} ALL DEPENDS "${output}")
endfunction()

configure_file(resources/debian/changelog.in "${PROJECT_BINARY_DIR}/changelog" @ONLY)
mqf9d_add_compressed(MQF9D_Changelog "${PROJECT_BINARY_DIR}/changelog" "${PROJECT_BINARY_DIR}/changelog.gz")
install(FILES resources/debian/copyright "${PROJECT_BINARY_DIR}/changelog.gz" DESTINATION share/doc/mqf-9d)

configure_file(resources/mqf-9d.1.in "${PROJECT_BINARY_DIR}/mqf-9d.1" @ONLY)
mqf9d_add_compressed(MQF9D_ApplicationManualPage "${PROJECT_BINARY_DIR}/mqf-9d.1" "${PROJECT_BINARY_DIR}/mqf-9d.1.gz")
install(FILES "${PROJECT_BINARY_DIR}/mqf-9d.1.gz" DESTINATION share/man/man1)

set(CPACK_PACKAGE_NAME "mqf-9d")
set(CPACK_PACKAGE_VENDOR "${MQF9D_COMPANY_NAME}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Passive program filter plug-in (VST3, LV2) and application")
set(CPACK_PACKAGE_DESCRIPTION "MQF-9D models a passive program filter: a stepped third-order low cut\nand a stepped third-order high cut between a 500 or 600 ohm source and\nload, designed from the analogue network, run oversampled, click-free on\nevery change.")
set(CPACK_PACKAGE_HOMEPAGE_URL "${MQF9D_HOME_PAGE}")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_PACKAGE_FILE_NAME "mqf-9d-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${MQF9D_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION "sound")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# JUCE opens the X11 libraries when it shows a window, and JACK for the application's audio.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libx11-6, libxext6, libxinerama1, libxrandr2, libxcursor1, libxrender1")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libjack-jackd2-0 | libjack0")
# CPACK_STRIP_FILES strips only what install(TARGETS) installs; the bundles are directories.
set(CPACK_MQF9D_STRIP "${CMAKE_STRIP}")
set(CPACK_PRE_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/StripPackage.cmake")
include(CPack)
