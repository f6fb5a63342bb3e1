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
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development)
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

# Man pages, generated from each command's -h text (help2man) with the
# examples of share/man/, quench-project(5) from the keys the option table
# makes, all gzip-compressed; the bash completion, which reads the tool's own
# option table when it runs.
if(QUENCH_BUILD_TOOL)
  find_program(QUENCH_HELP2MAN help2man)
  if(QUENCH_HELP2MAN)
    set(QUENCH_MAN_PAGES)
    foreach(entry "|trim sprites and pack them into atlases"
                  "pack|trim sprites and pack them into atlas pages with a data file"
                  "rects|print the tight rectangle of non-transparent pixels of PNG files"
                  "info|print the library's exports and debug tables"
                  "build|build the atlases of a project file, incrementally"
                  "init|write a starting project file for a folder of sprites"
                  "clean|remove the build cache of a project's atlases")
      string(REPLACE "|" ";" entry "${entry}")
      list(GET entry 0 command)
      list(GET entry 1 name)
      if(command)
        set(stem quench-${command})
      else()
        set(stem quench)
      endif()
      set(page ${PROJECT_BINARY_DIR}/man/${stem}.1.gz)
      set(readme)
      if(command STREQUAL "pack")
        set(readme -DREADME=${PROJECT_SOURCE_DIR}/README.md)
      endif()
      add_custom_command(OUTPUT ${page}
        COMMAND ${CMAKE_COMMAND} -DHELP2MAN=${QUENCH_HELP2MAN} -DTOOL=$<TARGET_FILE:quench> "-DCOMMAND=${command}"
                "-DNAME=${name}" -DVERSION=${PROJECT_VERSION} -DINCLUDE=${PROJECT_SOURCE_DIR}/share/man/${stem}.h2m
                ${readme} -DOUTPUT=${page} -P ${PROJECT_SOURCE_DIR}/cmake/ManPage.cmake
        DEPENDS quench ${PROJECT_SOURCE_DIR}/cmake/ManPage.cmake ${PROJECT_SOURCE_DIR}/cmake/ManText.cmake
                ${PROJECT_SOURCE_DIR}/share/man/${stem}.h2m ${PROJECT_SOURCE_DIR}/README.md VERBATIM)
      list(APPEND QUENCH_MAN_PAGES ${page})
    endforeach()
    set(project_page ${PROJECT_BINARY_DIR}/man/quench-project.5.gz)
    add_custom_command(OUTPUT ${project_page}
      COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:quench> -DSAMPLES=${PROJECT_SOURCE_DIR}/samples/sprites
              -DTEMPLATE=${PROJECT_SOURCE_DIR}/share/man/quench-project.5.in -DVERSION=${PROJECT_VERSION}
              -DOUTPUT=${project_page} -P ${PROJECT_SOURCE_DIR}/cmake/ProjectManPage.cmake
      DEPENDS quench ${PROJECT_SOURCE_DIR}/cmake/ProjectManPage.cmake ${PROJECT_SOURCE_DIR}/cmake/ManText.cmake
              ${PROJECT_SOURCE_DIR}/share/man/quench-project.5.in VERBATIM)
    add_custom_target(quench_man_pages ALL DEPENDS ${QUENCH_MAN_PAGES} ${project_page})
    install(FILES ${QUENCH_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
    install(FILES ${project_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man5 COMPONENT runtime)
  else()
    message(WARNING "help2man not found: no man pages (scripts/install-deps.sh installs it)")
  endif()
  install(FILES share/quench.bash-completion DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME quench COMPONENT runtime)
  # The guide the man pages point to, compressed as Debian ships documents.
  set(readme_gz ${PROJECT_BINARY_DIR}/doc/README.md.gz)
  add_custom_command(OUTPUT ${readme_gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/doc
    COMMAND gzip -9n < ${PROJECT_SOURCE_DIR}/README.md > ${readme_gz}
    DEPENDS ${PROJECT_SOURCE_DIR}/README.md)
  add_custom_target(quench_readme ALL DEPENDS ${readme_gz})
  install(FILES ${readme_gz} DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
endif()

# The Debian packages (cpack -G DEB), under /usr: quench (the runtime
# component: the tool, the library, libquench_pack.so, the Python module, man
# pages, completion, the README) and quench-dev (the development component:
# headers, the static runtime, the CMake package, the pkg-config file, the
# libquench_pack.so link). Depends come from the shared libraries the
# binaries really load (dpkg-shlibdeps).
set(CPACK_PACKAGE_NAME quench)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Sprite trimmer and atlas packer, with its library, C++ API and Python module")
set(CPACK_PACKAGE_CONTACT "quench developers <quench@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME quench)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME quench-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "Sprite trimmer and atlas packer: the quench tool, its library and Python module")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "Sprite trimmer and atlas packer: headers, CMake package and pkg-config file for the C++ API")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
# The library is freestanding and the package's own shared libraries resolve
# each other; python3 loads the module.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "python3")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "quench (= ${PROJECT_VERSION})")
include(CPack)
