# Fails when a firmware library has static constructors: its static data must be
# exactly what the loader mapped, so that a reset can restore it. With the
# sanitizers on, only the sanitizers' own module constructors are accepted.
# Usage: cmake -DLIB=path -DSANITIZED=ON|OFF -P check_no_ctors.cmake
execute_process(COMMAND nm ${LIB} OUTPUT_VARIABLE syms RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(REGEX MATCHALL "_GLOBAL__sub_I_[A-Za-z0-9_.]*" ctors "${syms}")
foreach(c IN LISTS ctors)
  if(NOT c MATCHES "^_GLOBAL__sub_I_00099_")
    message(FATAL_ERROR "${LIB}: static constructor ${c}; firmware data must be constant-initialised")
  endif()
endforeach()
if(NOT SANITIZED)
  execute_process(COMMAND readelf -W -S ${LIB} OUTPUT_VARIABLE sections)
  string(REGEX MATCH "\\.init_array[ ]+[A-Z_]+[ ]+[0-9a-f]+[ ]+[0-9a-f]+[ ]+([0-9a-f]+)" m "${sections}")
  if(m AND NOT CMAKE_MATCH_1 MATCHES "^0+$")
    message(FATAL_ERROR "${LIB}: .init_array is not empty")
  endif()
endif()
