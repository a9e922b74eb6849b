# Run by CPack after it has installed the project into its staging tree and before it builds the
# Debian package: compresses the manual page as Debian wants it (gzip -9, no name or time stamp),
# swaps the plain install's LICENSE for the copyright file, and adds the changelog that every
# Debian package carries.
set(root ${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
set(docdir ${root}/${CPACK_TRELVANE_DOCDIR})

function(gzip_in_place file)
  execute_process(COMMAND gzip -9nf ${file} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${file} failed")
  endif()
endfunction()

file(GLOB pages ${root}/${CPACK_TRELVANE_MANDIR}/man*/*)
if(NOT pages)
  message(FATAL_ERROR "no manual page in ${root}/${CPACK_TRELVANE_MANDIR}")
endif()
foreach(page ${pages})
  gzip_in_place(${page})
endforeach()

# Debian wants the licence in the copyright file only, not as a file of its own as well.
file(REMOVE ${docdir}/LICENSE)
file(COPY_FILE ${CPACK_TRELVANE_COPYRIGHT} ${docdir}/copyright)
file(CHMOD ${docdir}/copyright PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

file(WRITE ${docdir}/changelog "\
${CPACK_PACKAGE_NAME} (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium

  * Release ${CPACK_PACKAGE_VERSION}.

 -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${CPACK_TRELVANE_CHANGELOG_DATE}
")
gzip_in_place(${docdir}/changelog)
