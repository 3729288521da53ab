# The editor view on headless windows, drawn offscreen: layout, texts,
# behaviour, theme import, and downloads from a theme server on 127.0.0.1.
sorvane_test(editor_view_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/editor_view_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/editor_view_download_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/editor_env.cpp
          ${PROJECT_SOURCE_DIR}/tests/support/effect_env.cpp
  LIBS sorvane_editor sorvane_effect sorvane_httplib
  LABELS editor)
add_dependencies(editor_view_tests sorvane_resources)
target_compile_definitions(editor_view_tests PRIVATE SORVANE_TEST_RESOURCE_DIR="${SORVANE_RESOURCE_DIR}")
