# Small helpers shared by the component CMakeLists files.

# Adds every direct subfolder of DIR, in name order. A subfolder without a CMakeLists.txt fails
# the configure (a component whose build file went missing is not left out without a word),
# unless it is named after NOT_BUILT: folders that scripts use but CMake does not build.
function(ts_add_subfolders dir)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "NOT_BUILT")
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/${dir}
       ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*)
  list(SORT children)
  foreach(child ${children})
    set(folder ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/${child})
    if(NOT IS_DIRECTORY ${folder} OR child IN_LIST ARG_NOT_BUILT)
      continue()
    endif()
    if(NOT EXISTS ${folder}/CMakeLists.txt)
      message(FATAL_ERROR "${dir}/${child} has no CMakeLists.txt (a folder CMake does not build "
                          "is named in ts_add_subfolders' NOT_BUILT)")
    endif()
    add_subdirectory(${dir}/${child})
  endforeach()
endfunction()

# What the Windows version resource of each filter module says it is.
set(TS_MODULE_DESCRIPTION_TsMjpgClient "Tessaro IP Camera source filter")
set(TS_MODULE_DESCRIPTION_TsTextWriter "Tessaro text overlay filter")
set(TS_MODULE_DESCRIPTION_TsDropper "Tessaro frame dropper filter")
# Where the filter modules are installed: beside each other, in the library folder on Linux,
# with the programs on Windows (the settings file of the camera module lies beside it).
if(WIN32)
  set(TS_MODULE_INSTALL_DIR ${CMAKE_INSTALL_BINDIR})
else()
  set(TS_MODULE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/tessaro/modules)
endif()

# Declares a loadable filter module (COM in-process server): NAME.so in the modules folder,
# exporting only the symbols marked with TS_EXPORT (the four Dll* entry points); on Windows
# NAME.dll with its version resource and the toolkit's type library, installed into bin.
function(ts_add_filter_module name)
  if(WIN32)
    # NAME.dll; the four entry points are named by the .def file (32-bit: with the stdcall
    # symbols behind the names).
    set(def ${PROJECT_SOURCE_DIR}/platform/baseclasses/filter_module.def)
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
      set(def ${PROJECT_SOURCE_DIR}/platform/baseclasses/filter_module_x86.def)
    endif()
    add_library(${name} MODULE ${ARGN} ${def})
    set_target_properties(${name} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY
      ${TS_MODULE_OUTPUT_DIRECTORY})
    target_link_options(${name} PRIVATE ${TS_NO_UNDEFINED})
    ts_windows_resources(${name} "${TS_MODULE_DESCRIPTION_${name}}" TYPELIB COM)
    ts_windows_install_dll(${name})
    return()
  endif()
  add_library(${name} MODULE ${ARGN})
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${TS_MODULE_OUTPUT_DIRECTORY}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    # Installed modules live in lib/tessaro/modules; the platform libraries are two levels up.
    INSTALL_RPATH "$ORIGIN/../..")
  target_link_options(${name} PRIVATE ${TS_NO_UNDEFINED})
  install(TARGETS ${name} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/tessaro/modules)
endfunction()

# Declares a GoogleTest suite registered with CTest.
function(ts_add_gtest name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  # NO_PRETTY_VALUES: a case is named by its generator, never by a dump of its parameter.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
    # Two properties, because a ';' inside one value would split the PROPERTIES list.
    PROPERTIES ENVIRONMENT "TS_MODULE_DIR=${TS_MODULE_OUTPUT_DIRECTORY}"
               ENVIRONMENT_MODIFICATION "TS_BIN_DIR=set:${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
endfunction()
