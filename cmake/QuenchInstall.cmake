# What `cmake --install` puts under the prefix, all of it relocatable: the tool
# in bin/, the library in lib/quench/ (where the tool looks for it from its own
# place), the headers, the runtime, the packer, a CMake package and a
# pkg-config file, the man pages and the bash completion.
include(CMakePackageConfigHelpers)

set(QUENCH_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/quench)
set(QUENCH_INSTALL_LIBRARY ${CMAKE_INSTALL_LIBDIR}/quench/$<TARGET_FILE_NAME:quench_library>)

install(TARGETS quench_library LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/quench COMPONENT runtime)
install(FILES include/quench/abi.h host/runtime/include/quench/runtime.hpp
              host/runtime/include/quench/elf_symbols.hpp
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quench COMPONENT development)
target_include_directories(quench_abi INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
set(QUENCH_EXPORTED_TARGETS quench_abi quench_runtime)
if(QUENCH_BUILD_TOOL)
  list(APPEND QUENCH_EXPORTED_TARGETS quench_pack)
  install(FILES host/packer/include/quench/pack.hpp DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quench
          COMPONENT development)
endif()
install(TARGETS ${QUENCH_EXPORTED_TARGETS} EXPORT quenchTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime)
if(QUENCH_BUILD_TOOL)
  install(TARGETS quench RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
endif()

install(EXPORT quenchTargets NAMESPACE quench:: DESTINATION ${QUENCH_INSTALL_CMAKEDIR} COMPONENT development)
configure_package_config_file(cmake/quenchConfig.cmake.in ${PROJECT_BINARY_DIR}/quenchConfig.cmake
                              INSTALL_DESTINATION ${QUENCH_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/quenchConfigVersion.cmake COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/quenchConfig.cmake ${PROJECT_BINARY_DIR}/quenchConfigVersion.cmake
        DESTINATION ${QUENCH_INSTALL_CMAKEDIR} COMPONENT development)

# pkg-config: paths from the .pc file's own folder, so a moved tree still works.
file(RELATIVE_PATH QUENCH_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" QUENCH_PC_TO_PREFIX "${QUENCH_PC_TO_PREFIX}")
configure_file(cmake/quench.pc.in ${PROJECT_BINARY_DIR}/quench.pc.configured @ONLY)
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/quench.pc INPUT ${PROJECT_BINARY_DIR}/quench.pc.configured)
install(FILES ${PROJECT_BINARY_DIR}/quench.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

# Man pages, generated from each command's -h text (help2man), and the bash
# completion, which reads the same text when it runs.
if(QUENCH_BUILD_TOOL)
  find_program(QUENCH_HELP2MAN help2man)
  if(QUENCH_HELP2MAN)
    set(QUENCH_MAN_PAGES)
    foreach(entry "|trim sprites and pack them into atlases"
                  "pack|trim sprites and pack them into atlas pages with a data file"
                  "rects|print the tight rectangle of non-transparent pixels of PNG files"
                  "info|print the library's exports and debug tables"
                  "build|build the atlases of a project file, incrementally"
                  "init|write a starting project file for a folder of sprites")
      string(REPLACE "|" ";" entry "${entry}")
      list(GET entry 0 command)
      list(GET entry 1 name)
      if(command)
        set(page ${PROJECT_BINARY_DIR}/man/quench-${command}.1)
      else()
        set(page ${PROJECT_BINARY_DIR}/man/quench.1)
      endif()
      add_custom_command(OUTPUT ${page}
        COMMAND ${CMAKE_COMMAND} -DHELP2MAN=${QUENCH_HELP2MAN} -DTOOL=$<TARGET_FILE:quench> "-DCOMMAND=${command}"
                "-DNAME=${name}" -DVERSION=${PROJECT_VERSION} -DOUTPUT=${page}
                -P ${PROJECT_SOURCE_DIR}/cmake/ManPage.cmake
        DEPENDS quench ${PROJECT_SOURCE_DIR}/cmake/ManPage.cmake VERBATIM)
      list(APPEND QUENCH_MAN_PAGES ${page})
    endforeach()
    add_custom_target(quench_man_pages ALL DEPENDS ${QUENCH_MAN_PAGES})
    install(FILES ${QUENCH_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
  else()
    message(WARNING "help2man not found: no man pages (scripts/install-deps.sh installs it)")
  endif()
  install(FILES share/quench.bash-completion DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME quench COMPONENT runtime)
endif()

# The Debian package (cpack -G DEB): what is installed above, under /usr,
# depending on the shared libraries the binaries really load (dpkg-shlibdeps).
set(CPACK_PACKAGE_NAME quench)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Sprite trimmer and atlas packer, with its library, C++ API and Python module")
set(CPACK_PACKAGE_CONTACT "quench developers <quench@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The library is freestanding and the package's own shared libraries resolve
# each other; python3 loads the module.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3")
include(CPack)
