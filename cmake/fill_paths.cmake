# Run by `cmake --install` (and once at configure time for a preview): the
# manual pages and the systemd unit name the folders of the actual install.
# Input: FILL_SOURCE_DIR, FILL_OUTPUT_DIR, FILL_UNIT_DIR, CMAKE_INSTALL_PREFIX.
# Each @NAME@ below is replaced; nothing else in the files is touched, so
# addresses like user@host stay as they are.

function(fill_abs out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

fill_abs(fill_bin bin)
fill_abs(fill_sbin sbin)
fill_abs(fill_doc share/doc/murmo)
fill_abs(fill_terminfo share/terminfo)
fill_abs(fill_unit "${FILL_UNIT_DIR}")

foreach(name murmo.1 voctod.8 voctod.service)
  file(READ "${FILL_SOURCE_DIR}/docs/${name}" text)
  string(REPLACE "@BIN_DIR@" "${fill_bin}" text "${text}")
  string(REPLACE "@SBIN_DIR@" "${fill_sbin}" text "${text}")
  string(REPLACE "@DOC_DIR@" "${fill_doc}" text "${text}")
  string(REPLACE "@TERMINFO_DIR@" "${fill_terminfo}" text "${text}")
  string(REPLACE "@UNIT_DIR@" "${fill_unit}" text "${text}")
  file(WRITE "${FILL_OUTPUT_DIR}/${name}" "${text}")
endforeach()
