include(GoogleTest)

# sorvane_test(NAME SOURCES... [LIBS ...] [LABELS ...])
# One GoogleTest executable whose cases become CTest entries.
function(sorvane_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  # Test code itself is compiled at -O1 in every build (it is dear to
  # optimise and quick enough unoptimised); the code under test keeps the
  # optimisation of its own libraries.
  target_compile_options(${name} PRIVATE -O1)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  # Alerts are logged, never shown, in test runs (platform/system/dialog.h).
  set(_props TIMEOUT 300 ENVIRONMENT "SORVANE_DIALOGS=log")
  if("tsan" IN_LIST T_LABELS)
    set_property(GLOBAL APPEND PROPERTY SORVANE_TSAN_TARGETS ${name})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${_props}
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR})
  if(T_LABELS)
    # The labels go on the discovered tests from a file ctest reads after
    # them: a list handed through the PROPERTIES above reaches the tests split
    # up, as a first label and stray property names.
    set(_extra "LABELS \"${T_LABELS}\"")
    if("x11" IN_LIST T_LABELS)
      # Tests on the X server take turns: their windows open in the same
      # place and synthetic input moves the screen's one pointer.
      string(APPEND _extra " RESOURCE_LOCK x11_screen")
    endif()
    set(_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${_file} "if(DEFINED ${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES ${_extra})\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_file})
  endif()
endfunction()

# sorvane_test_library(NAME STATIC|OBJECT SOURCES... [LIBS ...])
# Support code shared by several test programs, compiled once and like the
# test code itself. A global test environment registered by a source file
# needs OBJECT, so that every program linking it really gets the environment.
function(sorvane_test_library name kind)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} ${kind} ${T_SOURCES} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PUBLIC ${T_LIBS} GTest::gtest)
  target_compile_options(${name} PRIVATE -O1)
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

# sorvane_bundle(TARGET BUNDLE_NAME): lays out a plug-in bundle
#   <BUNDLE_NAME>/Contents/Linux-x86-64/<binary> and Contents/Resources/.
function(sorvane_bundle target bundle binary)
  set(dir ${PROJECT_BINARY_DIR}/bundles/${bundle})
  set_target_properties(${target} PROPERTIES
    PREFIX "" SUFFIX "" OUTPUT_NAME ${binary}
    LIBRARY_OUTPUT_DIRECTORY ${dir}/Contents/Linux-x86-64)
  add_dependencies(${target} sorvane_resources)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}/Contents/Resources
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${SORVANE_RESOURCE_DIR} ${dir}/Contents/Resources)
  set_property(TARGET ${target} PROPERTY SORVANE_BUNDLE_DIR ${dir})
endfunction()

# Adds each listed sub-folder that has a CMakeLists.txt of its own.
macro(sorvane_subdirs)
  foreach(_d ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_d}/CMakeLists.txt)
      add_subdirectory(${_d})
    endif()
  endforeach()
endmacro()
