# Where a package puts its files, relative to the install prefix or to the
# archive's top folder: on Windows a folder to unzip anywhere, holding
# razeni.exe, its manual as plain text (when groff is there to make it), the
# README, the licence and the build record; elsewhere the usual tree, with
# razeni(1).
#
# razeni_layout(NAME WINDOWS TEXT) sets in the caller NAME_bindir,
# NAME_docdir and NAME_mandir (empty on Windows), and NAME_files, every file
# the package holds, which the tests compare with what arrives. TEXT says
# whether the Windows package has the text manual. Needs GNUInstallDirs.
function(razeni_layout name windows text)
  if(windows)
    set(bindir .)
    set(docdir .)
    set(mandir "")
    set(files razeni.exe LICENSE README.md build-record.txt)
    if(text)
      list(APPEND files razeni.txt)
    endif()
  else()
    set(bindir ${CMAKE_INSTALL_BINDIR})
    set(docdir ${CMAKE_INSTALL_DOCDIR})
    set(mandir ${CMAKE_INSTALL_MANDIR}/man1)
    set(files ${bindir}/razeni ${mandir}/razeni.1 ${docdir}/LICENSE ${docdir}/README.md
              ${docdir}/build-record.txt)
  endif()
  set(${name}_bindir ${bindir} PARENT_SCOPE)
  set(${name}_docdir ${docdir} PARENT_SCOPE)
  set(${name}_mandir ${mandir} PARENT_SCOPE)
  set(${name}_files ${files} PARENT_SCOPE)
endfunction()
