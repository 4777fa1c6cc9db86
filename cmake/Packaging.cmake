# The Debian package: `cpack -G DEB` in the build folder makes
# orvix-sdk_<version>_amd64.deb from the install rules, with /usr as prefix.
# Its dependencies are computed from the shared libraries it holds
# (dpkg-shlibdeps); OpenCV's development files, needed to compile against the
# headers, and numpy, needed by the Python module, are recommended.
# Nothing is stripped: the library checks its plug-ins' bytes before loading
# them.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvix-sdk)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "orvix|SDK: CPU face tracking and facial feature detection")
set(CPACK_PACKAGE_DESCRIPTION
  "Tracks up to 20 faces in video (head pose, feature points, a fitted face \
mesh with its units, gaze and eye state), detects faces in still images and \
runs liveness checks. Holds the shared library with its backend plug-ins, \
headers, CMake and pkg-config files, the orvix-track and orvix-detect tools, \
the Python module orvix and the data pack of networks and face model.")
set(CPACK_PACKAGE_CONTACT "orvix|SDK developers <sdk@orvix.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES OFF)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The tools link the package's own library; dpkg-shlibdeps finds it here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
  "${CMAKE_BINARY_DIR}/lib")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libopencv-dev, python3-numpy")
# The Python examples read video with OpenCV's own module.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3-opencv")

include(CPack)
