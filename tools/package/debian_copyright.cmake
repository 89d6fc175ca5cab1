# cmake -DLICENSE=LICENSE -DOUTPUT=copyright -P debian_copyright.cmake
# The package's copyright file in Debian's machine-readable format, made from LICENSE: its
# copyright line gives the Copyright field and its text the licence paragraph.
cmake_minimum_required(VERSION 3.20)

foreach(variable LICENSE OUTPUT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "debian_copyright: ${variable} is not set")
  endif()
endforeach()
file(READ "${LICENSE}" text)
if(NOT text MATCHES "^MIT License\n\nCopyright \\(c\\) ([^\n]+)\n\n(.*[^\n])\n*$")
  message(FATAL_ERROR "debian_copyright: ${LICENSE} is not the MIT licence with one copyright line")
endif()
set(holder "${CMAKE_MATCH_1}")
set(terms "${CMAKE_MATCH_2}")
# Each line of the licence text one blank in; an empty line becomes " ." as the format asks.
string(REGEX REPLACE "\n\n" "\n.\n" terms "${terms}")
string(REGEX REPLACE "\n" "\n " terms "${terms}")
file(WRITE "${OUTPUT}" "\
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: fernkom

Files: *
Copyright: ${holder}
License: Expat
 ${terms}
")
