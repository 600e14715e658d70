# CPack's NSIS script template, set to build a 64-bit installer: NSIS makes 32-bit installers
# unless told otherwise, and Debian's wine64 (like the 64-bit Program Files and registry of a
# till) wants a 64-bit program. CPack takes NSIS.template.in from CMAKE_MODULE_PATH before its
# own, so this writes the system's template, with "Target amd64-unicode" after its first line,
# into ${ZQ_NSIS_TEMPLATE_DIR} at configure time. The first line starts with a byte-order mark,
# which has to stay the file's first bytes.

set(zq_system_template ${CMAKE_ROOT}/Modules/Internal/CPack/NSIS.template.in)
if(NOT EXISTS ${zq_system_template})
  message(FATAL_ERROR "CPack's NSIS template is missing: ${zq_system_template}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${zq_system_template})

file(READ ${zq_system_template} zq_template)
string(FIND "${zq_template}" "\n" zq_first_line_end)
if(zq_first_line_end LESS 0)
  message(FATAL_ERROR "CPack's NSIS template has no line end: ${zq_system_template}")
endif()
math(EXPR zq_rest_start "${zq_first_line_end} + 1")
string(SUBSTRING "${zq_template}" 0 ${zq_rest_start} zq_first_line)
string(SUBSTRING "${zq_template}" ${zq_rest_start} -1 zq_rest)

set(ZQ_NSIS_TEMPLATE_DIR ${CMAKE_CURRENT_BINARY_DIR}/nsis)
file(WRITE ${ZQ_NSIS_TEMPLATE_DIR}/NSIS.template.in "${zq_first_line}  Target amd64-unicode\n${zq_rest}")
