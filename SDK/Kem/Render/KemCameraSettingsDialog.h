// KemCameraSettingsDialog: the camera's settings window. It lists the settings the camera's
// driver offers (brightness, contrast, saturation, white balance, ... as the camera has them):
// each range with its value, a bar to click at and a step down and up; each switch as a check
// box. A change goes to the camera at once; "Default" gives every setting its driver default
// and "Close" ends the window. The window runs on a thread of its own (KemDiagnosticWindow) and
// reaches the camera by its id, so it outlives no capturer; the owner hears when it ends.
#pragma once

#include <cstdint>

#include "Capture/KemVideoCapturer.h"
#include "Os/KemAllocator.h"

// The form, in client pixels.
enum : int
{
    KemCameraSettingsWidth = 460,
    KemCameraSettingsTop = 12,
    KemCameraSettingsRowHeight = 30,
    KemCameraSettingsCellHeight = 22,
    KemCameraSettingsNameX = 10,
    KemCameraSettingsNameW = 140,
    KemCameraSettingsDownX = 155,
    KemCameraSettingsStepW = 24,
    KemCameraSettingsBarX = 184,
    KemCameraSettingsBarW = 170,
    KemCameraSettingsUpX = 359,
    KemCameraSettingsValueX = 388,
    KemCameraSettingsValueW = 60,
    KemCameraSettingsButtonW = 90,
    KemCameraSettingsButtonH = 26,
    KemCameraSettingsDefaultX = 10,
    KemCameraSettingsCloseX = KemCameraSettingsWidth - 10 - KemCameraSettingsButtonW,
};

// What the window shows: the camera's settings as last read or kept.
struct KemCameraSettingsView
{
    uint32_t count;
    KemVideoCapturerControl controls[KEM_VIDEO_CAPTURER_CONTROLS_MAX];
};

// The client height for count settings, and the top of the button row in it.
int KemCameraSettingsHeight(uint32_t count);
int KemCameraSettingsButtonY(uint32_t count);

enum KemCameraSettingsClickKind
{
    KemCameraSettingsClickNone = 0,
    KemCameraSettingsClickSet = 1,      // row takes value
    KemCameraSettingsClickDefaults = 2, // every setting its default
    KemCameraSettingsClickClose = 3,
};
struct KemCameraSettingsClick
{
    int kind;
    uint32_t row;
    int32_t value;
};
// What a left click at (x, y) of the client area asks for: a step down or up (a twentieth of
// the range, at least the driver's step), the bar's value under the pointer, a switch turned
// over, the defaults or the end; a value always within the range and on the driver's steps.
KemCameraSettingsClick KemCameraSettingsHit(const KemCameraSettingsView* view, int x, int y);
// Draws the view into a canvas of KemCameraSettingsWidth x KemCameraSettingsHeight(count).
struct KemDiagCanvas;
void KemCameraSettingsPaint(const KemCameraSettingsView* view, KemDiagCanvas* canvas);

struct KemCameraSettingsWindow;
// Called on the window thread as the window ends (closed by the user or by Close).
typedef void (*KemCameraSettingsEnded)(void* context);

struct KemCameraSettingsDialog
{
    KemCameraSettingsWindow* window;
    KemAllocator* allocator;
};

// Reads the settings of the camera (id: the capturer's; name: the window's title, followed by
// " Properties") and prepares its window. False, nothing kept, when the camera offers no
// setting or the window cannot be prepared.
bool KemCameraSettingsDialogConstruct(KemCameraSettingsDialog* dialog, const char* name, const char* id,
                                      KemCameraSettingsEnded ended, void* context, KemAllocator* allocator);
// Closes the window, waits for its thread and releases what the dialog holds.
void KemCameraSettingsDialogDestruct(KemCameraSettingsDialog* dialog);
// Opens the window (its thread); false when it cannot be started.
bool KemCameraSettingsDialogShow(KemCameraSettingsDialog* dialog);
void KemCameraSettingsDialogClose(KemCameraSettingsDialog* dialog);
bool KemCameraSettingsDialogIsOpen(KemCameraSettingsDialog* dialog);
uint32_t KemCameraSettingsDialogGetWindowId(KemCameraSettingsDialog* dialog);
// The settings the window shows now (window thread's copy, taken under no lock: for tests
// once the window has settled).
void KemCameraSettingsDialogGetView(KemCameraSettingsDialog* dialog, KemCameraSettingsView* view);
