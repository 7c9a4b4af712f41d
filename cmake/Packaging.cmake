# Install rules and the Debian package: the programs, their manual pages (made from their --help),
# the desktop entry with the window's icon, bash completion and the udev rule for the serial adapters.
if(NOT UNIX OR APPLE OR CMAKE_CROSSCOMPILING)
  return()
endif()

include(GNUInstallDirs)

# The programs' own version (ostra --version) where the project declares one.
if(PROJECT_VERSION)
  set(OSTRA_PACKAGE_VERSION ${PROJECT_VERSION})
else()
  set(OSTRA_PACKAGE_VERSION 0.1.0)
endif()
# udev reads /usr/lib, /usr/local/lib and /etc; not the multiarch library folder.
set(OSTRA_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING "Install folder of the udev rule, relative to the prefix")
set(OSTRA_ICON_SIZES 16 22 24 32 48 64 128 256)
set(OSTRA_CLI_COMMANDS info versions watch download station ports doctor records)

# ostra-devsim stays out: it is the test suite's stand-in for a device, of no use on a user's machine.
set(OSTRA_INSTALLED_PROGRAMS ostra ostra-mkimage)
if(TARGET ostra-tool)
  list(APPEND OSTRA_INSTALLED_PROGRAMS ostra-tool)
endif()
install(TARGETS ${OSTRA_INSTALLED_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Manual pages, one per program, compressed as Debian wants them.
set(OSTRA_SUMMARY_ostra "inspect firmware images and write them into devices over a serial cable")
set(OSTRA_SUMMARY_ostra-mkimage "build sample firmware images for tests and demonstrations")
set(OSTRA_SUMMARY_ostra-tool "desktop window that writes firmware into devices over a serial cable")
set(OSTRA_HELP_TO_ROFF ${CMAKE_CURRENT_SOURCE_DIR}/packaging/help-to-roff.sh)
set(OSTRA_MAN_PAGES)
foreach(program ${OSTRA_INSTALLED_PROGRAMS})
  set(commands)
  if(program STREQUAL "ostra")
    set(commands ${OSTRA_CLI_COMMANDS})
  endif()
  set(others ${OSTRA_INSTALLED_PROGRAMS})
  list(REMOVE_ITEM others ${program})
  list(JOIN others " " see_also)
  set(page ${CMAKE_CURRENT_BINARY_DIR}/man/${program}.1)
  # No real serial ports for a program that might start its work instead of printing help.
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E env OSTRA_PORTS=${CMAKE_CURRENT_BINARY_DIR}/no-port
            sh ${OSTRA_HELP_TO_ROFF} --out ${page} --summary "${OSTRA_SUMMARY_${program}}"
            --version "ostra ${OSTRA_PACKAGE_VERSION}" --see-also "${see_also}"
            -- $<TARGET_FILE:${program}> ${commands}
    COMMAND gzip -9nf ${page}
    DEPENDS ${program} ${OSTRA_HELP_TO_ROFF}
    COMMENT "Manual page of ${program}"
    VERBATIM)
  list(APPEND OSTRA_MAN_PAGES ${page}.gz)
endforeach()
add_custom_target(ostra_man_pages ALL DEPENDS ${OSTRA_MAN_PAGES})
install(FILES ${OSTRA_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The window's icon in the icon theme's sizes, drawn by the same code as the window's own and
# written by the toolkit the window already needs.
add_library(ostra_icon STATIC packaging/icon/IconPixels.cpp resources/MainIcon.cpp resources/IconFile.cpp)
target_include_directories(ostra_icon PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
if(TARGET ostra-tool)
  target_link_libraries(ostra_icon PUBLIC Qt6::Gui)
  add_executable(ostra-icon-png packaging/icon/icon_png_main.cpp)
  target_link_libraries(ostra-icon-png PRIVATE ostra_icon)
endif()

if(TARGET ostra-tool)
  set(OSTRA_ICONS)
  foreach(size ${OSTRA_ICON_SIZES})
    set(icon ${CMAKE_CURRENT_BINARY_DIR}/icons/${size}x${size}/apps/ostra-tool.png)
    add_custom_command(OUTPUT ${icon}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/icons/${size}x${size}/apps
      COMMAND ostra-icon-png ${size} ${icon}
      DEPENDS ostra-icon-png
      VERBATIM)
    list(APPEND OSTRA_ICONS ${icon})
  endforeach()
  add_custom_target(ostra_icons ALL DEPENDS ${OSTRA_ICONS})
  install(DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/icons/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
  install(FILES packaging/ostra-tool.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
endif()

install(FILES packaging/bash-completion/ostra DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES packaging/udev/60-ostra.rules DESTINATION ${OSTRA_UDEV_RULES_DIR})

# The icon files' and the manual page generator's own tests.
set(OSTRA_PACKAGING_TEST_SOURCES tests/packaging/IconFileTest.cpp)
if(TARGET ostra-tool)
  list(APPEND OSTRA_PACKAGING_TEST_SOURCES tests/packaging/IconPngTest.cpp)
endif()
if(GTest_FOUND)
  add_executable(ostra_packaging_tests ${OSTRA_PACKAGING_TEST_SOURCES})
  target_link_libraries(ostra_packaging_tests PRIVATE ostra_icon GTest::gtest GTest::gtest_main)
  gtest_discover_tests(ostra_packaging_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS package)
  add_test(NAME help_to_roff COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/packaging/help_to_roff_test.sh)
  set_tests_properties(help_to_roff PROPERTIES LABELS package)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ostra-tool)
set(CPACK_PACKAGE_VERSION ${OSTRA_PACKAGE_VERSION})
set(CPACK_PACKAGE_VENDOR "Ostra developers")
set(CPACK_PACKAGE_CONTACT "Ostra developers <ostra@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware download tool for devices on a USB serial cable")
set(CPACK_PACKAGE_DESCRIPTION "Writes firmware (UI, DSP, GPS), sound data and GPS databases into the
devices of one product family over a USB serial cable, and reads back what a
device holds. Comes with a desktop window, the command line program ostra,
manual pages, bash completion, and a udev rule that gives the logged-in user
the USB serial adapters and keeps ModemManager from probing them.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "udev")
set(CPACK_STRIP_FILES ON)
include(CPack)
