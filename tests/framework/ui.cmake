# Tests of the utilities object, the native window and the view base.
# Included from tests/framework/CMakeLists.txt.
sorvane_test(framework_ui_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_utils.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_window.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_view.cpp
  LIBS sorvane_framework sorvane_toolkit
  LABELS framework)

# The render thread against the main thread; meant for the ThreadSanitizer
# build (-DSORVANE_SANITIZE=thread), runs in every build.
sorvane_test(framework_view_race_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_view_race.cpp
  LIBS sorvane_framework sorvane_toolkit
  LABELS framework tsan)

# Real X11 windows: on $DISPLAY, or on an Xvfb the test starts itself.
sorvane_test(framework_x11_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_window_x11.cpp
  LIBS sorvane_framework sorvane_toolkit X11::X11
  LABELS framework x11)

# Editor windows on X servers the tests start and stop themselves: a lost
# server, a 16-bit and an 8-bit display.
sorvane_test(framework_x11_server_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_window_x11_server.cpp
  LIBS sorvane_framework sorvane_toolkit X11::X11
  LABELS framework x11)

# Two editor windows on two threads at once; also for the ThreadSanitizer
# build.
sorvane_test(framework_x11_threads_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_window_x11_threads.cpp
  LIBS sorvane_framework sorvane_toolkit X11::X11 X11::Xtst
  LABELS framework x11 tsan)
