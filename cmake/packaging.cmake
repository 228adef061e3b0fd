# Installing TarnWell as a Debian program, and its package (cpack, "make package").
# Paths are relative to the prefix, /usr in the package; the program finds its
# own files in ../share/tarnwell beside its bin folder (core/data_paths).
set(PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Relocations resolved and made read-only at start, as Debian builds programs.
target_link_options(tarnwell PRIVATE -Wl,-z,relro,-z,now)
install(TARGETS tarnwell RUNTIME DESTINATION bin)
if(TARNWELL_DESKTOP)
  install(FILES ${CMAKE_SOURCE_DIR}/src/desktop/icon/app.ico DESTINATION share/tarnwell)
endif()
install(FILES ${PACKAGING_DIR}/tarnwell.desktop DESTINATION share/applications)
install(FILES ${PACKAGING_DIR}/icons/tarnwell.svg DESTINATION share/icons/hicolor/scalable/apps)
foreach(size 48 128 256)
  install(FILES ${PACKAGING_DIR}/icons/tarnwell-${size}.png
          DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME tarnwell.png)
endforeach()
install(FILES ${PACKAGING_DIR}/tarnwell.service DESTINATION lib/systemd/user)
install(FILES ${PACKAGING_DIR}/copyright DESTINATION share/doc/tarnwell)

# The AppStream release and the manual page carry the project's version.
set(PACKAGING_OUT ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${PACKAGING_OUT})
configure_file(${PACKAGING_DIR}/tarnwell.metainfo.xml.in ${PACKAGING_OUT}/tarnwell.metainfo.xml @ONLY)
configure_file(${PACKAGING_DIR}/tarnwell.1.in ${PACKAGING_OUT}/tarnwell.1 @ONLY)
install(FILES ${PACKAGING_OUT}/tarnwell.metainfo.xml DESTINATION share/metainfo)

# The manual page and the changelog go compressed, as Debian keeps them.
find_program(GZIP_PROGRAM gzip REQUIRED)
foreach(pair "${PACKAGING_OUT}/tarnwell.1|tarnwell.1.gz" "${PACKAGING_DIR}/changelog|changelog.gz")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 in)
  list(GET pair 1 out)
  add_custom_command(
    OUTPUT ${PACKAGING_OUT}/${out}
    COMMAND ${GZIP_PROGRAM} -9 -n -c ${in} > ${PACKAGING_OUT}/${out}
    DEPENDS ${in}
    VERBATIM)
  list(APPEND PACKAGING_COMPRESSED ${PACKAGING_OUT}/${out})
endforeach()
add_custom_target(tarnwell_compressed_docs ALL DEPENDS ${PACKAGING_COMPRESSED})
install(FILES ${PACKAGING_OUT}/tarnwell.1.gz DESTINATION share/man/man1)
install(FILES ${PACKAGING_OUT}/changelog.gz DESTINATION share/doc/tarnwell)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnwell)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "TarnWell Maintainers <maintainers@users.noreply.c-seed-2cb6e9a3.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "file server for the local network, used from phones' browsers")
set(CPACK_PACKAGE_DESCRIPTION
    "TarnWell serves one shared folder of this computer to the phones, tablets and\n"
    "laptops on the same network, which use it from their web browsers: sending\n"
    "and fetching files, a chat between devices, and PDF, image, office document\n"
    "and video tools. A control window approves each new device; without a\n"
    "display it runs headless, also as a systemd user service.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Without these the tools say what is missing: office documents (LibreOffice),
# the video tools (FFmpeg), the watermark's font and the window's fonts.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "libreoffice-writer, libreoffice-calc, libreoffice-impress, ffmpeg, fonts-liberation2, fonts-inter, fonts-noto-color-emoji")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
