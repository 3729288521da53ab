# The toolbar on an offscreen frame with scripted dialogs.
sorvane_test(editor_toolbar_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/toolbar_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/editor_env.cpp
          ${PROJECT_SOURCE_DIR}/tests/support/effect_env.cpp
  LIBS sorvane_editor sorvane_effect
  LABELS editor)
add_dependencies(editor_toolbar_tests sorvane_resources)
target_compile_definitions(editor_toolbar_tests PRIVATE SORVANE_TEST_RESOURCE_DIR="${SORVANE_RESOURCE_DIR}")
