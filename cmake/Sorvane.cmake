include(GoogleTest)

# sorvane_test(NAME SOURCES... [LIBS ...] [LABELS ...])
# One GoogleTest executable whose cases become CTest entries.
function(sorvane_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  # Alerts are logged, never shown, in test runs (platform/system/dialog.h).
  set(_props TIMEOUT 300 ENVIRONMENT "SORVANE_DIALOGS=log")
  if(T_LABELS)
    # A list of labels must reach the test properties as one value.
    string(REPLACE ";" "\\;" _labels "${T_LABELS}")
    list(APPEND _props LABELS "${_labels}")
  endif()
  if("tsan" IN_LIST T_LABELS)
    set_property(GLOBAL APPEND PROPERTY SORVANE_TSAN_TARGETS ${name})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${_props}
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR})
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
