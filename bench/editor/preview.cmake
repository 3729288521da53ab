# Handing a rendered preview to the editor's image preview and converting it.
sorvane_bench(preview_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/preview_bench.cpp LIBS sorvane_editor_controls)
