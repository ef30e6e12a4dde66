# The program's version, in one place: the desktop's ZDGetApplicationVersion is built from these
# numbers, and the installable package takes its version from the same file.
set(ZD_VERSION_MAJOR 3)
set(ZD_VERSION_MINOR 6)
set(ZD_VERSION_PATCH 16)
# The build text keeps its leading zeros.
set(ZD_VERSION_BUILD "0002")
set(ZD_VERSION_TEXT "${ZD_VERSION_MAJOR}.${ZD_VERSION_MINOR}.${ZD_VERSION_PATCH}.${ZD_VERSION_BUILD}")
