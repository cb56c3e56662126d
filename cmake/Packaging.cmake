# The packages, made by CPack from the install rules: a native build makes
# vesk-render's Debian package, the Windows build the zip of Vesk.exe. Both
# are named and versioned from project(), the one place the version is written.
set(CPACK_PACKAGE_VENDOR "The Vesk developers")
set(CPACK_PACKAGE_CONTACT "The Vesk developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
# Beside the build, unless a package preset names a folder.
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME Vesk)
  set(CPACK_PACKAGE_FILE_NAME Vesk-${PROJECT_VERSION}-win64)
  # Unpacked, the zip is one folder of that name.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME vesk-render)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "headless renderer of the Vesk path tracer's scene")
  # The summary is the control file's first line, this the text under it.
  set(CPACK_PACKAGE_DESCRIPTION "vesk-render renders passes of Vesk's one scene with a progressive
Monte-Carlo path tracer and writes the picture the Vesk program shows
after them, byte for byte, as a PNG, with the running average as PFM or
OpenEXR. A parallel mode renders on every core with draws of its own,
in partial runs that merge exactly, which vesk-render-slurm spreads over
a Slurm cluster as a job array and a dependent merge.")
  set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
  # vesk-render-slurm submits through Slurm's client commands.
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS slurm-client)
  # name_version_architecture.deb, the architecture dpkg's own.
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  # Depends from the libraries the binary links (dpkg-shlibdeps), so that
  # apt installs their run-time packages and nothing of the build.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_STRIP_FILES ON)
endif()

include(CPack)
