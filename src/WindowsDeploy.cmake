# The program folder of the Windows build: build-windows/zevoqln/ holds zevoqln.exe and every
# DLL and Qt plugin it loads, so the folder runs as it is on a till (there is no windeployqt
# in a cross build, so the files are copied here).

set(ZQ_DEPLOY_DIR ${PROJECT_BINARY_DIR}/zevoqln)
# A window program: starting it at log-on opens no console. Headless runs write to the
# console of the shell that started them (see main.cpp).
set_target_properties(zevoqln PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ZQ_DEPLOY_DIR} WIN32_EXECUTABLE ON)

# The program's resources: the application icon (made from the window's PNG icons; the
# installer uses it too), its version information and its manifest (windows/zevoqln.rc.in).
find_program(ZQ_ICOTOOL icotool REQUIRED)
set(zq_png_dir ${PROJECT_SOURCE_DIR}/src/gui/resources)
set(ZQ_WINDOWS_ICON ${CMAKE_CURRENT_BINARY_DIR}/zevoqln.ico CACHE INTERNAL "the application icon")
add_custom_command(
  OUTPUT ${ZQ_WINDOWS_ICON}
  COMMAND ${ZQ_ICOTOOL} -c -o ${ZQ_WINDOWS_ICON} ${zq_png_dir}/zevoqln-32.png ${zq_png_dir}/zevoqln-64.png
          --raw=${zq_png_dir}/zevoqln-256.png
  DEPENDS ${zq_png_dir}/zevoqln-32.png ${zq_png_dir}/zevoqln-64.png ${zq_png_dir}/zevoqln-256.png
  VERBATIM)
configure_file(windows/zevoqln.manifest.in zevoqln.manifest @ONLY)
configure_file(windows/zevoqln.rc.in zevoqln.rc @ONLY)
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/zevoqln.rc PROPERTIES
  OBJECT_DEPENDS "${ZQ_WINDOWS_ICON};${CMAKE_CURRENT_BINARY_DIR}/zevoqln.manifest")
target_sources(zevoqln PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/zevoqln.rc)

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

# libcurl's SFTP: libssh2 and the OpenSSL crypto library under it are private to libcurl.dll,
# so the run-time DLL list above does not name them, yet without them the program does not start.
set(zq_curl_private_dlls)
foreach(dll libssh2.dll libcrypto-3-x64.dll)
  find_file(zq_curl_private_dll NAMES ${dll} PATH_SUFFIXES bin REQUIRED)
  list(APPEND zq_curl_private_dlls ${zq_curl_private_dll})
  unset(zq_curl_private_dll CACHE)
endforeach()

# Qt's plugins: the Windows platform, its native style, and Schannel TLS for https lookups.
get_target_property(zq_qt_core_dll Qt6::Core IMPORTED_LOCATION_RELEASE)
get_filename_component(zq_qt_plugins ${zq_qt_core_dll}/../../plugins ABSOLUTE)

add_custom_command(TARGET zevoqln POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_RUNTIME_DLLS:zevoqln> ${zq_compiler_dlls} ${zq_curl_private_dlls}
          ${ZQ_DEPLOY_DIR}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ZQ_DEPLOY_DIR}/platforms ${ZQ_DEPLOY_DIR}/styles ${ZQ_DEPLOY_DIR}/tls
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${zq_qt_plugins}/platforms/qwindows.dll ${ZQ_DEPLOY_DIR}/platforms
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${zq_qt_plugins}/styles/qwindowsvistastyle.dll ${ZQ_DEPLOY_DIR}/styles
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${zq_qt_plugins}/tls/qschannelbackend.dll ${ZQ_DEPLOY_DIR}/tls
  COMMAND_EXPAND_LISTS
  VERBATIM)

install(DIRECTORY ${ZQ_DEPLOY_DIR}/ DESTINATION .)
