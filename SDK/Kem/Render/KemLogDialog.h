// KemLogDialog: the log-settings window. It lists the registered log categories against the
// nine log levels of one log listener (the filter), lets the user switch each level of each
// category, and the listener's verbose (header) flag at once. "Apply " and "OK" write the
// switches to the listener; "Cancel" and the title bar's close leave it as it was. The window
// runs on a thread of its own; the object is owned by the client's log settings.
#pragma once

#include <cstdint>

#include "Os/KemAllocator.h"
#include "Os/KemLogListener.h"
#include "Os/KemString.h"

enum : uint8_t
{
    KemLogDialogImageOn = 1,
    KemLogDialogImageOff = 2,
    KemLogDialogImageUnset = 3,
};

#define KEM_LOG_DIALOG_LEVELS 9
#define KEM_LOG_DIALOG_CAPTION 31

// One list row: the category, the row toggle of its name cell and the image of each level.
struct KemLogDialogRow
{
    int32_t category;
    bool toggle;
    uint8_t cells[KEM_LOG_DIALOG_LEVELS];
};

// The list as the window shows it.
struct KemLogDialogList
{
    KemLogDialogRow* rows;
    uint32_t count;
    uint8_t header[KEM_LOG_DIALOG_LEVELS]; // header image of each level column
    bool verbose;                          // the check box
    KemAllocator* allocator;
};

// One row per registered category, sorted by name (byte order), each level cell on or off as
// the listener has it, header images off, the check box from the listener's verbose flag.
// False (list empty) when the rows cannot be allocated.
bool KemLogDialogListFill(KemLogDialogList* list, KemLogListener* filter, KemAllocator* allocator);
void KemLogDialogListFree(KemLogDialogList* list);
// A click on a cell: column 0 (the name) sets all nine cells to on (toggle false) or off
// (toggle true) and flips the toggle; columns 1-9 flip that level between on and off.
void KemLogDialogListClick(KemLogDialogList* list, uint32_t row, uint32_t column);
// A click on level column 1-9's header: flips the header image and gives it to every row.
void KemLogDialogListClickHeader(KemLogDialogList* list, uint32_t column);
// Writes every cell to the listener: on enables, off disables, unset changes nothing.
void KemLogDialogListApply(const KemLogDialogList* list, KemLogListener* filter);
// The check box: the listener's verbose flag changes at once.
void KemLogDialogSetVerbose(KemLogDialogList* list, KemLogListener* filter, bool on);
// The caption: the title cut to 31 characters, or filled up with blanks to 31.
void KemLogDialogCaption(const char* title, char out[KEM_LOG_DIALOG_CAPTION + 1]);

struct KemLogDialogWindow;

struct KemLogDialog
{
    KemString title;
    KemLogListener* filter;
    KemLogDialogWindow* window;
    KemAllocator* allocator;
};

// Copies the title and prepares the window record (no window yet); null when either cannot
// be allocated.
KemLogDialog* KemLogDialogConstruct(KemLogDialog* dialog, const char* title, KemLogListener* filter,
                                    KemAllocator* allocator);
// Opens the window on a thread of its own unless it is open; nothing when it is.
void KemLogDialogShow(KemLogDialog* dialog);
// Closes the window, waits for its thread, frees the title and the record.
void KemLogDialogDestruct(KemLogDialog* dialog);
// The open window's X id, 0 while none is open.
uint32_t KemLogDialogGetWindowId(KemLogDialog* dialog);
bool KemLogDialogIsOpen(KemLogDialog* dialog);

// Pixel layout of the window (the client area), for drawing and hit tests.
enum : int
{
    KemLogDialogWidth = 807,
    KemLogDialogHeight = 344,
    KemLogDialogListX = 21,
    KemLogDialogListY = 71,
    KemLogDialogListW = 765,
    KemLogDialogListH = 216,
    KemLogDialogCategoryWidth = 200,
    KemLogDialogLevelWidth = 75,
    KemLogDialogButtonY = 310,
    KemLogDialogButtonW = 78,
    KemLogDialogButtonH = 22,
    KemLogDialogOkX = 99,
    KemLogDialogApplyX = 201,
    KemLogDialogCancelX = 303,
    KemLogDialogCheckX = 160,
    KemLogDialogCheckY = 26,
    KemLogDialogCheckW = 63,
    KemLogDialogCheckH = 13,
};
