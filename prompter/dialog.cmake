# The dialogs: their templates, the questions and the window layer, shared
# by orvex and the askpass programs; Qt lives in a module that they load
# only to show a dialog, from the library folder beside their own (the same
# path relative to the executable in the build tree and after installing).
add_library(orvex-dialogs OBJECT
  password_dlg.cpp dlgframe.cpp question.cpp os2/pmwin.cpp os2/pmtty.cpp os2/pmload.cpp)
target_compile_options(orvex-dialogs PRIVATE
  -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-asynchronous-unwind-tables)
file(RELATIVE_PATH orvex_module_dir
  ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR}/orvex)
target_compile_definitions(orvex-dialogs PRIVATE ORVEX_MODULE_DIR="${orvex_module_dir}")
target_link_libraries(orvex-dialogs PUBLIC compat)
target_link_libraries(orvex PRIVATE orvex-dialogs ${CMAKE_DL_LIBS})

# Without the module, orvex asks on the terminal.
if(NOT ORVEX_WITH_QT)
  return()
endif()

find_package(Qt6 REQUIRED COMPONENTS Widgets)
find_package(PkgConfig REQUIRED)
# GLOBAL: the benchmarks link it too.
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET GLOBAL xcb)
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)

add_library(orvex-qt MODULE os2/qt/pmqt.cpp os2/qt/pmstartup.cpp os2/qt/pmx11.cpp
  os2/qt/pmaccess.cpp os2/qt/pmcapslock.cpp os2/qt/pmheldkeys.cpp os2/qt/pmtheme.cpp
  os2/qt/pmgrab.cpp os2/qt/pmtitle.cpp)
set_target_properties(orvex-qt PROPERTIES
  PREFIX ""
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_LIBRARY_OUTPUT_DIRECTORY}/orvex
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
target_link_libraries(orvex-qt PRIVATE Qt6::Widgets PkgConfig::XCB PkgConfig::FONTCONFIG compat)
# A package of its own, so that a headless box has orvex without Qt.
install(TARGETS orvex-qt LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/orvex COMPONENT orvex-qt)
# Building orvex (make run) builds what it loads.
add_dependencies(orvex orvex-qt)

if(BUILD_TESTING)
  # Each starts what it needs (an X server and window manager, a Wayland
  # compositor or desktop, an accessibility bus, or a pseudo-terminal), so
  # they run anywhere.
  foreach(test dialog_test askpass_test terminal_test callers_test credential_test wayland_test
          access_test debug_test desktop_test windowmanager_test)
    add_executable(${test} ${test}.cpp)
    target_link_libraries(${test} PRIVATE testing GTest::gtest_main)
    target_compile_definitions(${test} PRIVATE ORVEX_PATH="$<TARGET_FILE:orvex>"
      ORVEX_MODULE_PATH="$<TARGET_FILE:orvex-qt>" ORVEX_MODULE_DIR="${orvex_module_dir}"
      QT_PLATFORMS_DIR="${QT6_INSTALL_PREFIX}/${QT6_INSTALL_PLUGINS}/platforms"
      ASKPASS_PATH="$<TARGET_FILE:orvex-askpass>"
      CREDENTIAL_PATH="$<TARGET_FILE:git-credential-orvex>"
      GRABPROBE_PATH="$<TARGET_FILE:grabprobe>")
    set_target_properties(${test} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    add_dependencies(${test} orvex orvex-qt orvex-askpass git-credential-orvex grabprobe)
    gtest_discover_tests(${test} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  endforeach()
  target_compile_definitions(credential_test PRIVATE PROBE_PATH="$<TARGET_FILE:cache_probe>")
  add_dependencies(credential_test cache_probe)
  target_compile_definitions(dialog_test PRIVATE KEEPFREED_PATH="$<TARGET_FILE:keepfreed>")
  target_compile_definitions(debug_test PRIVATE PROBE_PATH="$<TARGET_FILE:cache_probe>")
  add_dependencies(debug_test cache_probe)
  add_dependencies(dialog_test keepfreed)
  foreach(test access_test wayland_test)
    target_compile_definitions(${test} PRIVATE
      LISTENER_PATH="${CMAKE_CURRENT_SOURCE_DIR}/testsupport/access_listener.py")
  endforeach()
endif()
