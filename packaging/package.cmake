# `cpack -G DEB` in the build directory: one .deb with everything `cmake --install` puts in
# place, under /usr. Its dependencies are computed by dpkg-shlibdeps from the programs and
# the library, not listed by hand.
set(CPACK_PACKAGE_NAME plimo)
set(CPACK_PACKAGE_VENDOR "pLimo")
set(CPACK_PACKAGE_CONTACT "pLimo developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "pen-gesture recogniser that announces gestures on an Ivy bus")
set(CPACK_PACKAGE_DESCRIPTION
    "Draw one stroke with a pen or the mouse; pLimo resamples it to 17 points, describes\n"
    "its 16 segment directions and lets a 32-32-29 neural network name one of 29 gestures,\n"
    "which it writes in its window and announces on an Ivy software bus. Includes the\n"
    "headless plimo-cli and the C library libplimo.so.1 (plimo.h, pkg-config, CMake).")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A shlibs file for libplimo.so.1 and the ldconfig trigger.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
include(CPack)
