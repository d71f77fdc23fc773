# A model's register table and the firmware's register record cannot drift
# apart and still build: the SSP model compiles as it is, and fails to compile
# once one entry moves, either in the model's table (CR1 one word further on)
# or in the firmware's record (CR0 and CR1 swapped).
#   cmake -DCXX=... -DSTD=20 -DINCLUDES="a|b" -DDEFINES="X|Y=1" -DSOURCE_DIR=... -DWORK=... -P register_drift.cmake
string(REPLACE "|" ";" includes "${INCLUDES}")
string(REPLACE "|" ";" defines "${DEFINES}")
set(flags -std=c++${STD} -fsyntax-only)
foreach(d IN LISTS defines)
  list(APPEND flags -D${d})
endforeach()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/table ${WORK}/record)

# Compiles source with the include folders first_includes before the build's
# own; the result and the compiler's messages go to the named variables.
function(compile source first_includes result_var output_var)
  set(args ${flags})
  foreach(dir IN LISTS first_includes includes)
    list(APPEND args -I${dir})
  endforeach()
  execute_process(COMMAND ${CXX} ${args} ${source} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(${result_var} ${result} PARENT_SCOPE)
  set(${output_var} "${out}" PARENT_SCOPE)
endfunction()

function(expect_refused what source first_includes)
  compile(${source} "${first_includes}" result out)
  if(result EQUAL 0)
    message(FATAL_ERROR "${what}: the SSP model still compiles")
  endif()
  if(NOT out MATCHES "register_offset_differs_from_the_firmware_record")
    message(FATAL_ERROR "${what}: the build failed, but not on the register check:\n${out}")
  endif()
  message(STATUS "${what}: refused at compile time")
endfunction()

set(model ${SOURCE_DIR}/sim/mcu/ssp.cpp)
compile(${model} "" result out)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the SSP model as it is does not compile here:\n${out}")
endif()

# The model's table with CR1 one word further on.
file(READ ${model} text)
string(REPLACE "SIM_AT(SSP_Regs, CR1, 0x04)" "SIM_AT(SSP_Regs, CR1, 0x08)" moved "${text}")
if(moved STREQUAL text)
  message(FATAL_ERROR "the SSP model's table has no entry SIM_AT(SSP_Regs, CR1, 0x04) to move")
endif()
file(WRITE ${WORK}/table/ssp.cpp "${moved}")
expect_refused("CR1 moved in the model's table" ${WORK}/table/ssp.cpp "${SOURCE_DIR}/sim/mcu")

# The firmware's record with CR0 and CR1 swapped, in a copy of the platform
# headers found before the build's own.
file(COPY ${SOURCE_DIR}/platform/include/ DESTINATION ${WORK}/record)
file(READ ${WORK}/record/mcu_ssp.h text)
string(REGEX REPLACE "(  IoReg CR0;[^\n]*)\n(  IoReg CR1;[^\n]*)" "\\2\n\\1" moved "${text}")
if(moved STREQUAL text)
  message(FATAL_ERROR "the SSP record has no CR0 and CR1 to swap")
endif()
file(WRITE ${WORK}/record/mcu_ssp.h "${moved}")
expect_refused("CR0 and CR1 swapped in the firmware's record" ${model} "${WORK}/record")
