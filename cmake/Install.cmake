# Install rules of the SDK.  Installed, the prefix holds:
#   lib/libOrvixSDK.so*, its backend plug-ins next to it (found through the
#     library's run path, $ORIGIN), lib/cmake/OrvixSDK/ and lib/pkgconfig/;
#   include/OrvixSDK/;
#   bin/orvix-track and bin/orvix-detect;
#   share/orvix-sdk/: the data pack (orvix-tracker.cfg and what it names).
# Every path inside is relative, so the tree can move: the CMake package and
# the pkg-config file work out their prefix from their own location.
# (ORVIX_PACK_INSTALL_DIR is set in the top-level CMakeLists.txt.)

include(CMakePackageConfigHelpers)

install(TARGETS OrvixSDK EXPORT OrvixSDKTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY include/OrvixSDK DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(ORVIX_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/OrvixSDK)
install(EXPORT OrvixSDKTargets
  NAMESPACE OrvixSDK::
  DESTINATION ${ORVIX_CMAKE_INSTALL_DIR})
configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/OrvixSDKConfig.cmake.in
  ${CMAKE_BINARY_DIR}/generated/OrvixSDKConfig.cmake
  INSTALL_DESTINATION ${ORVIX_CMAKE_INSTALL_DIR}
  PATH_VARS ORVIX_PACK_INSTALL_DIR CMAKE_INSTALL_INCLUDEDIR)
write_basic_package_version_file(
  ${CMAKE_BINARY_DIR}/generated/OrvixSDKConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_BINARY_DIR}/generated/OrvixSDKConfig.cmake
  ${CMAKE_BINARY_DIR}/generated/OrvixSDKConfigVersion.cmake
  DESTINATION ${ORVIX_CMAKE_INSTALL_DIR})

# pkg-config: the prefix is found from the file's own folder (${pcfiledir}).
set(ORVIX_PKGCONFIG_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH ORVIX_PKGCONFIG_TO_PREFIX
  /prefix/${ORVIX_PKGCONFIG_INSTALL_DIR} /prefix)
string(REGEX REPLACE "/$" "" ORVIX_PKGCONFIG_TO_PREFIX "${ORVIX_PKGCONFIG_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/orvix-sdk.pc.in
  ${CMAKE_BINARY_DIR}/generated/orvix-sdk.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/generated/orvix-sdk.pc
  DESTINATION ${ORVIX_PKGCONFIG_INSTALL_DIR})
