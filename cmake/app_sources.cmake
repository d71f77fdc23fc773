# The vboard program's front-ends, a folder each under sim/app: the sources of
# each folder, for its library (cmake/host.cmake) and for the fuzz targets
# that compile them their own way (tests/fuzz). cli/main.cpp is the program
# itself, not part of its folder's library.
foreach(front_end cli scenario serve terminal)
  file(GLOB VBOARD_APP_${front_end}_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/sim/app/${front_end}/*.cpp)
endforeach()
list(REMOVE_ITEM VBOARD_APP_cli_SOURCES ${CMAKE_SOURCE_DIR}/sim/app/cli/main.cpp)
