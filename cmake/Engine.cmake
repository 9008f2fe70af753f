# The real-time engine and the network model: plain C++ with Eigen, no JUCE, so that they build
# and are tested on every processor. The kernels for x86-64's instruction sets build only there.
option(MQF9D_ENGINE_ONLY "Build only the engine, the network model and their tests" OFF)

add_library(MQF9DEngine STATIC
    framework/qlt_dsp.cpp
    product/MQF9DNetwork.cpp
    product/MQF9DDsp.cpp
    product/MQF9DKernels.cpp
    product/MQF9DKernelsPortable.cpp)
target_include_directories(MQF9DEngine PUBLIC framework product)
target_link_libraries(MQF9DEngine PUBLIC Eigen3::Eigen)

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    target_sources(MQF9DEngine PRIVATE
        product/MQF9DKernelsSse2.cpp
        product/MQF9DKernelsAvx2.cpp
        product/MQF9DKernelsAvx512.cpp)
    target_compile_definitions(MQF9DEngine PRIVATE MQF9D_X86_KERNELS=1)
endif()

# Linked into the plug-in binaries, whose own symbols stay inside them too.
set_target_properties(MQF9DEngine PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
