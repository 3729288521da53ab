# The editor view on headless windows, drawn offscreen: layout, texts,
# behaviour, theme import, and downloads from a theme server on 127.0.0.1.
sorvane_test(editor_view_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/editor_view_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/editor_view_download_test.cpp
  LIBS sorvane_editor_test_env sorvane_test_support sorvane_editor sorvane_effect sorvane_httplib
  LABELS editor)
