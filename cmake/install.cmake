# Install rules: the two programs, their manual pages and the bash
# completion (one file under each program's name, so that bash-completion
# loads it on demand for either). `make install PREFIX=... DESTDIR=...` or
# `cmake --install <build dir>` runs them.
include(GNUInstallDirs)

install(TARGETS morvdbb morvfind RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/doc/morvdbb.1 ${PROJECT_SOURCE_DIR}/doc/morvfind.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
foreach(program morvdbb morvfind)
  install(FILES ${PROJECT_SOURCE_DIR}/tools/completion/morv.bash
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME ${program})
endforeach()
