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
