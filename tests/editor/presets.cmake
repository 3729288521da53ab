# Preset files: the reader and writer alone, and the manager with the effect.
sorvane_test(editor_preset_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/preset_file_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/preset_manager_test.cpp
  LIBS sorvane_editor_test_env sorvane_test_support sorvane_editor sorvane_effect
  LABELS editor)

# Presets across both plug-ins, through their bundles' binaries.
if(TARGET sorvaneofx AND TARGET sorvanepremiereae)
  sorvane_test(editor_preset_plugin_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/preset_plugins_test.cpp
    LIBS sorvane_editor_test_env sorvane_test_support sorvane_editor sorvane_effect ${CMAKE_DL_LIBS}
    LABELS editor)
  add_dependencies(editor_preset_plugin_tests sorvaneofx sorvanepremiereae)
  target_compile_definitions(editor_preset_plugin_tests PRIVATE
    SORVANE_AEX_BUNDLE_BINARY="$<TARGET_FILE:sorvanepremiereae>"
    SORVANE_OFX_BUNDLE_BINARY="$<TARGET_FILE:sorvaneofx>")
endif()
