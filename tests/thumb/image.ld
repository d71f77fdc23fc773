/* The thumb engine's test images: code in flash, data in RAM, no start-up.
   The symbols the engine asks of every image: the DMA controller's control
   table opens the RAM, the stack's 1024 bytes close it. Code in .ramcode is
   loaded into RAM, for an image that puts nothing in the flash. */
MEMORY
{
  FLASH (rx)  : ORIGIN = 0x08000000, LENGTH = 128K
  RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 16K
}
ENTRY(reset)
SECTIONS
{
  .text : { KEEP(*(.vectors)) *(.text*) *(.rodata*) } > FLASH
  .dma_table (NOLOAD) : ALIGN(1024) { DMA_ControlTable = .; . = . + 1024; } > RAM
  .ramcode : { KEEP(*(.ramcode*)) } > RAM
  .bss (NOLOAD) : { *(.bss*) } > RAM
}
_estack = ORIGIN(RAM) + LENGTH(RAM);
_sstack = _estack - 1024;
