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

# Link-time optimisation of the simulator in the programs that run boards for
# their speed (vboard, vboard_bench, thumb_measure); the tests link the same
# objects without it, and the firmware library is never optimised across its
# files (its virtual timing follows its basic blocks). Off by default: it
# makes the programs about 3-4% faster and a rebuild after a change to the
# simulator several times slower (tools/bench and docs/testing.md give the figures).
option(VBOARD_LTO "Link vboard and the benchmarks with link-time optimisation of the simulator" OFF)
if(VBOARD_LTO)
  include(CheckIPOSupported)
  check_ipo_supported()
endif()
# A program that runs boards, optimised across the simulator with VBOARD_LTO.
function(optimise_program target)
  if(VBOARD_LTO)
    set_target_properties(${target} PROPERTIES INTERPROCEDURAL_OPTIMIZATION ON)
  endif()
endfunction()
# A library of the simulator those programs link: with VBOARD_LTO its objects
# hold both machine code, for the tests, and the optimiser's intermediate
# form, for the programs.
function(optimisable_library target)
  if(VBOARD_LTO)
    set_target_properties(${target} PROPERTIES INTERPROCEDURAL_OPTIMIZATION ON)
    target_compile_options(${target} PRIVATE -ffat-lto-objects)
  endif()
endfunction()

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

find_package(Boost 1.74 REQUIRED COMPONENTS context)
find_package(GTest REQUIRED)
find_package(PNG REQUIRED)
find_package(yaml-cpp REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(Threads REQUIRED)
# The thumb engine: Unicorn runs the Cortex-M0 image, Capstone decodes it.
find_package(PkgConfig REQUIRED)
pkg_check_modules(UNICORN REQUIRED IMPORTED_TARGET unicorn)
pkg_check_modules(CAPSTONE REQUIRED IMPORTED_TARGET capstone)
# Coverage: the firmware's line tables and functions are read with elfutils'
# libdw (and its ELF files with libelf).
pkg_check_modules(LIBDW REQUIRED IMPORTED_TARGET libdw libelf)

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

file(GLOB SIM_SOURCES CONFIGURE_DEPENDS
  sim/core/*.cpp sim/mcu/*.cpp sim/parts/*.cpp sim/board/*.cpp sim/thumb/*.cpp)
add_library(vboard_sim OBJECT ${SIM_SOURCES})
target_include_directories(vboard_sim PUBLIC
  sim/core sim/mcu sim/parts sim/board sim/thumb sim/gdb platform/include)
target_compile_options(vboard_sim PRIVATE ${PROJECT_WARNINGS})
target_link_libraries(vboard_sim PUBLIC Boost::context PNG::PNG PkgConfig::UNICORN PkgConfig::CAPSTONE PkgConfig::LIBDW)
optimisable_library(vboard_sim)

# Links a program with the simulator and a firmware library, exporting only the
# platform symbols to it.
function(link_firmware target fwlib)
  target_link_libraries(${target} PRIVATE vboard_sim ${fwlib})
  # The program reaches the firmware only through the loader, so keep it needed.
  target_link_options(${target} PRIVATE -Wl,--no-as-needed -Wl,--dynamic-list=${DYNLIST})
  add_dependencies(${target} platform_dynlist)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${DYNLIST})
endfunction()

add_library(vboard_cli OBJECT sim/app/cli.cpp)
target_include_directories(vboard_cli PUBLIC sim/app sim/core)
target_compile_options(vboard_cli PRIVATE ${PROJECT_WARNINGS})
optimisable_library(vboard_cli)

# vboard serve's HTTP and WebSocket are Boost.Beast's (header-only, in Debian's
# Boost, both protocols in one library); its messages are JSON, read and written
# with nlohmann-json.
add_executable(vboard sim/app/main.cpp sim/app/scenario.cpp sim/app/uart_host.cpp sim/app/run_setup.cpp
               sim/app/terminal_view.cpp sim/app/serve.cpp sim/app/page_session.cpp sim/app/page_messages.cpp sim/app/recorder.cpp
               sim/app/gdb_link.cpp)
target_compile_definitions(vboard PRIVATE VBOARD_VERSION="${PROJECT_VERSION}"
  VBOARD_CM0_IMAGE="${CMAKE_SOURCE_DIR}/build/cm0/bin/demoboard.elf")
target_compile_options(vboard PRIVATE ${PROJECT_WARNINGS})
target_link_libraries(vboard PRIVATE vboard_cli vboard_gdb yaml-cpp Boost::headers nlohmann_json::nlohmann_json
                      Threads::Threads)
link_firmware(vboard firmware)
optimise_program(vboard)
set_target_properties(vboard PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# The gdb server (remote serial protocol) for an engine that runs the
# Cortex-M0 image: its packets, its session and its socket.
add_library(vboard_gdb STATIC sim/gdb/rsp_packet.cpp sim/gdb/rsp_session.cpp sim/gdb/rsp_server.cpp)
target_include_directories(vboard_gdb PUBLIC sim/gdb)
target_compile_options(vboard_gdb PRIVATE ${PROJECT_WARNINGS})
optimisable_library(vboard_gdb)
target_link_libraries(vboard_gdb PUBLIC Threads::Threads)

enable_testing()
add_subdirectory(tests)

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
