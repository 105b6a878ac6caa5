# Installs the programs and what a desktop needs to offer them (menu entry, "Open With",
# icons, software-centre entry, man pages) with the copyright and changelog Debian asks
# every package for, and packages the same tree as a .deb with
# CPack. Honours CMAKE_INSTALL_PREFIX and DESTDIR.
include(GNUInstallDirs)

set(ZELVO_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(ZELVO_IMAGES_DIR ${PROJECT_SOURCE_DIR}/ui/images)

install(TARGETS Zelvo zelvo-convert RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${ZELVO_PACKAGING_DIR}/zelvo.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${ZELVO_PACKAGING_DIR}/zelvo.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The man pages and the changelog compressed as Debian wants them: best ratio, and
# without the name and time stamp, so that two builds of the same text give the same bytes.
find_program(ZELVO_GZIP gzip REQUIRED)
set(ZELVO_GZIPPED_DIR ${PROJECT_BINARY_DIR}/packaging)
set(ZELVO_GZIPPED)
foreach(name IN ITEMS Zelvo.1 zelvo-convert.1 changelog)
  add_custom_command(OUTPUT ${ZELVO_GZIPPED_DIR}/${name}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${ZELVO_PACKAGING_DIR}/${name} ${ZELVO_GZIPPED_DIR}/${name}
    COMMAND ${ZELVO_GZIP} -9nf ${ZELVO_GZIPPED_DIR}/${name}
    DEPENDS ${ZELVO_PACKAGING_DIR}/${name} VERBATIM)
  list(APPEND ZELVO_GZIPPED ${ZELVO_GZIPPED_DIR}/${name}.gz)
endforeach()
add_custom_target(zelvo_gzipped ALL DEPENDS ${ZELVO_GZIPPED})
install(FILES ${ZELVO_GZIPPED_DIR}/Zelvo.1.gz ${ZELVO_GZIPPED_DIR}/zelvo-convert.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${ZELVO_PACKAGING_DIR}/copyright ${ZELVO_GZIPPED_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zelvo)

# The icon at every size the window carries, from the same SVG.
foreach(size IN ITEMS 16 32 48 64 128)
  install(FILES ${ZELVO_IMAGES_DIR}/icon-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME zelvo.png)
endforeach()
install(FILES ${ZELVO_IMAGES_DIR}/icon.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps RENAME zelvo.png)
install(FILES ${ZELVO_IMAGES_DIR}/src/icon.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME zelvo.svg)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zelvo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "The Zelvo developers <zelvo@zelvo.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "audio converter: WAV to FLAC or Ogg Vorbis and back")
set(CPACK_PACKAGE_DESCRIPTION "A small always-on-top window converts the audio files dropped on it,\n\
each beside its source; ZIP archives are unpacked with their audio converted.\n\
zelvo-convert does the same on the command line.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://zelvo.example/)
# Shared libraries, the dlopen'ed X libraries included, come from dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libcurl is opened at run time under the name libcurl.so.4, which dpkg-shlibdeps can't see.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4")
# The framework draws text only with fonts it finds through fontconfig's configuration.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fontconfig-config, fonts-dejavu-core")
include(CPack)
