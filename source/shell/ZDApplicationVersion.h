// The running program's version text: major, minor and patch numbers and the build text, joined
// with "." ("3.6.16.0002"; the build text keeps its leading zeros). The numbers come from
// cmake/ZivraDesktopVersion.cmake, which the package build reads too. Any thread.
#pragma once

#include <QString>

QString ZDGetApplicationVersion();
