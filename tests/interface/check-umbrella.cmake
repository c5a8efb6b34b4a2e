# Fails when a public header is missing from the umbrella header wbemuldari.h,
# which a host includes to get the whole interface.
file(GLOB _headers ${INCLUDE_DIR}/*.h)
file(READ ${INCLUDE_DIR}/wbemuldari.h _umbrella)
set(_missing "")
foreach(h IN LISTS _headers)
  get_filename_component(n ${h} NAME)
  if(NOT n STREQUAL "wbemuldari.h" AND NOT _umbrella MATCHES "#include <wbemuldari/${n}>")
    list(APPEND _missing ${n})
  endif()
endforeach()
if(_missing)
  message(FATAL_ERROR "wbemuldari.h does not include: ${_missing}")
endif()
