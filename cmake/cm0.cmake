# The Cortex-M0 image: firmware, start-up code, the supervisor-call port and the
# linker script, with newlib-nano and no heap. With debug information, for gdb
# (it stays out of the loaded image).
set(CM0_DIR ${CMAKE_SOURCE_DIR}/platform/cm0)
add_executable(demoboard.elf ${FIRMWARE_SOURCES} ${CM0_DIR}/startup.cpp ${CM0_DIR}/port_stubs.cpp)
set_target_properties(demoboard.elf PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
add_firmware_source_id(demoboard.elf)
target_include_directories(demoboard.elf PRIVATE ${FIRMWARE_INCLUDES})
target_compile_options(demoboard.elf PRIVATE ${PROJECT_WARNINGS} ${FIRMWARE_FLAGS}
  -Os -g -ffunction-sections -fdata-sections -fstack-usage -fno-unwind-tables -fno-asynchronous-unwind-tables)
target_link_options(demoboard.elf PRIVATE
  -T${CM0_DIR}/linker.ld -nostartfiles --specs=nano.specs --specs=nosys.specs
  -Wl,--gc-sections -Wl,-Map=${CMAKE_BINARY_DIR}/bin/demoboard.map -Wl,--no-warn-rwx-segments)
set_target_properties(demoboard.elf PROPERTIES LINK_DEPENDS ${CM0_DIR}/linker.ld)
add_custom_command(TARGET demoboard.elf POST_BUILD
  COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:demoboard.elf> ${CMAKE_BINARY_DIR}/bin/demoboard.bin
  COMMAND ${CMAKE_OBJCOPY} -O ihex $<TARGET_FILE:demoboard.elf> ${CMAKE_BINARY_DIR}/bin/demoboard.hex
  COMMENT "demoboard.bin and demoboard.hex")
