# The simulator: one static library per folder of sim/, each linked to the
# folders below it whose headers it includes, and to nothing above it:
#
#   core, gdb   nothing of the simulator (core sees the platform's headers)
#   mcu         core
#   parts       mcu, core
#   thumb       mcu, core, gdb
#   board       parts, thumb, mcu, core
#   app         everything (the vboard program, cmake/host.cmake)
#
# The test sim_layers (tests/layers/check_layers.py) is given this order and
# fails on an include that goes up it. The host build includes this file; the
# fuzz build (tests/fuzz) includes it too, with its sanitizers on and
# SIM_WARNINGS set to its warnings.

if(NOT DEFINED SIM_WARNINGS)
  set(SIM_WARNINGS ${PROJECT_WARNINGS})
endif()

find_package(Boost 1.74 REQUIRED COMPONENTS context)
find_package(PNG REQUIRED)
find_package(Threads REQUIRED)
# The thumb engine: Unicorn runs the Cortex-M0 image, Capstone decodes it.
find_package(PkgConfig REQUIRED)
pkg_check_modules(UNICORN REQUIRED IMPORTED_TARGET unicorn)
pkg_check_modules(CAPSTONE REQUIRED IMPORTED_TARGET capstone)
# Coverage: the firmware's line tables and functions are read with elfutils'
# libdw (and its ELF files with libelf).
pkg_check_modules(LIBDW REQUIRED IMPORTED_TARGET libdw libelf)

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

# sim_layer(FOLDER [ON LAYER...] [LIBS TARGET...]): the library vboard_FOLDER
# of every source in sim/FOLDER, on the layers named after ON and the outside
# libraries after LIBS. Headers are named from sim/ ("core/cpu.h").
function(sim_layer folder)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "ON;LIBS")
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/sim/${folder}/*.cpp)
  add_library(vboard_${folder} STATIC ${sources})
  target_include_directories(vboard_${folder} PUBLIC ${CMAKE_SOURCE_DIR}/sim)
  target_compile_options(vboard_${folder} PRIVATE ${SIM_WARNINGS})
  list(TRANSFORM arg_ON PREPEND vboard_ OUTPUT_VARIABLE below)
  target_link_libraries(vboard_${folder} PUBLIC ${below} ${arg_LIBS})
  optimisable_library(vboard_${folder})
  # FOLDER=LAYER,LAYER for the layering test.
  list(JOIN arg_ON "," on)
  set_property(GLOBAL APPEND PROPERTY VBOARD_SIM_LAYERS "${folder}=${on}")
endfunction()

sim_layer(core LIBS Boost::context)
target_include_directories(vboard_core PUBLIC ${CMAKE_SOURCE_DIR}/platform/include)
sim_layer(gdb LIBS Threads::Threads)
sim_layer(mcu ON core)
sim_layer(parts ON mcu core)
sim_layer(thumb ON mcu core gdb LIBS PkgConfig::UNICORN PkgConfig::CAPSTONE)
sim_layer(board ON parts thumb mcu core LIBS PNG::PNG PkgConfig::LIBDW)

# The layers a program that runs a firmware library links whole: the firmware
# reaches them only through the loader (the platform operations, the timing
# hook), so no object of theirs may be left out for want of a caller in the
# program itself.
set(SIM_BOARD_LAYERS core mcu parts thumb board)
