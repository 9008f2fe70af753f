# The real-time engine and the network model: plain C++ with Eigen and xsimd, no JUCE, so that they
# build and are tested on every processor.
option(MQF9D_ENGINE_ONLY "Build only the engine, the network model and their tests" OFF)

add_library(MQF9DEngine STATIC
    framework/qlt_dsp.cpp
    product/MQF9DNetwork.cpp
    product/MQF9DDsp.cpp
    product/MQF9DKernels.cpp
    product/MQF9DKernelsPortable.cpp)
target_include_directories(MQF9DEngine PUBLIC framework product)
target_link_libraries(MQF9DEngine PUBLIC Eigen3::Eigen)

# Linked into the plug-in binaries, whose own symbols stay inside them too.
set_target_properties(MQF9DEngine PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)

# xsimd is headers only, the same for every processor: Debian's copy serves the cross builds too,
# through a folder of the build that holds only it (the rest of /usr/include is this machine's).
find_path(MQF9D_XSIMD_DIR xsimd/xsimd.hpp NO_CMAKE_FIND_ROOT_PATH REQUIRED)
file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/xsimd/include")
file(CREATE_LINK "${MQF9D_XSIMD_DIR}/xsimd" "${CMAKE_BINARY_DIR}/xsimd/include/xsimd" SYMBOLIC)

# The vector kernel is one template, instantiated for each instruction set the engine chooses among
# at run time (MQF9DKernels.cpp) in a file of its own, with that set's flags on that object only.
target_include_directories(MQF9DEngine SYSTEM PRIVATE "${CMAKE_BINARY_DIR}/xsimd/include")

function(mqf9d_add_vector_kernel name)
    add_library(MQF9DKernel_${name} OBJECT product/MQF9DKernels${name}.cpp)
    target_compile_options(MQF9DKernel_${name} PRIVATE ${ARGN})
    target_include_directories(MQF9DKernel_${name} PRIVATE product)
    target_include_directories(MQF9DKernel_${name} SYSTEM PRIVATE "${CMAKE_BINARY_DIR}/xsimd/include")
    set_target_properties(MQF9DKernel_${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    target_sources(MQF9DEngine PRIVATE $<TARGET_OBJECTS:MQF9DKernel_${name}>)
endfunction()

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    # GCC for x86 orders no instructions before register allocation, and would write out each of a
    # block's independent sums whole, one after another, so that they no longer overlap: SSE2, with
    # eight sums a block, ran 1.4 times slower so.
    set(overlapping $<$<CXX_COMPILER_ID:GNU>:-fno-tree-ter>)
    mqf9d_add_vector_kernel(Sse2 -msse2 ${overlapping})
    mqf9d_add_vector_kernel(Avx2 -mavx2 -mfma ${overlapping})
    mqf9d_add_vector_kernel(Avx512 -mavx512f -mavx2 -mfma ${overlapping})
    target_compile_definitions(MQF9DEngine PRIVATE MQF9D_X86_KERNELS=1)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    mqf9d_add_vector_kernel(Neon)
    target_compile_definitions(MQF9DEngine PRIVATE MQF9D_NEON_KERNEL=1)
endif()
