# Where `cmake --install` puts the programs and their files, in the GNU
# directories under the prefix. The players go to TARVOL_INSTALL_GAMESDIR,
# the binary directory by default; a distribution that keeps games apart sets
# it (Debian: games, for /usr/games).
include(GNUInstallDirs)
set(TARVOL_INSTALL_GAMESDIR "${CMAKE_INSTALL_BINDIR}" CACHE STRING
    "Where the players go, relative to the prefix (bin, or games where games stand apart)")
set(TARVOL_INSTALL_UDEVRULESDIR "lib/udev/rules.d" CACHE STRING
    "Where udev reads the rule that gives the PC speaker to the user at the desk, relative to the prefix or absolute")
set(TARVOL_INSTALL_BASH_COMPLETIONDIR "${CMAKE_INSTALL_DATADIR}/bash-completion/completions" CACHE STRING
    "Where bash looks for the completion of a command, relative to the prefix")

install(TARGETS tarvol tarvol2 tarvol3 RUNTIME DESTINATION ${TARVOL_INSTALL_GAMESDIR})
install(TARGETS melodrift RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# One page for the three editions; tarvol2(6) and tarvol3(6) are links to it,
# made in the build tree and installed as links, so that the install
# manifest names them as it names every other file.
install(FILES man/tarvol.6 DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
install(FILES man/melodrift.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
file(MAKE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/man-links")
foreach(edition tarvol2 tarvol3)
  set(link "${CMAKE_CURRENT_BINARY_DIR}/man-links/${edition}.6")
  file(CREATE_LINK tarvol.6 "${link}" SYMBOLIC)
  install(FILES "${link}" DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
endforeach()

# A desktop entry for each player (they run in a terminal), their icon, and
# the AppStream metadata that software centres show.
install(FILES data/org.example.tarvol.desktop data/org.example.tarvol2.desktop data/org.example.tarvol3.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES data/org.example.tarvol.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES data/org.example.tarvol.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# The PC speaker for the user at the desk (udev reads /usr/lib/udev/rules.d
# and /etc/udev/rules.d; an install under another prefix copies the rule there).
install(FILES data/70-tarvol-pc-speaker.rules DESTINATION ${TARVOL_INSTALL_UDEVRULESDIR})

install(FILES completion/melodrift DESTINATION ${TARVOL_INSTALL_BASH_COMPLETIONDIR})
install(FILES LICENSE README.md CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
