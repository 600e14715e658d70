# Run after a split test executable is linked (see zq_add_qtest's SPLIT):
#   cmake -D EXE=<test executable> -D OUT=<file> -P QtTestFunctions.cmake
# Writes to OUT the test functions the executable names itself (Qt Test's -functions), as
#   set(zq_functions "a;b;c")
# for the CTest file that registers one test per function. Listing the executable, rather
# than naming functions in CMake, means a function added later is registered without anyone
# remembering to; an executable that lists nothing fails the build.
set(ENV{QT_QPA_PLATFORM} offscreen)
execute_process(COMMAND "${EXE}" -functions
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT 60)
string(REGEX MATCHALL "[A-Za-z_][A-Za-z_0-9]*\\(\\)" calls "${listing}")
list(TRANSFORM calls REPLACE "\\(\\)$" "")
if(NOT status EQUAL 0 OR NOT calls)
  message(FATAL_ERROR "${EXE} -functions (status ${status}) named no test function:\n${listing}${errors}")
endif()
file(WRITE "${OUT}.new" "set(zq_functions \"${calls}\")\n")
# Rewritten only when the list changes, so that CTest's files stay as they are otherwise.
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
