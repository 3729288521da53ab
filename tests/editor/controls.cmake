# The editor's own controls, drawn offscreen and driven by synthetic events.
sorvane_test(editor_controls_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/controls_bitmaps_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/controls_buttons_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/controls_pad_test.cpp
  LIBS sorvane_editor_controls
  LABELS editor)
# The preview in its scroll view; the allocation probe shows the reused
# pixel buffer. Its copies and conversions run rows on the dispatch pool.
sorvane_test(editor_preview_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/controls_preview_test.cpp
  LIBS sorvane_allocation_probe sorvane_editor_controls
  LABELS editor tsan)
