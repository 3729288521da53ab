# Preset files: the reader and writer alone, and the manager with the effect.
sorvane_test(editor_preset_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/preset_file_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/preset_manager_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/editor_env.cpp
          ${PROJECT_SOURCE_DIR}/tests/support/effect_env.cpp
  LIBS sorvane_editor sorvane_effect
  LABELS editor)
add_dependencies(editor_preset_tests sorvane_resources)
target_compile_definitions(editor_preset_tests PRIVATE SORVANE_TEST_RESOURCE_DIR="${SORVANE_RESOURCE_DIR}")

# Presets across both plug-ins, through their bundles' binaries.
if(TARGET sorvaneofx AND TARGET sorvanepremiereae)
  sorvane_test(editor_preset_plugin_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/preset_plugins_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/editor_env.cpp
            ${PROJECT_SOURCE_DIR}/tests/support/effect_env.cpp
    LIBS sorvane_editor sorvane_effect ${CMAKE_DL_LIBS}
    LABELS editor)
  add_dependencies(editor_preset_plugin_tests sorvane_resources sorvaneofx sorvanepremiereae)
  target_compile_definitions(editor_preset_plugin_tests PRIVATE
    SORVANE_TEST_RESOURCE_DIR="${SORVANE_RESOURCE_DIR}"
    SORVANE_AEX_BUNDLE_BINARY="$<TARGET_FILE:sorvanepremiereae>"
    SORVANE_OFX_BUNDLE_BINARY="$<TARGET_FILE:sorvaneofx>")
endif()
