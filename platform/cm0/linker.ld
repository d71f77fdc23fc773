/* Cortex-M0 image: 128 KiB flash, 16 KiB RAM. The DMA controller's control
   table opens the RAM (it must be aligned to its 1024 bytes); the 1024-byte
   stack sits right after the static data; the vector table's initial stack
   pointer is its top. */
MEMORY
{
  FLASH (rx)  : ORIGIN = 0x08000000, LENGTH = 128K
  RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 16K
}

STACK_SIZE = 1024;
ENTRY(Reset_Handler)

SECTIONS
{
  .isr_vector : { KEEP(*(.isr_vector)) } > FLASH

  .text :
  {
    *(.text*)
    *(.rodata*)
    KEEP(*(.vboard_source_id))  /* the firmware sources' identity, which nothing calls for */
    . = ALIGN(4);
  } > FLASH

  .ARM.exidx : { *(.ARM.exidx* .gnu.linkonce.armexidx.*) } > FLASH

  .dma_table (NOLOAD) : ALIGN(1024)
  {
    KEEP(*(.dma_table))
  } > RAM

  _sidata = LOADADDR(.data);
  .data :
  {
    . = ALIGN(4);
    _sdata = .;
    *(.data*)
    . = ALIGN(4);
    _edata = .;
  } > RAM AT > FLASH

  .bss (NOLOAD) :
  {
    . = ALIGN(4);
    _sbss = .;
    *(.bss*)
    *(COMMON)
    . = ALIGN(4);
    _ebss = .;
  } > RAM

  .stack (NOLOAD) : ALIGN(8)
  {
    _sstack = .;
    . = . + STACK_SIZE;
    _estack = .;
  } > RAM

  .init_array : { KEEP(*(.preinit_array*)) KEEP(*(.init_array*)) } > FLASH
  ASSERT(SIZEOF(.init_array) == 0, "the firmware must have no static constructors")
}
