// KemVideoCapturer: one camera, independent of the operating system. Holds its name, id and
// description, the sorted list of capture formats its back end reports, the format it
// captures, the start/stop state machine and the callbacks through which frames reach the
// application.
#pragma once

// Module start-up: registers the "KemVideoCapturer" category and starts the back end.
// False when the category cannot be registered.
bool KemVideoCapturerInitialize();
void KemVideoCapturerUninitialize();

// The module's category; -1 until registered.
int KemVideoCapturerGetLogCategory();
