# Fails unless LIBRARY defines exactly the exported functions of the public
# header, and nothing else.
execute_process(COMMAND nm -D --defined-only ${LIBRARY} OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
set(names "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] " "" name "${line}")
  string(REGEX REPLACE "@.*$" "" name "${name}")
  # The version node of the version script is listed as an absolute symbol.
  if(NOT name STREQUAL "VELAZIP_1")
    list(APPEND names "${name}")
  endif()
endforeach()
list(SORT names)
set(expected velazipCompressFolder velazipDecompressFile velazipListArchive velazipSetLogger
  velazipSetMessageReceiver velazipVersion)
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "exported symbols are [${names}], expected [${expected}]")
endif()
message(STATUS "exports: ${names}")
