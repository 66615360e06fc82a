# The platform layers' targets on Windows: our headers, which include the SDK's under _WIN32,
# and the system libraries behind them. Of platform/ only the base classes are compiled, with
# the one piece of the DirectShow layer that the SDK has no counterpart for (below).
function(ts_windows_layer name folder)
  add_library(${name} INTERFACE)
  target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/platform/${folder}/include)
  target_link_libraries(${name} INTERFACE ${ARGN})
endfunction()

# UNICODE: the SDK's TCHAR names are the wide ones, as the toolkit's strings are. INITGUID:
# DEFINE_GUID defines the identifier (once per module, selectany), as our headers do on Linux.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601
  INITGUID STRSAFE_NO_DEPRECATE)

ts_windows_layer(ts_com com ole32 oleaut32 uuid)
ts_windows_layer(ts_directshow directshow ts_com strmiids user32)
ts_windows_layer(ts_crypt32 crypt32 ts_com crypt32)
ts_windows_layer(ts_winhttp winhttp ts_com ts_crypt32 winhttp)
ts_windows_layer(ts_gdiplus gdiplus ts_com gdiplus)
ts_windows_layer(ts_mediafoundation mediafoundation ts_com mfplat mfreadwrite mfuuid)

# TsEncoder.dll, as the filter modules are named: no "lib" prefix.
set(CMAKE_SHARED_LIBRARY_PREFIX "")

# The resource tables that modules register (TsModuleResources in tsdshow/dialog.h): on Linux
# part of the graph runtime, on Windows compiled into each module with its base classes.
add_library(ts_module_resources OBJECT
  ${PROJECT_SOURCE_DIR}/platform/directshow/src/module_resources.cpp)
target_link_libraries(ts_module_resources PRIVATE ts_directshow)

enable_language(RC)

# The toolkit's interfaces from tessaro/tessaro.idl, made by widl when CMake configures: the
# header the Windows build and its hosts include (tessaro/tessaro_interfaces.h) and the type
# library each filter module carries. Debian's widl comes without the SDK's IDL files: the
# little that tessaro.idl imports is in cmake/widl; the type library imports Wine's
# stdole2.tlb, which every Windows has.
find_program(TS_WIDL NAMES ${TS_MINGW_TRIPLE}-widl widl REQUIRED)
set(TS_STDOLE2_DIR "")
foreach(dir /usr/lib/x86_64-linux-gnu/wine/x86_64-windows /usr/lib/i386-linux-gnu/wine/i386-windows
    /usr/lib/wine/x86_64-windows)
  if(NOT TS_STDOLE2_DIR AND EXISTS ${dir}/stdole2.tlb)
    set(TS_STDOLE2_DIR ${dir})
  endif()
endforeach()
if(NOT TS_STDOLE2_DIR)
  message(FATAL_ERROR "no stdole2.tlb for the type library (Debian package wine64)")
endif()
set(TS_IDL ${PROJECT_SOURCE_DIR}/include/tessaro/tessaro.idl)
set(TS_IDL_HEADER ${PROJECT_BINARY_DIR}/include/tessaro/tessaro_interfaces.h)
set(TS_TYPELIB ${PROJECT_BINARY_DIR}/tessaro.tlb)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TS_IDL}
  ${PROJECT_SOURCE_DIR}/cmake/widl/unknwn.idl)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/include/tessaro)
foreach(step "-h;-o;${TS_IDL_HEADER}" "-t;-L;${TS_STDOLE2_DIR};-o;${TS_TYPELIB}")
  execute_process(COMMAND ${TS_WIDL} -I${PROJECT_SOURCE_DIR}/cmake/widl ${step} ${TS_IDL}
    RESULT_VARIABLE widl_result ERROR_VARIABLE widl_errors)
  string(REPLACE "warning: duplicate uuid {00000000-0000-0000-c000-000000000046}" "" widl_rest
    "${widl_errors}")
  if(NOT widl_result EQUAL 0 OR widl_rest MATCHES "[a-z]")
    message(FATAL_ERROR "widl ${step}: ${widl_errors}")
  endif()
endforeach()

# A version resource (and, with TYPELIB, the type library) compiled into target.
function(ts_windows_resources target description)
  cmake_parse_arguments(PARSE_ARGV 2 ARG "TYPELIB;COM" "" "")
  set(TS_RC_NAME ${target})
  set(TS_RC_FILE ${target}.dll)
  set(TS_RC_DESCRIPTION "${description}")
  set(TS_RC_TYPELIB "")
  set(TS_RC_EXTRA "")
  if(ARG_TYPELIB)
    set(TS_RC_TYPELIB "1 TYPELIB \"${TS_TYPELIB}\"")
  endif()
  if(ARG_COM)
    set(TS_RC_EXTRA "            VALUE \"OLESelfRegister\", \"\"")
  endif()
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${TS_TYPELIB})
endfunction()

# Installs a DLL of the build into bin with its debug information split out beside it, in
# bin/.debug (where debuggers look, by the DLL's debug link), so the DLL itself ships small.
function(ts_windows_install_dll target)
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_BINDIR} ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(CODE "
    set(dll \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${target}>\")
    set(debug \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/.debug/$<TARGET_FILE_NAME:${target}>.debug\")
    file(MAKE_DIRECTORY \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/.debug\")
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --only-keep-debug \"\${dll}\" \"\${debug}\"
      COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --strip-debug --add-gnu-debuglink=\${debug}
      \"\${dll}\" COMMAND_ERROR_IS_FATAL ANY)")
endfunction()

# The layers' headers, installed so that every installed header (the base classes', the
# encoder's) compiles against the installation: under _WIN32 they include the SDK's.
foreach(layer com directshow crypt32 winhttp gdiplus mediafoundation)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/platform/${layer}/include/
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endforeach()
