# The Windows installer, made with NSIS from the built plug-ins and application (resources/windows).
find_program(MAKENSIS makensis REQUIRED)

set(MQF9D_INSTALLER "${PROJECT_BINARY_DIR}/MQF-9D-${PROJECT_VERSION}-windows-x64-setup.exe")
set(script "${PROJECT_SOURCE_DIR}/resources/windows/installer.nsi")
set(vst3 "$<GENEX_EVAL:$<TARGET_PROPERTY:MQF9D_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>")
set(lv2 "$<GENEX_EVAL:$<TARGET_PROPERTY:MQF9D_LV2,JUCE_PLUGIN_ARTEFACT_FILE>>")

add_custom_command(OUTPUT "${MQF9D_INSTALLER}"
    COMMAND "${MAKENSIS}" -V2 -NOCD
            "-DPRODUCT=${MQF9D_PRODUCT_NAME}" "-DCOMPANY=${MQF9D_COMPANY_NAME}" "-DVERSION=${PROJECT_VERSION}"
            "-DHOME_PAGE=${MQF9D_HOME_PAGE}" "-DOUTFILE=${MQF9D_INSTALLER}" "-DVST3=${vst3}" "-DLV2=${lv2}"
            "-DAPPLICATION=$<TARGET_FILE:MQF9D_Standalone>" "-DMANUAL=${MQF9D_MANUAL}"
            "-DLICENSE=${PROJECT_SOURCE_DIR}/LICENSE" "${script}"
    DEPENDS "${script}" MQF9D_VST3 MQF9D_LV2 MQF9D_Standalone
            "$<TARGET_FILE:MQF9D_VST3>" "$<TARGET_FILE:MQF9D_LV2>" "$<TARGET_FILE:MQF9D_Standalone>"
    VERBATIM)
add_custom_target(MQF9D_Installer ALL DEPENDS "${MQF9D_INSTALLER}")
