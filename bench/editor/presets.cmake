# Saving and loading a preset of the effect with its built-in theme.
sorvane_bench(preset_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/preset_bench.cpp LIBS sorvane_editor sorvane_effect)
add_dependencies(preset_bench sorvane_resources)
target_compile_definitions(preset_bench PRIVATE SORVANE_RESOURCE_DIR="${SORVANE_RESOURCE_DIR}")
