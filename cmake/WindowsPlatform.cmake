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
