# The native tools for Unix users: their system-call choices and linking,
# the man pages made from their own --help and --version, the installation
# (lower-case names, as is usual on Unix) and the packages (cpack: a .tar.gz
# and a .deb).
include(GNUInstallDirs)

set(QM_POSIX_TOOLS applyppf makeppf)

foreach(feature QM_HAVE_MKOSTEMP QM_HAVE_SEEK_DATA QM_HAVE_O_TMPFILE QM_HAVE_FALLOCATE QM_HAVE_FICLONE
                QM_HAVE_COPY_FILE_RANGE)
  if(${feature})
    target_compile_definitions(ppfcli_platform PRIVATE ${feature}=1)
  else()
    target_compile_definitions(ppfcli_platform PRIVATE ${feature}=0)
  endif()
endforeach()

if(QM_STATIC_TOOLS)
  foreach(tool IN LISTS QM_POSIX_TOOLS)
    target_link_options(${tool} PRIVATE -static)
  endforeach()
endif()

# Man pages: help2man runs each built program for its --help and --version
# and adds the sections of unix/TOOL.h2m.
# -DQM_HELP2MAN=none goes without them.
find_program(QM_HELP2MAN help2man)
if(NOT EXISTS "${QM_HELP2MAN}")
  message(STATUS "help2man not found: no man pages (install help2man for them)")
  set(QM_HELP2MAN "")
endif()
set(QM_MAN_NAME_applyppf "apply, undo and check PPF patches on CD images")
set(QM_MAN_NAME_makeppf "make a PPF 3.0 patch from an original and a modified image")
set(man_pages)
foreach(tool IN LISTS QM_POSIX_TOOLS)
  if(QM_HELP2MAN)
    set(page ${CMAKE_BINARY_DIR}/man/${tool}.1)
    set(include_file ${PROJECT_SOURCE_DIR}/unix/${tool}.h2m)
    add_custom_command(OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${QM_HELP2MAN} --no-info --no-discard-stderr --section=1
              "--name=${QM_MAN_NAME_${tool}}" --include=${include_file}
              --output=${page} $<TARGET_FILE:${tool}>
      DEPENDS ${tool} ${include_file}
      COMMENT "Making the man page ${tool}.1"
      VERBATIM)
    list(APPEND man_pages ${page})
    install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
  install(PROGRAMS $<TARGET_FILE:${tool}> DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME ${tool})
  # install(PROGRAMS) leaves --strip (and the packages' CPACK_STRIP_FILES) to us.
  if(CMAKE_STRIP)
    install(CODE "if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${tool}\")
    endif()")
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/unix/${tool}.bash-completion
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${tool})
endforeach()
if(man_pages)
  add_custom_target(man_pages ALL DEPENDS ${man_pages})
endif()

set(CPACK_PACKAGE_NAME quillmend-tools)
set(CPACK_PACKAGE_VENDOR "Inkwell Circle")
set(CPACK_PACKAGE_VERSION ${QM_VERSION_TEXT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "PPF patch tools: apply, undo, check and make PPF patches")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://quillmend.example.org/")
set(CPACK_PACKAGE_CONTACT "bugs@quillmend.example.org")
set(CPACK_GENERATOR TGZ DEB)
set(CPACK_PACKAGE_FILE_NAME
    "${CPACK_PACKAGE_NAME}-${QM_VERSION_TEXT}-linux-${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Inkwell Circle <bugs@quillmend.example.org>")
# A statically linked package depends on nothing; otherwise dpkg-shlibdeps
# (dpkg-dev) finds the libraries the programs need.
if(NOT QM_STATIC_TOOLS)
  find_program(QM_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(QM_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  endif()
endif()
include(CPack)
