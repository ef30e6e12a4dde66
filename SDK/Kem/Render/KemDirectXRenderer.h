// KemDirectXRenderer: draws one video window's pictures in software. A device is a display
// connection of the renderer's own with a shared-memory (MIT-SHM) image the size of the
// window's client area, its back buffer: each picture is scaled from its visible part into the
// back buffer at the destination rectangle and converted to BGRA there, the margins are painted
// in the window's background colour, the labels are blended over it (background, RGBA picture,
// FreeType text) and the image is put on the window under the process-wide present lock.
// A second path ("BackbufferMode") converts the picture at its own size and stretches it when
// presenting.
//
// Devices are built and released on the process-wide "KemDirectXDeviceFactory" thread (after a
// random sleep below 100 ms that spreads simultaneous creations) and swapped into the renderer
// when ready, so a render call waits for a device only on first use, after a loss and on
// hiding. A device is lost when its attach fails, its window is destroyed or its connection
// drops (result 6); a window moved to another monitor or resized gets a new device.
//
// Render calls come from one thread (the window's render thread); the setters, show and hide
// may come from any thread. Log category "KemRenderer".
#pragma once

#include <atomic>
#include <cstdint>

#include "Os/KemAllocator.h"
#include "Os/KemMutex.h"
#include "Os/KemSemaphore.h"
#include "Os/KemString.h"
#include "Os/KemThread.h"
#include "Os/KemTime.h"
#include "Render/KemRect.h"
#include "Render/KemVideoLabel.h"
#include "Video/KemYuv420Image.h"

struct PlatformX11Surface;
struct KemDirectXDeviceFactory;
struct KemDirectXLabelImage;
struct KemDirectXLabelFont;

// Render results.
enum : int32_t
{
    KemDirectXRenderDrawn = 1,         // also when only the present failed on the back-buffer path
    KemDirectXRenderHidden = 2,        // hidden window or empty client area: nothing drawn
    KemDirectXRenderDeviceFailed = 4,  // a device creation failed (surface path: drawn with the old one)
    KemDirectXRenderFailed = 5,        // a drawing step failed
    KemDirectXRenderDeviceLost = 6,    // the device was lost or does not exist
    KemDirectXRenderDestructing = 7,   // the renderer is being destructed
};

// What the renderer reads of its window. The window fills it once with pointers to its own
// fields, which must outlive the renderer; null pointers read as: no name, black background,
// conversion mode 2, no labels. The client size is asked of the X server at every frame.
struct KemDirectXWindowView
{
    const uint32_t* hwnd;              // X window id; 0 when the window is gone
    const KemString* name;             // names the window in log lines
    const uint8_t* backgroundColor;    // red, green, blue
    const uint32_t* conversionMode;    // 0 by picture size, 1 always dithered, 2 never
    KemMutex* labelLock;               // held while labels are drawn
    KemVector_KemVideoLabel* labels;   // drawn in order over the picture
};

// The filters of one stretch (luma and chroma, both directions) and their scratch rows.
struct KemDirectXScaleFilter
{
    int32_t* start;        // per output: the first source sample
    int16_t* coefficients; // per output: taps values summing to 1 << 14, then zeros up to stride
    int32_t taps, stride, srcSize, dstSize, first, count;
};
struct KemDirectXScaler
{
    KemDirectXScaleFilter filters[4];
    uint8_t* scratch;
    uint64_t scratchSize;
};

// A device and everything owned with it; swapped as a whole.
struct KemDirectXRendererDevice
{
    KemAllocator* allocator;
    KemDirectXWindowView* window; // null in an empty device
    uint32_t hwnd;
    PlatformX11Surface* surface;  // connection, window and back-buffer image; null in an empty device
    uint32_t adapter;             // 0 on the primary monitor (or on none), else 1
    uint32_t surfaceFormat;       // 22: 32-bit BGRX
    uint32_t displayFormat;       // 22
    uint32_t presentInterval;     // 1
    uint32_t refreshRate;         // Hz, from XRandR (60 when the server does not say)
    uint32_t backBufferWidth;     // the client size (surface path) or the picture's (back-buffer path)
    uint32_t backBufferHeight;
    uint8_t* backPixels;          // back-buffer path: the picture converted at its size (BGRA)
    uint32_t imageWidth;          // the shared image: the client size when the device was made
    uint32_t imageHeight;
    uint32_t maxTextureWidth;     // bounds of the picture surface
    uint32_t maxTextureHeight;
    KemYuv420Image surfaceImage;  // a picture larger than the bounds, scaled down to them
    uint32_t surfaceWidth;        // 0: none
    uint32_t surfaceHeight;
    KemDirectXScaler surfaceScaler;
    KemYuv420Image scaledImage;   // the visible part scaled to the destination (even sizes)
    KemDirectXScaler scaler;
    uint8_t* oddPixels;           // conversion of an odd-sized part, copied into the back buffer
    uint64_t oddSize;
    uint32_t scaledWidth;
    uint32_t scaledHeight;
    KemDirectXLabelImage* labelImages; // the labels' images on this device, in label order
    KemDirectXLabelFont* labelFonts;   // the text segments' fonts on this device
};

// The one device request of a renderer. States: 0 idle, 1 creation requested, 2 created,
// 3 creation failed, 4 destruction requested, 5 destroyed.
struct KemDirectXDeviceRequest
{
    KemAllocator* allocator;
    std::atomic<uint32_t> state;
    KemSemaphore createdSemaphore;
    KemSemaphore destroyedSemaphore;
    KemDirectXWindowView* window;
    uint32_t hwnd;
    uint32_t width;
    uint32_t height;
    uint32_t imageWidth;
    uint32_t imageHeight;
    KemDirectXDeviceFactory* factory;
    KemDirectXRendererDevice device; // being built, or handed back for destruction
    KemDirectXDeviceRequest* next;   // in the factory's queue
};

struct KemDirectXRenderer
{
    KemAllocator* allocator;
    KemMutex lock; // held for a whole render call and by the setters
    uint8_t deviceInvalid;
    uint8_t visible;
    KemDirectXRendererDevice device;
    uint32_t frameCount;
    uint32_t method; // 2 surface, 1 back buffer, 0 being destructed
    KemTime lastFpsTime;
    uint32_t reserved;
    uint8_t softVsync;
    KemDirectXWindowView* window;
    KemDirectXDeviceRequest swapRequest;
};

// Empty device, invalid, hidden, surface path, no vsync; no device is created here. Null when
// the factory is not running (module not initialised) or a semaphore cannot be made.
KemDirectXRenderer* KemDirectXRendererConstruct(KemDirectXRenderer* renderer, KemDirectXWindowView* window,
                                                KemAllocator* allocator);
// Gives the device to the factory for destruction and waits for it; renders return 7 from the start.
void KemDirectXRendererDestruct(KemDirectXRenderer* renderer);
// Draws picture (null or empty: background and labels only) at destRect of the window's client
// area (may reach outside it: panned or cropped pictures). A render result above.
int32_t KemDirectXRendererRenderImage(KemDirectXRenderer* renderer, KemDirectXWindowView* window,
                                      const KemRect* destRect, const KemYuv420Image* picture);
// Waits for the next refresh period of the device's monitor before presenting pictures of at
// least 640 x 480. True.
bool KemDirectXRendererSetVsync(KemDirectXRenderer* renderer, bool on);
// True: the back-buffer path; false: the surface path. True.
bool KemDirectXRendererSetCpuColorConversion(KemDirectXRenderer* renderer, bool on);
void KemDirectXRendererShow(KemDirectXRenderer* renderer);
void KemDirectXRendererHide(KemDirectXRenderer* renderer);
// The device's refresh rate; 0 for a null renderer or without a device.
uint32_t KemDirectXRendererGetRefreshRate(KemDirectXRenderer* renderer);
// 0 when the window's largest part is on the primary monitor or on none, else 1.
uint32_t KemDirectXGetAdapter(uint32_t hwnd);

// The module: the "KemRenderer" category, the present lock and the factory thread. Counted;
// false when the factory cannot be started.
bool KemDirectXRendererInitialize();
void KemDirectXRendererUninitialize();

// Test hooks: the number of devices built so far by the factory, and an override of the
// random delay before each creation (negative: back to random below 100 ms).
uint32_t KemDirectXRendererGetDevicesBuilt();
void KemDirectXRendererSetCreationDelay(KemTime delay);
