# The plug-in's code compiled again, with what only the tests need: JUCE's plug-in hosting, to load the
# built binaries as a host would, and modal loops, to run the message loop for a while. The binaries
# users get are built without them. Every test executable (and the host benchmark) links this library
# and no other JUCE.
add_library(MQF9D_Tested STATIC ${MQF9D_SOURCES})
target_compile_definitions(MQF9D_Tested
    PRIVATE $<TARGET_PROPERTY:MQF9D,COMPILE_DEFINITIONS>
    INTERFACE $<TARGET_PROPERTY:MQF9D,INTERFACE_COMPILE_DEFINITIONS>
    PUBLIC JUCE_PLUGINHOST_VST3=1 JUCE_PLUGINHOST_LV2=1 JUCE_MODAL_LOOPS_PERMITTED=1)
target_include_directories(MQF9D_Tested PUBLIC $<TARGET_PROPERTY:MQF9D,INCLUDE_DIRECTORIES>)
target_link_libraries(MQF9D_Tested
    PRIVATE juce::juce_audio_utils juce::juce_audio_plugin_client_utils $<TARGET_NAME_IF_EXISTS:juce::pkgconfig_JUCE_IMG_LINUX_DEPS>
            $<TARGET_NAME_IF_EXISTS:MQF9D_WindowsImageLibraries>
    PUBLIC MQF9DEngine MQF9D_PluginBinaryData MQF9D_CommonBinaryData juce::juce_recommended_config_flags)
