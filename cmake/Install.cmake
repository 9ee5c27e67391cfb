# The application as users get it: its version, the installed layout, the desktop files
# and the Debian package.
#
# Installed layout: the program, the core library, the viewer module, assets/ and tessaly/
# live together in one folder, which the program finds from its own executable; the
# bin folder only links to it.
#
#   <prefix>/lib/lesson/{lesson, liblessoncore.so, quarnel.so, assets/, tessaly/}
#   <prefix>/bin/lesson -> ../lib/lesson/lesson

set(LESSON_APP_ID example.velmarin.lesson)
set(LESSON_INSTALL_APPDIR lib/lesson)
set(LESSON_PACKAGING_DIR ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${LESSON_PACKAGING_DIR})

# --version reads the project's version from a generated header.
configure_file(${CMAKE_SOURCE_DIR}/cmake/Version.h.in ${CMAKE_BINARY_DIR}/generated/app/Version.h @ONLY)
target_include_directories(lessonapp PRIVATE ${CMAKE_BINARY_DIR}/generated)

# Everything that loads a library of ours finds it in its own folder.
set_target_properties(lesson PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS lesson RUNTIME DESTINATION ${LESSON_INSTALL_APPDIR})
# On Windows the core is a DLL, which CMake counts as a runtime file.
install(TARGETS lessoncore LIBRARY DESTINATION ${LESSON_INSTALL_APPDIR} RUNTIME DESTINATION ${LESSON_INSTALL_APPDIR})
if(TARGET quarnel)
  set_target_properties(quarnel PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS quarnel LIBRARY DESTINATION ${LESSON_INSTALL_APPDIR})
endif()
# The page files are read from the application's folder itself, not from assets/.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/assets/ DESTINATION ${LESSON_INSTALL_APPDIR}/assets
        PATTERN tessaly EXCLUDE
        PATTERN README.md EXCLUDE)
if(EXISTS ${CMAKE_SOURCE_DIR}/assets/tessaly)
  # Its README is for whoever regenerates the pages, not for the pupil's machine.
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/assets/tessaly/ DESTINATION ${LESSON_INSTALL_APPDIR}/tessaly
          PATTERN README.md EXCLUDE)
endif()
# The rest is the Linux desktop and the Debian package.
if(NOT UNIX OR APPLE)
  return()
endif()

# A relative link: it stays right under any prefix and inside the package.
file(CREATE_LINK ../${LESSON_INSTALL_APPDIR}/lesson ${LESSON_PACKAGING_DIR}/lesson SYMBOLIC)
install(FILES ${LESSON_PACKAGING_DIR}/lesson DESTINATION bin)

# Desktop entry, metainfo, icons, man page, and the documentation Debian asks for.
find_program(LESSON_RSVG_CONVERT rsvg-convert)
find_program(LESSON_GZIP gzip REQUIRED)
set(LESSON_ICON_SIZES 16 22 24 32 48 64 128 256 512)
set(lesson_generated)
if(LESSON_RSVG_CONVERT)
  foreach(size IN LISTS LESSON_ICON_SIZES)
    set(png ${LESSON_PACKAGING_DIR}/icons/${size}x${size}/${LESSON_APP_ID}.png)
    add_custom_command(OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${LESSON_PACKAGING_DIR}/icons/${size}x${size}
      COMMAND ${LESSON_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${CMAKE_SOURCE_DIR}/packaging/icon.svg
      DEPENDS ${CMAKE_SOURCE_DIR}/packaging/icon.svg
      COMMENT "Drawing the ${size} px icon" VERBATIM)
    list(APPEND lesson_generated ${png})
    install(FILES ${png} DESTINATION share/icons/hicolor/${size}x${size}/apps)
  endforeach()
else()
  message(WARNING "rsvg-convert not found (Debian: librsvg2-bin): the package carries the SVG icon only")
endif()
# Compressed as Debian wants them, without a time stamp so that builds repeat exactly.
foreach(doc lesson.1 changelog)
  add_custom_command(OUTPUT ${LESSON_PACKAGING_DIR}/${doc}.gz
    COMMAND ${LESSON_GZIP} -9nc ${CMAKE_SOURCE_DIR}/packaging/${doc} > ${LESSON_PACKAGING_DIR}/${doc}.gz
    DEPENDS ${CMAKE_SOURCE_DIR}/packaging/${doc})
  list(APPEND lesson_generated ${LESSON_PACKAGING_DIR}/${doc}.gz)
endforeach()
add_custom_target(lesson_desktop_files ALL DEPENDS ${lesson_generated})

install(FILES ${CMAKE_SOURCE_DIR}/packaging/icon.svg DESTINATION share/icons/hicolor/scalable/apps
        RENAME ${LESSON_APP_ID}.svg)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/${LESSON_APP_ID}.desktop DESTINATION share/applications)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/${LESSON_APP_ID}.metainfo.xml DESTINATION share/metainfo)
install(FILES ${LESSON_PACKAGING_DIR}/lesson.1.gz DESTINATION share/man/man1)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${LESSON_PACKAGING_DIR}/changelog.gz
        DESTINATION share/doc/lesson)

# The metainfo's screenshot, shot by the driver from the built lesson; it is published on the
# project's site, not shipped. Built on request (tools/package.sh), so a plain build never runs
# the lesson.
add_custom_target(lesson_screenshot
  COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
          $<TARGET_FILE:lesson> --headless --size 1024x768 --script ${CMAKE_SOURCE_DIR}/packaging/screenshot.txt
  WORKING_DIRECTORY ${LESSON_PACKAGING_DIR}
  BYPRODUCTS ${LESSON_PACKAGING_DIR}/screenshot.png
  COMMENT "Shooting the metainfo's screenshot" VERBATIM)
add_dependencies(lesson_screenshot lesson)

# The Debian package: cpack -G DEB in the build folder.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lesson)
# The whole version, a fourth number included (CPack keeps three by default).
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR velmarin)
set(CPACK_PACKAGE_CONTACT "velmarin <info@velmarin.example>")
set(CPACK_PACKAGE_HOMEPAGE_URL https://www.velmarin.example/)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Arabic geography lesson: transport in Egypt")
# The long description under the summary line; CPack indents it.
set(CPACK_PACKAGE_DESCRIPTION "A full-screen lesson for the first year of secondary school (unit five,
lesson five) for a mouse or a finger: a summary of the lesson, twenty
questions with sounds, instructions, and the nine pages of the textbook
in a viewer with zoom and page transitions.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION education)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Our own libraries sit in the application's folder, not among the system's.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
