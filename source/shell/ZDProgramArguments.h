// The program's command line as the entry kept it, and the audio-only mode it selects ("-novideo"
// or "-AudioOnly" after the program path, exact case). The bridge reads both when it starts the
// client library and registers the call window.
#pragma once

#include <QStringList>

// Keeps the arguments (argv[0] is the program path); a later call replaces them.
void ZDKeepProgramArguments(int argc, const char* const* argv);
QStringList ZDGetProgramArguments();
bool ZDAudioOnlyMode();
