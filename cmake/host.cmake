# The virtual board: the firmware as an instrumented shared library, the
# simulator that runs it, the vboard program and the tests.
option(VBOARD_SANITIZE "Build everything with AddressSanitizer and UBSan" OFF)
# How many times slower the board runs in this build: tests that wait for it
# in wall time (VBOARD_SLOWNESS in their environment) wait that much longer.
set(VBOARD_SLOWNESS 1)
if(VBOARD_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  set(VBOARD_SLOWNESS 15)
endif()

# Whether the native engine is charged the Cortex-M0 image's cycles (the
# table made at the end of this file): with the image built, and not under the
# sanitizer, whose firmware library is another build (calibrating it would take
# many minutes); tests of the chip's exact timing need it.
set(VBOARD_CM0_IMAGE ${CMAKE_SOURCE_DIR}/build/cm0/bin/demoboard.elf)
if(EXISTS ${VBOARD_CM0_IMAGE} AND NOT VBOARD_SANITIZE)
  set(VBOARD_CALIBRATED ON)
else()
  set(VBOARD_CALIBRATED OFF)
endif()

# The simulator's libraries, a layer each (core, mcu, parts, thumb, gdb, board).
include(cmake/sim.cmake)
# GoogleTest is the tests' alone: make run installs only what running needs,
# and without it the tests are left out (make test installs it).
find_package(GTest)
find_package(yaml-cpp REQUIRED)
find_package(nlohmann_json 3 REQUIRED)

# Exported-symbol list of every program that runs a firmware library.
set(DYNLIST ${CMAKE_BINARY_DIR}/platform.dynlist)
add_custom_command(OUTPUT ${DYNLIST}
  COMMAND ${CMAKE_CXX_COMPILER} -E -P -x c -I${CMAKE_SOURCE_DIR}/platform/include
          ${CMAKE_SOURCE_DIR}/platform/host/dynamic_list.in -o ${DYNLIST}
  DEPENDS ${CMAKE_SOURCE_DIR}/platform/host/dynamic_list.in
          ${CMAKE_SOURCE_DIR}/platform/include/platform_ops.def
          ${CMAKE_SOURCE_DIR}/platform/include/host_entries.def
  COMMENT "Exported platform symbols")
add_custom_target(platform_dynlist DEPENDS ${DYNLIST})

# A firmware library: every basic block calls the virtual board's timing hook;
# its own references bind inside it; no start files and no constructors. It is
# always optimised the same way: the firmware's virtual timing follows its basic
# blocks, so it must not change with the build type (the sanitizer build is a
# debug build).
function(add_firmware_library name)
  add_library(${name} SHARED ${ARGN})
  target_include_directories(${name} PRIVATE ${FIRMWARE_INCLUDES})
  target_compile_options(${name} PRIVATE ${PROJECT_WARNINGS} ${FIRMWARE_FLAGS} -O2 -fsanitize-coverage=trace-pc -fno-plt -fno-optimize-sibling-calls)
  target_link_options(${name} PRIVATE -nostartfiles -Wl,-Bsymbolic -Wl,-z,now -Wl,-z,relro)
  set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DLIB=$<TARGET_FILE:${name}> -DSANITIZED=${VBOARD_SANITIZE}
            -P ${CMAKE_SOURCE_DIR}/cmake/check_no_ctors.cmake
    COMMENT "Checking ${name} for static constructors")
endfunction()

add_firmware_library(firmware ${FIRMWARE_SOURCES} platform/host/startup.cpp)
add_firmware_source_id(firmware)

# Links a program with the simulator and a firmware library, exporting only the
# platform symbols to it. Every layer under the board is linked whole
# (SIM_BOARD_LAYERS); the program itself must not name one of them too, or
# it is linked twice.
function(link_firmware target fwlib)
  target_link_libraries(${target} PRIVATE vboard_board ${fwlib})
  foreach(layer IN LISTS SIM_BOARD_LAYERS)
    set_property(TARGET ${target} PROPERTY LINK_LIBRARY_OVERRIDE_vboard_${layer} WHOLE_ARCHIVE)
  endforeach()
  # The program reaches the firmware only through the loader, so keep it needed.
  target_link_options(${target} PRIVATE -Wl,--no-as-needed -Wl,--dynamic-list=${DYNLIST})
  add_dependencies(${target} platform_dynlist)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${DYNLIST})
endfunction()

# The vboard program's front-ends, a library each, compiled once against the
# simulator's headers and linked along their layers: terminal (the screen, the
# live view, key input, pacing and signals), scenario (the scenario files and
# their runner), serve (the web server, the page session, the recorder) and
# cli (the command line and vboard run). Whatever links one links the
# simulator and a firmware with link_firmware. vboard serve's HTTP and
# WebSocket are Boost.Beast's (header-only, in Debian's Boost, both protocols
# in one library); its messages are JSON, read and written with nlohmann-json.
include(cmake/app_sources.cmake)
function(add_app_library name)
  add_library(vboard_${name} STATIC ${VBOARD_APP_${name}_SOURCES})
  # The simulator's headers without its libraries, which link_firmware links.
  target_include_directories(vboard_${name} PUBLIC ${CMAKE_SOURCE_DIR}/sim ${CMAKE_SOURCE_DIR}/platform/include
                             $<TARGET_PROPERTY:PkgConfig::UNICORN,INTERFACE_INCLUDE_DIRECTORIES>
                             $<TARGET_PROPERTY:PkgConfig::CAPSTONE,INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_options(vboard_${name} PRIVATE ${PROJECT_WARNINGS})
  target_link_libraries(vboard_${name} PUBLIC ${ARGN})
  optimisable_library(vboard_${name})
endfunction()
add_app_library(terminal)
add_app_library(scenario yaml-cpp)
add_app_library(serve vboard_terminal vboard_scenario Boost::headers nlohmann_json::nlohmann_json Threads::Threads)
add_app_library(cli vboard_serve vboard_scenario vboard_terminal vboard_gdb)
target_compile_definitions(vboard_cli PRIVATE VBOARD_CM0_IMAGE="${VBOARD_CM0_IMAGE}")

add_executable(vboard sim/app/cli/main.cpp)
target_compile_definitions(vboard PRIVATE VBOARD_VERSION="${PROJECT_VERSION}")
target_compile_options(vboard PRIVATE ${PROJECT_WARNINGS})
target_link_libraries(vboard PRIVATE vboard_cli)
link_firmware(vboard firmware)
optimise_program(vboard)
set_target_properties(vboard PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

if(GTest_FOUND)
  enable_testing()
  # The tests' own temporary files (gtest's TempDir: the test presets set
  # TEST_TMPDIR here), apart from another build tree's tests running at once.
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/test-tmp)
  add_subdirectory(tests)
else()
  message(STATUS "GoogleTest not found: the tests are left out (make test installs it)")
endif()

add_executable(vboard_bench tests/bench/bench_main_loop.cpp)
target_compile_options(vboard_bench PRIVATE ${PROJECT_WARNINGS} -fPIC)
target_include_directories(vboard_bench PRIVATE ${FIRMWARE_INCLUDES})
link_firmware(vboard_bench firmware)
optimise_program(vboard_bench)
set_target_properties(vboard_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# The Cortex-M0 image's measurements on the thumb engine (tools/budget, tools/bench).
add_executable(thumb_measure tests/bench/thumb_measure.cpp)
target_compile_options(thumb_measure PRIVATE ${PROJECT_WARNINGS})
link_firmware(thumb_measure firmware)
optimise_program(thumb_measure)
set_target_properties(thumb_measure PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# The native engine's cycles per block, made from the Cortex-M0 image's when
# the cm0 build has made it (make builds it first): the tour of every screen
# run on both engines (profile_tour), matched line by line (tools/calibrate),
# and written beside the firmware library with its build identity. Without
# the image, or under the sanitizer (whose library is another build), the
# native engine keeps its estimate per block.
add_executable(profile_tour tests/bench/profile_tour.cpp)
target_compile_options(profile_tour PRIVATE ${PROJECT_WARNINGS})
link_firmware(profile_tour firmware)
set_target_properties(profile_tour PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
if(VBOARD_CALIBRATED)
  set(BLOCK_CYCLES ${CMAKE_BINARY_DIR}/lib/libfirmware.so.cycles)
  add_custom_command(OUTPUT ${BLOCK_CYCLES}
    COMMAND ${CMAKE_SOURCE_DIR}/tools/calibrate --library $<TARGET_FILE:firmware> --image ${VBOARD_CM0_IMAGE}
            --profiler $<TARGET_FILE:profile_tour> --work ${CMAKE_BINARY_DIR}/calibration --out ${BLOCK_CYCLES}
    DEPENDS firmware profile_tour ${VBOARD_CM0_IMAGE} ${CMAKE_SOURCE_DIR}/tools/calibrate
    COMMENT "Calibrating the native engine's cycles per block on the Cortex-M0 image (a tour on both engines)")
  add_custom_target(block_cycles ALL DEPENDS ${BLOCK_CYCLES})
endif()
# How far the native engine's virtual time agrees with the Cortex-M0 image's
# cycles, measurement by measurement (tools/bench --fidelity, ctest fidelity).
add_executable(fidelity tests/bench/fidelity.cpp)
target_compile_options(fidelity PRIVATE ${PROJECT_WARNINGS})
link_firmware(fidelity firmware)
set_target_properties(fidelity PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# The firmware's coverage by the tour on each engine (LCOV tracefiles and
# their totals), and what noting it costs in wall time.
add_executable(coverage_tour tests/bench/coverage_tour.cpp)
target_compile_options(coverage_tour PRIVATE ${PROJECT_WARNINGS})
link_firmware(coverage_tour firmware)
optimise_program(coverage_tour)
set_target_properties(coverage_tour PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
