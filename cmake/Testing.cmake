# kavrel_test(<name> SOURCES <files...> LIBS <targets...>)
# One GoogleTest executable whose cases CTest discovers one by one.
if(KAVREL_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

function(kavrel_test name)
  if(NOT KAVREL_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  # Tests that run programs find them through these variables.
  target_compile_definitions(${name} PRIVATE
    KAVREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    KAVREL_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 300)
endfunction()

# kavrel_benchmark(<name> SOURCES <files...> LIBS <targets...>)
function(kavrel_benchmark name)
  if(NOT KAVREL_BENCHMARKS)
    return()
  endif()
  find_package(benchmark REQUIRED)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
  target_compile_definitions(${name} PRIVATE
    KAVREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    KAVREL_BINARY_DIR="${PROJECT_BINARY_DIR}")
endfunction()

# kavrel_link_peers(<target>): links SpeexDSP's preprocessor and WebRTC's audio processing when
# installed (libspeexdsp-dev, libwebrtc-audio-processing-dev), defining KAVREL_HAVE_SPEEXDSP and
# KAVREL_HAVE_WEBRTC_NS; benchmarks measure them beside our own front end.
function(kavrel_link_peers target)
  if(NOT TARGET ${target})
    return()
  endif()
  find_package(PkgConfig)
  if(PKG_CONFIG_FOUND AND NOT TARGET PkgConfig::SPEEXDSP)
    pkg_check_modules(SPEEXDSP IMPORTED_TARGET GLOBAL speexdsp)
  endif()
  if(PKG_CONFIG_FOUND AND NOT TARGET PkgConfig::WEBRTC_APM)
    pkg_check_modules(WEBRTC_APM IMPORTED_TARGET GLOBAL webrtc-audio-processing)
  endif()
  if(TARGET PkgConfig::SPEEXDSP)
    target_link_libraries(${target} PRIVATE PkgConfig::SPEEXDSP)
    target_compile_definitions(${target} PRIVATE KAVREL_HAVE_SPEEXDSP)
  endif()
  if(TARGET PkgConfig::WEBRTC_APM)
    target_link_libraries(${target} PRIVATE PkgConfig::WEBRTC_APM)
    target_compile_definitions(${target} PRIVATE KAVREL_HAVE_WEBRTC_NS)
  endif()
endfunction()
