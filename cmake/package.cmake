# What `cmake --install` places and what `cpack -G DEB` packs: the programs
# and their data in one folder of their own (the application root is the
# executable's folder), links to the two programs in bin, and what a desktop
# wants of a program: a menu entry, the icon at the usual sizes, AppStream
# metadata, and Debian's copyright and changelog files.

set(LUMETRA_APP_DIR lib/lumetra)
set(LUMETRA_ICON_SIZES 16 22 24 32 48 64 128 256)
set(LUMETRA_LICENSE "LicenseRef-proprietary" CACHE STRING
    "SPDX name of the license the package states")
set(LUMETRA_LICENSE_TEXT "All rights reserved." CACHE STRING
    "The license's text as the copyright file gives it")
set(LUMETRA_PROJECT_URL "https://lumetra.app")
set(LUMETRA_SOURCE_URL "https://github.com/lumetra/lumetra")

set(package_dir ${CMAKE_BINARY_DIR}/package)
configure_file(packaging/app.lumetra.Lumetra.metainfo.xml
  ${package_dir}/app.lumetra.Lumetra.metainfo.xml @ONLY)
configure_file(packaging/copyright ${package_dir}/copyright @ONLY)
configure_file(packaging/changelog ${package_dir}/changelog @ONLY)

# The icon at each size, drawn from the one in assets.
set(icon_outputs)
foreach(size IN LISTS LUMETRA_ICON_SIZES)
  list(APPEND icon_outputs ${package_dir}/icons/${size}x${size}/apps/lumetra.png)
endforeach()
add_custom_command(
  OUTPUT ${icon_outputs}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/scripts/icon-sizes.py
          ${CMAKE_CURRENT_SOURCE_DIR}/assets/icon.png ${package_dir}/icons lumetra
          ${LUMETRA_ICON_SIZES}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/assets/icon.png ${CMAKE_CURRENT_SOURCE_DIR}/scripts/icon-sizes.py
  COMMENT "Drawing the icon at the usual sizes")
add_custom_command(
  OUTPUT ${package_dir}/changelog.gz
  COMMAND gzip -9nc ${package_dir}/changelog > ${package_dir}/changelog.gz
  DEPENDS ${package_dir}/changelog)
set(man_pages)
foreach(page lumetra lumetra-theme)
  configure_file(packaging/${page}.1 ${package_dir}/${page}.1 @ONLY)
  add_custom_command(
    OUTPUT ${package_dir}/${page}.1.gz
    COMMAND gzip -9nc ${package_dir}/${page}.1 > ${package_dir}/${page}.1.gz
    DEPENDS ${package_dir}/${page}.1)
  list(APPEND man_pages ${package_dir}/${page}.1.gz)
endforeach()
add_custom_target(lumetra_package_data ALL
  DEPENDS ${icon_outputs} ${package_dir}/changelog.gz ${man_pages})

# Links that put the programs on PATH; relative, so that they hold in any
# prefix and inside the package alike.
file(MAKE_DIRECTORY ${package_dir}/bin)
foreach(program lumetra lumetra-theme)
  file(CREATE_LINK ../${LUMETRA_APP_DIR}/${program} ${package_dir}/bin/${program} SYMBOLIC)
endforeach()

install(TARGETS lumetra lumetra-theme RUNTIME DESTINATION ${LUMETRA_APP_DIR})
install(DIRECTORY themes/ DESTINATION ${LUMETRA_APP_DIR}/themes FILES_MATCHING PATTERN "*.py"
  PATTERN "__pycache__" EXCLUDE)
install(FILES assets/icon.png DESTINATION ${LUMETRA_APP_DIR}/assets)
install(FILES ${package_dir}/bin/lumetra ${package_dir}/bin/lumetra-theme DESTINATION bin)
install(FILES packaging/app.lumetra.Lumetra.desktop DESTINATION share/applications)
install(FILES ${package_dir}/app.lumetra.Lumetra.metainfo.xml DESTINATION share/metainfo)
foreach(size IN LISTS LUMETRA_ICON_SIZES)
  install(FILES ${package_dir}/icons/${size}x${size}/apps/lumetra.png
    DESTINATION share/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${package_dir}/copyright ${package_dir}/changelog.gz DESTINATION share/doc/lumetra)
install(FILES ${man_pages} DESTINATION share/man/man1)

# The package. Its dependencies on libraries come from what the programs
# link (dpkg-shlibdeps); those named here are what they load at run time:
# Pillow for the themes, Qt's X11 platform plugin, and the
# fonts that the themes and the Chinese interface ask for.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumetra)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Lumetra developers")
set(CPACK_PACKAGE_CONTACT "The Lumetra developers <dev@lumetra.app>")
set(CPACK_PACKAGE_HOMEPAGE_URL ${LUMETRA_PROJECT_URL})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "python3-pil, qt6-qpa-plugins, fonts-dejavu-core, fonts-wqy-microhei")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "live system figures or photos on a small USB screen")
set(CPACK_PACKAGE_DESCRIPTION
  "Lumetra turns the small USB screen inside or on a PC case into a live
system monitor: processor, graphics, memory, drives and network, drawn by
a theme written in Python and turned to the way the screen is mounted. It
can show a photo slideshow instead. It lives in the system tray, starts at
login and speaks English and Simplified Chinese.

Users add themes of their own to ~/.local/share/lumetra/themes.")
# `cpack` packs what is built; it does not build the tests first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
include(CPack)
