# The Windows program's own files: corvane-sim.exe carries the page's logo as
# its icon and its version information (a resource script compiled by the
# toolchain's windres), and README.txt goes beside it in the portable folder.
# The .ico is made here from the same SVG as the Linux icons.
find_program(CORVANE_RSVG_CONVERT rsvg-convert REQUIRED)
find_program(CORVANE_ICOTOOL icotool REQUIRED)
enable_language(RC)

set(_win_out ${CMAKE_BINARY_DIR}/windows)
set(_win_svg ${CMAKE_SOURCE_DIR}/packaging/example.corvane.SnmpSimulator.svg)
set(CORVANE_WIN_ICON ${_win_out}/corvane-sim.ico)
# The sizes Explorer and the taskbar ask for; the largest is kept as PNG
# inside the .ico, as Windows expects at that size.
set(_win_pngs)
set(_win_png_commands)
foreach(_size 16 24 32 48 64)
  list(APPEND _win_pngs ${_win_out}/icon-${_size}.png)
  list(APPEND _win_png_commands COMMAND ${CORVANE_RSVG_CONVERT} -w ${_size} -h ${_size} -o ${_win_out}/icon-${_size}.png ${_win_svg})
endforeach()
add_custom_command(OUTPUT ${CORVANE_WIN_ICON}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_win_out}
  ${_win_png_commands}
  COMMAND ${CORVANE_RSVG_CONVERT} -w 256 -h 256 -o ${_win_out}/icon-256.png ${_win_svg}
  COMMAND ${CORVANE_ICOTOOL} -c -o ${CORVANE_WIN_ICON} ${_win_pngs} --raw=${_win_out}/icon-256.png
  DEPENDS ${_win_svg} VERBATIM)

configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/corvane-sim.rc.in ${_win_out}/corvane-sim.rc @ONLY)
set_source_files_properties(${_win_out}/corvane-sim.rc PROPERTIES OBJECT_DEPENDS ${CORVANE_WIN_ICON})
target_sources(corvane-sim PRIVATE ${_win_out}/corvane-sim.rc)

# The portable folder's README.txt, with Windows line ends.
set(CORVANE_WIN_README ${_win_out}/README.txt)
configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/README.txt.in ${CORVANE_WIN_README} @ONLY NEWLINE_STYLE CRLF)
