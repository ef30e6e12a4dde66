// What the frame side of KemWindow (KemWindow.cpp) and its message loop
// (KemWindowMessageLoop.cpp) call of each other.
#pragma once

#include "Render/KemWindow.h"

int KemLabelFontGetLogCategory(); // "KemUi", shared by the user-interface modules

enum KemWindowNativeKind
{
    KemWindowNativeTopLevel = 0,
    KemWindowNativeChild = 1,
    KemWindowNativePopup = 2,
};

// Creates the native window on the loop thread (windowRect gives the place of children and
// pop-ups); false when it cannot be made.
bool KemWindowLoopCreate(KemWindow* window, int kind, const char* title);
// Destroys the native window without event 2 (it must still exist).
void KemWindowLoopDestroy(KemWindow* window);
// Runs fn(context) on the loop thread and returns when it ran (at once on that thread).
void KemWindowLoopRun(void (*fn)(void* context), void* context);

// Gives the window manager the sizing mode's hints (fixed size, the video's aspect, or none).
void KemWindowApplySizingHints(KemWindow* window);
// Takes the window out of its KemWindow parent's anchored children.
void KemWindowDetachFromParent(KemWindow* window);
// Ends the render thread (once) and releases submitters still waiting.
void KemWindowStopRenderThread(KemWindow* window);
// After a client size change on the loop thread: the layout is redone with the next frame and
// anchored children follow by (dx, dy).
void KemWindowClientSizeChanged(KemWindow* window, int32_t dx, int32_t dy);
// Adds the pan of a drag with the left button held.
void KemWindowDragTo(KemWindow* window, int32_t x, int32_t y, bool leftHeld);
