# The program folder of the Windows build: build-windows/zevoqln/ holds zevoqln.exe and every
# DLL and Qt plugin it loads, so the folder runs as it is on a till (there is no windeployqt
# in a cross build, so the files are copied here).

set(ZQ_DEPLOY_DIR ${PROJECT_BINARY_DIR}/zevoqln)
# A window program: starting it at log-on opens no console. Headless runs write to the
# console of the shell that started them (see main.cpp).
set_target_properties(zevoqln PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ZQ_DEPLOY_DIR} WIN32_EXECUTABLE ON)

# The compiler's own run-time DLLs (C++ library, unwinder, threads).
set(zq_compiler_dlls)
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
    # libwinpthread lives with the target's libraries rather than the compiler's.
    find_file(path NAMES ${dll} PATHS /usr/x86_64-w64-mingw32/lib NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  endif()
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "${dll} not found for the Windows program folder")
  endif()
  list(APPEND zq_compiler_dlls ${path})
  unset(path CACHE)
endforeach()
set(ZQ_COMPILER_DLLS ${zq_compiler_dlls} CACHE INTERNAL "the compiler's run-time DLLs")

# Qt's plugins: the Windows platform, its native style, and Schannel TLS for https lookups.
get_target_property(zq_qt_core_dll Qt6::Core IMPORTED_LOCATION_RELEASE)
get_filename_component(zq_qt_plugins ${zq_qt_core_dll}/../../plugins ABSOLUTE)

add_custom_command(TARGET zevoqln POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_RUNTIME_DLLS:zevoqln> ${zq_compiler_dlls} ${ZQ_DEPLOY_DIR}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ZQ_DEPLOY_DIR}/platforms ${ZQ_DEPLOY_DIR}/styles ${ZQ_DEPLOY_DIR}/tls
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${zq_qt_plugins}/platforms/qwindows.dll ${ZQ_DEPLOY_DIR}/platforms
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${zq_qt_plugins}/styles/qwindowsvistastyle.dll ${ZQ_DEPLOY_DIR}/styles
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${zq_qt_plugins}/tls/qschannelbackend.dll ${ZQ_DEPLOY_DIR}/tls
  COMMAND_EXPAND_LISTS
  VERBATIM)

install(DIRECTORY ${ZQ_DEPLOY_DIR}/ DESTINATION .)
