# The toolbar on an offscreen frame with scripted dialogs.
sorvane_test(editor_toolbar_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/toolbar_test.cpp
  LIBS sorvane_editor_test_env sorvane_test_support sorvane_editor sorvane_effect
  LABELS editor)
