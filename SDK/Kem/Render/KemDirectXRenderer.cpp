/*
 * Draws YUV 4:2:0 pictures into X11 windows on the CPU, with one renderer per window and one
 * factory thread shared by all renderers. KemDirectXRendererRenderImage takes the renderer's lock
 * and runs one of two paths. The surface path scales in YUV and converts straight into the window
 * image, and its devices are built and destroyed on the factory thread through swapRequest. The
 * back-buffer path converts the whole picture to BGRA, stretches that, and handles its devices on
 * the calling thread. KemDirectXRendererInitialize must succeed before a renderer is constructed,
 * and the factory must outlive the renderers that point to it.
 */
#include "Render/KemDirectXRenderer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

#include "Os/KemLog.h"
#include "Os/KemRandom.h"
#include "Render/KemDirectXRendererInternal.h"
#include "Video/KemYuv420ImageConvert.h"
#include "x11/PlatformX11.h"
#include "x11/PlatformX11Surface.h"

KEM_LOG_CATEGORY(KemDirectXRendererGetLogCategory, "KemRenderer", "Direct X Renderer Log")

#define LOGCAT KemDirectXRendererGetLogCategory()

struct KemDirectXDeviceFactory
{
    // The allocator this struct itself came from, kept so that KemDirectXRendererUninitialize can
    // free it.
    KemAllocator* allocator;
    // The loop condition of FactoryBody. It is cleared before the last wake-up, so the thread sees
    // it when it returns to the top of the loop.
    std::atomic<uint32_t> running;
    KemThread thread;
    // Released once for each queued request and once more at shutdown, so a wake-up with an empty
    // queue is normal.
    KemSemaphore wakeSemaphore;
    // Guards head, tail and the next links only. Ownership of a request's other fields passes with
    // its state and its two semaphores.
    KemMutex lock;
    KemDirectXDeviceRequest* head; // oldest first
    KemDirectXDeviceRequest* tail;
};

namespace
{
const uint32_t kFormatBgrx = 22;
// Bound for each side of the picture handed to the drawing code. SurfacePicture scales larger
// pictures down to it.
const uint32_t kMaxSurfaceSide = 8192;
// Equal to 1280 x 720. DitherLevel compares the picture's pixel count with it in mode 0.
const uint32_t kDitherFromPixels = 921600;

// Guards g_moduleCount and g_factory. The factory thread does not take it, so joining that thread
// while holding it cannot deadlock.
std::mutex g_moduleLock;
int g_moduleCount;
KemDirectXDeviceFactory* g_factory;
// Shared by all renderers, so only one window image is put to the server at a time.
KemMutex g_presentLock;
// Counts devices that got a surface. The empty devices used to retire an old one do not pass
// through DeviceConstruct and are not counted.
std::atomic<uint32_t> g_devicesBuilt;
// Negative means a fresh random delay for each creation, zero means none, and a positive value is
// used as it is.
std::atomic<int64_t> g_creationDelay{-1};

// Keeps both texts of an X error in local buffers, so they live as long as the log call that
// prints them.
struct ErrorText
{
    char name[64];
    char description[256];
    explicit ErrorText(int error) { PlatformX11ErrorText(error, name, sizeof name, description, sizeof description); }
};

// The empty state: no surface, no buffers and zero cached sizes. DeviceDestruct relies on those
// zeros to know which images were never constructed.
void DeviceConstructEmpty(KemDirectXRendererDevice* device, KemAllocator* allocator)
{
    memset(device, 0, sizeof *device);
    device->allocator = allocator;
    device->presentInterval = 1;
}

void DeviceDestruct(KemDirectXRendererDevice* device)
{
    KemDirectXLabelsRelease(device);
    // A nonzero width is the mark that EnsureImage has constructed the image, and the same holds
    // for scaledImage below.
    if (device->surfaceWidth)
        KemYuv420ImageDestruct(&device->surfaceImage);
    if (device->scaledWidth)
        KemYuv420ImageDestruct(&device->scaledImage);
    KemDirectXScalerRelease(&device->scaler, device->allocator);
    KemDirectXFree(device->allocator, device->oddPixels);
    KemDirectXScalerRelease(&device->surfaceScaler, device->allocator);
    KemDirectXFree(device->allocator, device->backPixels);
    PlatformX11SurfaceDestroy(device->surface);
    // Returns to the empty state but keeps the allocator, so the same struct can be built again or
    // destructed a second time. The argument is read before the memset clears it.
    DeviceConstructEmpty(device, device->allocator);
}

// A device for the window: a connection with a width x height image (the client size) and,
// with a back-buffer size, a picture-sized buffer the back-buffer path converts into.
bool DeviceConstruct(KemDirectXRendererDevice* device, KemDirectXWindowView* window, uint32_t hwnd, uint32_t width,
                     uint32_t height, uint32_t backWidth, uint32_t backHeight)
{
    // The device must already be empty with its allocator set, since the fields not written here
    // are taken as zero. On failure it is left empty again.
    int error = 0;
    device->surface = PlatformX11SurfaceCreate(hwnd, width, height, &error);
    if (!device->surface)
    {
        ErrorText text(error);
        KEM_LOG_WARNING(LOGCAT, "CreateDevice for (%s) with %d x %d buffer failed: %s - %s",
                        KemDirectXWindowName(window), (int)width, (int)height, text.name, text.description);
        return false;
    }
    device->window = window;
    device->hwnd = hwnd;
    device->adapter = KemDirectXGetAdapter(hwnd);
    device->surfaceFormat = kFormatBgrx;
    device->displayFormat = kFormatBgrx;
    device->presentInterval = 1;
    device->refreshRate = PlatformX11SurfaceGetRefreshRate(device->surface);
    // SoftVsync divides by this rate, so an unknown one becomes 60.
    if (!device->refreshRate)
        device->refreshRate = 60;
    device->maxTextureWidth = kMaxSurfaceSide;
    device->maxTextureHeight = kMaxSurfaceSide;
    // imageWidth and imageHeight hold the client size, while the back-buffer size may be the
    // picture's. The back-buffer path compares both pairs to decide on a rebuild; the surface path
    // compares the back-buffer pair with the client size.
    device->imageWidth = width;
    device->imageHeight = height;
    device->backBufferWidth = backWidth ? backWidth : width;
    device->backBufferHeight = backHeight ? backHeight : height;
    // Only the back-buffer path passes a size here. For the surface path backPixels stays null and
    // the window image itself is drawn into.
    if (backWidth)
    {
        device->backPixels = (uint8_t*)KemDirectXAllocate(device->allocator, (uint64_t)backWidth * backHeight * 4);
        if (!device->backPixels)
        {
            KEM_LOG_WARNING(LOGCAT, "CreateDevice for (%s) with %d x %d buffer failed: %s - %s",
                            KemDirectXWindowName(window), (int)backWidth, (int)backHeight, "BadAlloc",
                            "The back buffer cannot be allocated");
            DeviceDestruct(device);
            return false;
        }
    }
    g_devicesBuilt++;
    return true;
}

// Delays a creation on the factory thread. The random value is below 100000000 nanoseconds, that
// is under 0.1 s, and becomes zero when no random bytes can be had.
void RandomSleep()
{
    int64_t delay = g_creationDelay.load();
    if (delay < 0)
    {
        uint32_t value = 0;
        delay = KemRandomGetBytes(&value, sizeof value) ? (int64_t)(value % 100000000u) : 0;
    }
    if (delay > 0)
        KemThreadSleep(delay);
}

// Serves one request per wake-up. State 1 (create) ends in 2 (built) or 3 (failed), and state 4
// (destroy) ends in 5 (destroyed). While the state is 1 or 4 the request's device belongs to this
// thread; otherwise it belongs to the renderer.
int32_t FactoryBody(KemThread*, void* userData)
{
    KemDirectXDeviceFactory* factory = (KemDirectXDeviceFactory*)userData;
    while (factory->running.load())
    {
        KemSemaphoreWait(&factory->wakeSemaphore);
        KemMutexLock(&factory->lock);
        KemDirectXDeviceRequest* request = factory->head;
        if (request)
        {
            factory->head = request->next;
            // When the last entry leaves, tail must be cleared too, or Queue would append to a
            // request that is no longer in the list.
            if (!factory->head)
                factory->tail = nullptr;
            request->next = nullptr;
        }
        KemMutexUnlock(&factory->lock);
        // The shutdown wake-up brings no request; the loop condition then ends the thread.
        if (!request)
            continue;
        uint32_t state = request->state.load();
        if (state == 1)
        {
            DeviceConstructEmpty(&request->device, request->allocator);
            bool ok = true;
            // A zero size asks for an empty device. It counts as success and is swapped in to get
            // the old device out, without a delay.
            if (request->width && request->height)
            {
                RandomSleep();
                ok = DeviceConstruct(&request->device, request->window, request->hwnd, request->width,
                                     request->height, 0, 0);
            }
            // The state is stored before the semaphore is released, so whoever wakes from the wait
            // reads the final result. The failed case releases as well, since waiters expect one
            // release for each creation.
            request->state = ok ? 2 : 3;
            KemSemaphoreRelease_(&request->createdSemaphore);
        }
        else if (state == 4)
        {
            DeviceDestruct(&request->device);
            request->state = 5;
            KemSemaphoreRelease_(&request->destroyedSemaphore);
        }
    }
    // The X connection is per thread, so it has to be closed here, by the thread that used it.
    PlatformX11CloseThreadConnection();
    return 0;
}

// Appends the request to the factory's list. A request has a single next link, so it may be queued
// only when the factory is not holding it.
void Queue(KemDirectXDeviceRequest* request, uint32_t state)
{
    KemDirectXDeviceFactory* factory = request->factory;
    // Set before the request becomes visible in the list, because the factory reads the state
    // right after taking it out.
    request->state = state;
    KemMutexLock(&factory->lock);
    request->next = nullptr;
    if (factory->tail)
        factory->tail->next = request;
    else
        factory->head = request;
    factory->tail = request;
    KemMutexUnlock(&factory->lock);
    KemSemaphoreRelease_(&factory->wakeSemaphore);
}

// Waits for whatever the factory is doing with the request and leaves it idle, the device it
// built destroyed.
void CompleteRequest(KemDirectXDeviceRequest* request)
{
    uint32_t state = request->state.load();
    // States 1 to 3 all have one creation release outstanding or not yet consumed. It must be
    // taken here, or the next creation would appear finished too early. A failed request is queued
    // for destruction as well, which is harmless because its device is empty.
    if (state >= 1 && state <= 3)
    {
        KemSemaphoreWait(&request->createdSemaphore);
        Queue(request, 4);
        state = 4;
    }
    // State 5 still has its release unconsumed, so it is waited for just like 4; the wait then
    // returns at once or shortly after.
    if (state == 4 || state == 5)
        KemSemaphoreWait(&request->destroyedSemaphore);
    request->state = 0;
}

void RequestDevice(KemDirectXDeviceRequest* request, KemDirectXWindowView* window, uint32_t hwnd, uint32_t width,
                   uint32_t height, uint32_t imageWidth, uint32_t imageHeight, bool force)
{
    // One request serves one job at a time. Without force a busy request is left alone and the
    // caller asks again on a later frame; with force the old job is first run to its end, which
    // blocks.
    if (request->state.load() != 0)
    {
        if (!force)
            return;
        CompleteRequest(request);
    }
    request->window = window;
    request->hwnd = hwnd;
    request->width = width;
    request->height = height;
    request->imageWidth = imageWidth;
    request->imageHeight = imageHeight;
    Queue(request, 1);
}

// False only when the creation failed.
bool SwapWhenReady(KemDirectXDeviceRequest* request, KemDirectXRendererDevice* current, bool wait)
{
    // Takes the outcome of a creation, or clears up after a finished destruction. While the
    // factory is still destroying (state 4) it returns true at once, even with wait set.
    uint32_t state = request->state.load();
    // Still being built: the caller keeps drawing on its current device.
    if (state == 1 && !wait)
        return true;
    if (state == 1 || state == 2 || state == 3)
    {
        // In states 2 and 3 this only consumes the release that follows the state change; in state
        // 1 it really waits.
        KemSemaphoreWait(&request->createdSemaphore);
        if (request->state.load() == 3)
        {
            // The current device is left untouched, and the request is idle again because a failed
            // device holds nothing to destroy.
            request->state = 0;
            return false;
        }
        KemDirectXLabelsClearCaches(request->window);
        // A plain exchange of the two structs moves ownership of every buffer. The old device ends
        // up in the request, which then goes back to the factory to be destroyed there.
        KemDirectXRendererDevice old = *current;
        *current = request->device;
        request->device = old;
        if (current->surface)
            KEM_LOG_DEBUG(LOGCAT, "New Device available for (%s)", KemDirectXWindowName(current->window));
        Queue(request, 4);
        return true;
    }
    if (state == 5)
    {
        // Takes the destruction's release so that the semaphore is back at zero before the request
        // is reused.
        KemSemaphoreWait(&request->destroyedSemaphore);
        request->state = 0;
    }
    return true;
}

// Hands the device to the factory for destruction and waits until it is gone.
void GiveUpDevice(KemDirectXRenderer* renderer)
{
    // The request must be idle first, since the unforced RequestDevice below does nothing on a
    // busy one.
    CompleteRequest(&renderer->swapRequest);
    // With width and height zero the factory returns an empty device, and swapping it in moves the
    // real one into the request. The request then stands at 4 or 5 until a later call clears it.
    RequestDevice(&renderer->swapRequest, renderer->window, 0, 0, 0, 0, 0, false);
    SwapWhenReady(&renderer->swapRequest, &renderer->device, true);
    renderer->deviceInvalid = 1;
}

uint32_t DitherLevel(const KemDirectXWindowView* window, uint32_t width, uint32_t height)
{
    // Changed by the window's owner while frames are drawn.
    uint32_t mode = window && window->conversionMode ? __atomic_load_n(window->conversionMode, __ATOMIC_RELAXED) : 2;
    // Mode 1 dithers at any size, mode 0 only for large pictures, and other modes or a missing
    // window give level 0. In mode 0 a picture of 1280 x 720 just reaches the limit and gets 2,
    // while 1278 x 720 has 920160 pixels and gets 0.
    return mode == 1 || (mode == 0 && (uint64_t)width * height >= kDitherFromPixels) ? 2 : 0;
}

void Background(const KemDirectXWindowView* window, uint8_t bgrx[4])
{
    // The window's colour is stored red first and is reversed here for the blue-first image.
    // Without a colour the background is black.
    const uint8_t* c = window && window->backgroundColor ? window->backgroundColor : nullptr;
    bgrx[0] = c ? c[2] : 0;
    bgrx[1] = c ? c[1] : 0;
    bgrx[2] = c ? c[0] : 0;
    bgrx[3] = 255;
}

void FillRect(uint8_t* pixels, uint32_t pitch, int32_t left, int32_t top, int32_t right, int32_t bottom,
              const uint8_t bgrx[4])
{
    // Does no clipping: the rectangle must lie inside the buffer and left must not exceed right.
    // The four bytes are copied into one word so that a row can be filled pixel by pixel.
    uint32_t value;
    memcpy(&value, bgrx, 4);
    for (int32_t y = top; y < bottom; y++)
        std::fill((uint32_t*)(pixels + (size_t)y * pitch) + left, (uint32_t*)(pixels + (size_t)y * pitch) + right,
                  value);
}

// Paints the back buffer outside inner (already clipped to it).
void PaintMargins(uint8_t* pixels, uint32_t pitch, int32_t width, int32_t height, const KemRect& inner,
                  const uint8_t bgrx[4])
{
    if (inner.left >= inner.right || inner.top >= inner.bottom)
    {
        FillRect(pixels, pitch, 0, 0, width, height, bgrx);
        return;
    }
    // Full-width bands above and below, then the two side strips between them, so no pixel is
    // written twice. For a 100 x 80 buffer with inner from (10, 20) to (90, 60), the bands are 20
    // rows each and the strips 10 columns each on rows 20 to 59. The inner part keeps its old
    // content until the picture is drawn over it.
    FillRect(pixels, pitch, 0, 0, width, inner.top, bgrx);
    FillRect(pixels, pitch, 0, inner.bottom, width, height, bgrx);
    FillRect(pixels, pitch, 0, inner.top, inner.left, inner.bottom, bgrx);
    FillRect(pixels, pitch, inner.right, inner.top, width, inner.bottom, bgrx);
}

bool EnsureImage(KemYuv420Image* image, uint32_t* width, uint32_t* height, uint32_t w, uint32_t h,
                 KemAllocator* allocator)
{
    // The image is kept between frames and rebuilt only when the wanted size changes.
    if (*width == w && *height == h)
        return true;
    // The stored size is cleared right after this, before the new construction, so a failure
    // leaves the image marked as not constructed and it is not destructed again later.
    if (*width)
        KemYuv420ImageDestruct(image);
    *width = *height = 0;
    if (!KemYuv420ImageConstruct(image, w, h, nullptr, allocator))
        return false;
    *width = w;
    *height = h;
    return true;
}

// The picture as the surface holds it: the picture itself (even size) when it fits the
// bounds, else the whole picture scaled down to them, so nothing is written past the surface.
bool SurfacePicture(KemDirectXRendererDevice* device, const KemYuv420Image* picture, uint32_t iw, uint32_t ih,
                    KemYuv420Image* out)
{
    if (iw <= device->maxTextureWidth && ih <= device->maxTextureHeight)
    {
        KemYuv420ImageConstructCopy(out, picture);
        return KemYuv420ImageCrop(out, (int32_t)iw, (int32_t)ih, 0, 0);
    }
    // Each side is capped on its own: 10000 x 4000 becomes 8192 x 4000. The changed proportions do
    // not matter, because DrawPicture stretches the result to the destination rectangle.
    uint32_t w = std::min(iw, device->maxTextureWidth), h = std::min(ih, device->maxTextureHeight);
    if (!EnsureImage(&device->surfaceImage, &device->surfaceWidth, &device->surfaceHeight, w, h, device->allocator))
        return false;
    KemYuv420Image whole;
    KemYuv420ImageConstructCopy(&whole, picture);
    bool ok = KemYuv420ImageCrop(&whole, (int32_t)iw, (int32_t)ih, 0, 0) &&
              KemDirectXScaleYuv420(&device->surfaceScaler, device->allocator, &whole, (int32_t)w, (int32_t)h, 0, 0,
                                    (int32_t)w, (int32_t)h, &device->surfaceImage);
    if (!ok)
    {
        KemYuv420ImageDestruct(&whole);
        return false;
    }
    KemYuv420ImageDestruct(&whole);
    // The scaled image stays with the device for the next frame, while the caller destructs out
    // after use.
    KemYuv420ImageConstructCopy(out, &device->surfaceImage);
    return true;
}

// Converts width x height at (x, y) of source into the back buffer at out. The conversion
// writes whole 2 x 2 blocks only, and each pixel must take the chroma sample of its own block
// of the source: a part that starts at an odd column or row is converted from the even one
// before it, and such a part or an odd-sized one goes through a buffer of its even size.
bool ConvertInto(KemDirectXRendererDevice* device, const KemYuv420Image* source, int32_t x, int32_t y, int32_t width,
                 int32_t height, uint8_t* out, uint32_t pitch, int32_t dither)
{
    // For a part 5 wide and 4 high at (3, 0), skipX is 1 and bw is 6, so a 6 x 4 view is cropped
    // at (2, 0). Each converted row is then copied from its second pixel on.
    int32_t skipX = x & 1, skipY = y & 1;
    int32_t bw = width + skipX, bh = height + skipY;
    KemYuv420Image view;
    KemYuv420ImageConstructCopy(&view, source);
    bool odd = ((bw | bh) & 1) || skipX || skipY;
    // Rounding up stays inside the source as long as the source has even sides, which holds for
    // the images DrawPicture passes in.
    uint32_t ew = (uint32_t)(bw + 1) & ~1u, eh = (uint32_t)(bh + 1) & ~1u;
    bool ok = KemYuv420ImageCrop(&view, odd ? (int32_t)ew : bw, odd ? (int32_t)eh : bh, x - skipX, y - skipY);
    // The side buffer only grows, so frames of changing odd sizes do not allocate each time. A
    // failed allocation sets oddSize to zero, which makes the next call try again.
    if (ok && odd && (uint64_t)ew * eh * 4 > device->oddSize)
    {
        KemDirectXFree(device->allocator, device->oddPixels);
        device->oddPixels = (uint8_t*)KemDirectXAllocate(device->allocator, (uint64_t)ew * eh * 4);
        device->oddSize = device->oddPixels ? (uint64_t)ew * eh * 4 : 0;
        ok = device->oddPixels != nullptr;
    }
    if (ok && !odd)
        ok = KemYuv420ImageToBgra(&view, out, pitch, dither) != nullptr;
    else if (ok)
    {
        ok = KemYuv420ImageToBgra(&view, device->oddPixels, ew * 4, dither) != nullptr;
        // Rows in the side buffer are ew pixels long, and the skipped row and column are left out
        // here.
        for (int32_t row = 0; ok && row < height; row++)
            memcpy(out + (size_t)row * pitch, device->oddPixels + ((size_t)(row + skipY) * ew + skipX) * 4,
                   (size_t)width * 4);
    }
    KemYuv420ImageDestruct(&view);
    return ok;
}

// The picture into the back buffer at the destination rectangle, the part inside the client
// area only. False when nothing could be drawn.
bool DrawPicture(KemDirectXRenderer* renderer, uint32_t clientWidth, uint32_t clientHeight, const KemRect* dest,
                 const KemYuv420Image* picture, uint8_t* pixels, uint32_t pitch)
{
    KemDirectXRendererDevice* device = &renderer->device;
    // Computed in 64 bits because the difference of two 32-bit coordinates can overflow.
    int64_t dw = (int64_t)dest->right - dest->left, dh = (int64_t)dest->bottom - dest->top;
    // An odd last column or row is dropped; a side of one pixel becomes zero and is refused below.
    uint32_t iw = KemYuv420ImageGetWidth(picture) & ~1u, ih = KemYuv420ImageGetHeight(picture) & ~1u;
    int32_t dither = (int32_t)DitherLevel(renderer->window, iw, ih);
    if (dw <= 0 || dh <= 0 || iw == 0 || ih == 0)
        return false;
    KemYuv420Image surface;
    if (!SurfacePicture(device, picture, iw, ih, &surface))
        return false;
    // The visible part of the destination (the back buffer has the client size).
    int64_t x0 = std::max<int64_t>(0, dest->left), y0 = std::max<int64_t>(0, dest->top);
    // Clipped to both sizes, since after a resize the device may still have the old client size.
    int64_t x1 = std::min<int64_t>(std::min(clientWidth, device->backBufferWidth), dest->right);
    int64_t y1 = std::min<int64_t>(std::min(clientHeight, device->backBufferHeight), dest->bottom);
    // A destination wholly outside the client area gives false here, and RenderUsingSurface then
    // returns without presenting.
    bool ok = x1 > x0 && y1 > y0 && dw <= INT32_MAX && dh <= INT32_MAX;
    if (ok)
    {
        int32_t width = (int32_t)(x1 - x0), height = (int32_t)(y1 - y0);
        int64_t offsetX = x0 - dest->left, offsetY = y0 - dest->top;
        // Compared with the surface picture, not the original, so a picture that was scaled down
        // to the bounds can also take the direct way.
        bool ownSize = dw == KemYuv420ImageGetWidth(&surface) && dh == KemYuv420ImageGetHeight(&surface);
        if (ownSize)
        {
            // Shown at its own size: converted straight from the picture.
            ok = ConvertInto(device, &surface, (int32_t)offsetX, (int32_t)offsetY, width, height,
                             pixels + (size_t)y0 * pitch + (size_t)x0 * 4, pitch, dither);
            KemYuv420ImageDestruct(&surface);
            return ok;
        }
        // Scaled from the even column and row at or before the visible part's start, so that
        // the scaled part keeps the destination's 2 x 2 grid (its chroma samples are the whole
        // picture's; a tile that cuts its picture at an odd offset showed them a pixel off).
        int32_t skipX = (int32_t)(offsetX & 1), skipY = (int32_t)(offsetY & 1);
        int32_t sw = width + skipX, sh = height + skipY;
        // Only the visible part is scaled, so the size of this image follows that part, rounded up
        // to even, and not the whole destination.
        ok = EnsureImage(&device->scaledImage, &device->scaledWidth, &device->scaledHeight, (uint32_t)(sw + 1) & ~1u,
                         (uint32_t)(sh + 1) & ~1u, device->allocator) &&
             KemDirectXScaleYuv420(&device->scaler, device->allocator, &surface, (int32_t)dw, (int32_t)dh,
                                   (int32_t)offsetX - skipX, (int32_t)offsetY - skipY, sw, sh, &device->scaledImage);
        if (ok)
            ok = ConvertInto(device, &device->scaledImage, skipX, skipY, width, height,
                             pixels + (size_t)y0 * pitch + (size_t)x0 * 4, pitch, dither);
    }
    KemYuv420ImageDestruct(&surface);
    return ok;
}

void SoftVsync(KemDirectXRenderer* renderer, const KemYuv420Image* picture)
{
    // Small or missing pictures are shown without waiting.
    if (!renderer->softVsync || !picture || KemYuv420ImageGetWidth(picture) < 640 ||
        KemYuv420ImageGetHeight(picture) < 480 || !renderer->device.refreshRate)
        return;
    // Without a raster position the next refresh is the next whole period of the monitor's rate.
    KemTime period = 1000000000ll / renderer->device.refreshRate;
    KemTime now = KemTimeGetCurrentMonotonicTime();
    // At 60 Hz the period is 16666666 ns. With now at 50000000 the remainder is 2, so the sleep
    // ends at 66666664. The renderer's lock is held meanwhile, so its setters wait as well.
    KemThreadSleepUntil(now - now % period + period);
}

// Copies the top-left part of the window image to the window. Returns 0 or the X error, which is
// logged here.
int Present(KemDirectXRenderer* renderer, uint32_t width, uint32_t height)
{
    KemMutexLock(&g_presentLock);
    int error = PlatformX11SurfacePut(renderer->device.surface, 0, 0, width, height, 0, 0);
    KemMutexUnlock(&g_presentLock);
    if (error)
    {
        ErrorText text(error);
        KEM_LOG_WARNING(LOGCAT, "Unable to present back buffer for (%s): %s - %s",
                        KemDirectXWindowName(renderer->window), text.name, text.description);
    }
    return error;
}

// The client size of the window, 0 x 0 for a hidden one. False when the window or the server
// is gone.
bool ClientSize(KemDirectXRenderer* renderer, uint32_t hwnd, uint32_t* width, uint32_t* height)
{
    *width = *height = 0;
    // A hidden window counts as a success with size zero, so callers can tell it from a lost one.
    if (!renderer->visible)
        return true;
    return PlatformX11GetClientSize(hwnd, width, height) == 0;
}

int32_t DeviceLost(KemDirectXRenderer* renderer)
{
    KEM_LOG_DEBUG(LOGCAT, "Device Lost for (%s)", KemDirectXWindowName(renderer->window));
    // Skipped when the device has already been given up, so repeated frames for a lost window do
    // not go through the factory each time.
    if (!renderer->deviceInvalid || renderer->device.surface)
        GiveUpDevice(renderer);
    renderer->deviceInvalid = 1;
    return KemDirectXRenderDeviceLost;
}

int32_t RenderUsingSurface(KemDirectXRenderer* renderer, uint32_t hwnd, const KemRect* dest,
                           const KemYuv420Image* picture)
{
    uint32_t cw, ch;
    if (!ClientSize(renderer, hwnd, &cw, &ch))
        return DeviceLost(renderer);
    if (cw == 0 || ch == 0)
    {
        // Only the first hidden frame releases the device. The next visible one builds a new one.
        if (!renderer->deviceInvalid)
            GiveUpDevice(renderer);
        return KemDirectXRenderHidden;
    }
    uint32_t pw = picture ? KemYuv420ImageGetWidth(picture) : 0, ph = picture ? KemYuv420ImageGetHeight(picture) : 0;
    KemDirectXRendererDevice* device = &renderer->device;
    if (!renderer->deviceInvalid && device->surface && PlatformX11SurfaceCheck(device->surface) != 0)
        return DeviceLost(renderer);
    // There is nothing to draw on, so this frame forces a request and waits for the factory,
    // including its creation delay.
    if (renderer->deviceInvalid || !device->surface)
    {
        RequestDevice(&renderer->swapRequest, renderer->window, hwnd, cw, ch, pw, ph, true);
        SwapWhenReady(&renderer->swapRequest, device, true);
        // Cleared even if the creation failed; the missing surface is what sends the next frame
        // back here.
        renderer->deviceInvalid = 0;
    }
    // The client size or monitor has changed. The new device is built in the background while
    // frames go on with the current one, and the unforced request does nothing while another is
    // under way.
    if (cw != device->backBufferWidth || ch != device->backBufferHeight || KemDirectXGetAdapter(hwnd) != device->adapter)
        RequestDevice(&renderer->swapRequest, renderer->window, hwnd, cw, ch, pw, ph, false);
    // If the background creation failed, the frame is still drawn on the current device and only
    // the result reports the failure.
    int32_t result = SwapWhenReady(&renderer->swapRequest, device, false) ? KemDirectXRenderDrawn
                                                                            : KemDirectXRenderDeviceFailed;
    if (!device->surface)
        return KemDirectXRenderDeviceLost;
    uint32_t pitch;
    uint8_t* pixels = PlatformX11SurfaceGetPixels(device->surface, &pitch);
    int32_t w = (int32_t)device->backBufferWidth, h = (int32_t)device->backBufferHeight;
    uint8_t background[4];
    Background(renderer->window, background);
    // Tested against 2 because DrawPicture drops odd pixels. dest is read only when this is true.
    bool havePicture = pw >= 2 && ph >= 2;
    KemRect covered{0, 0, 0, 0};
    if (havePicture)
    {
        // Drawn in client coordinates: a device still of an earlier client size shows the
        // part that fits until its successor is swapped in.
        covered = {std::clamp(dest->left, 0, w), std::clamp(dest->top, 0, h), std::clamp(dest->right, 0, w),
                   std::clamp(dest->bottom, 0, h)};
    }
    // Margins come first, then the picture, then the labels on top, and only then the wait and the
    // copy to the window, so no half-drawn frame is shown.
    PaintMargins(pixels, pitch, w, h, covered, background);
    if (havePicture && !DrawPicture(renderer, cw, ch, dest, picture, pixels, pitch))
        return KemDirectXRenderFailed;
    KemDirectXLabelsDraw(device, renderer->window, pixels, pitch, w, h);
    SoftVsync(renderer, picture);
    // Limited to the smaller of device and client, as the two can differ until the swap.
    if (Present(renderer, std::min<uint32_t>(w, cw), std::min<uint32_t>(h, ch)))
        return KemDirectXRenderFailed;
    return result;
}

// Bilinear stretch of the BGRA back buffer (sw x sh) to the destination rectangle of the
// image, clipped to width x height.
void StretchBgra(const uint8_t* src, int32_t sw, int32_t sh, const KemRect* dest, uint8_t* pixels, uint32_t pitch,
                 int32_t width, int32_t height)
{
    int64_t dw = (int64_t)dest->right - dest->left, dh = (int64_t)dest->bottom - dest->top;
    int32_t x0 = std::max(dest->left, 0), y0 = std::max(dest->top, 0);
    int32_t x1 = std::min(dest->right, width), y1 = std::min(dest->bottom, height);
    // An empty or inverted destination gives no rows or columns, so the divisions by dh and dw
    // below are not reached with zero.
    for (int32_t y = y0; y < y1; y++)
    {
        // Maps the centre of the output row to a source row in 16.16 fixed point. Stretching 2
        // rows to 4, output row 1 gives 3 * 2 * 32768 / 4 - 32768 = 16384, a quarter of the way
        // from source row 0 to row 1. Row 0 would come out negative and is held at 0.
        int64_t fy = std::max<int64_t>(0, (((int64_t)(y - dest->top) * 2 + 1) * sh * 32768) / dh - 32768);
        // The second row is clamped as well, so at the bottom edge the last row is blended with
        // itself.
        int32_t r0 = std::min((int32_t)(fy >> 16), sh - 1), r1 = std::min(r0 + 1, sh - 1);
        uint32_t wy = (uint32_t)(fy & 0xFFFF) >> 8;
        uint8_t* out = pixels + (size_t)y * pitch + (size_t)x0 * 4;
        for (int32_t x = x0; x < x1; x++, out += 4)
        {
            int64_t fx = std::max<int64_t>(0, (((int64_t)(x - dest->left) * 2 + 1) * sw * 32768) / dw - 32768);
            int32_t c0 = std::min((int32_t)(fx >> 16), sw - 1), c1 = std::min(c0 + 1, sw - 1);
            uint32_t wx = (uint32_t)(fx & 0xFFFF) >> 8;
            // Source rows are packed without padding, which matches the pitch of pw * 4 used when
            // backPixels was filled.
            const uint8_t* a = src + ((size_t)r0 * sw + c0) * 4;
            const uint8_t* b = src + ((size_t)r0 * sw + c1) * 4;
            const uint8_t* c = src + ((size_t)r1 * sw + c0) * 4;
            const uint8_t* d = src + ((size_t)r1 * sw + c1) * 4;
            for (int k = 0; k < 3; k++)
            {
                // Each pair of weights adds up to 256, so after both directions the sum is scaled
                // by 65536. The added 32768 rounds to nearest, and the largest sum still fits 32
                // bits.
                uint32_t top = a[k] * (256 - wx) + b[k] * wx, bottom = c[k] * (256 - wx) + d[k] * wx;
                out[k] = (uint8_t)((top * (256 - wy) + bottom * wy + 32768) >> 16);
            }
            out[3] = 255;
        }
    }
}

int32_t RenderUsingBackBuffer(KemDirectXRenderer* renderer, uint32_t hwnd, const KemRect* dest,
                              const KemYuv420Image* picture)
{
    KemDirectXRendererDevice* device = &renderer->device;
    uint32_t cw, ch;
    if (!ClientSize(renderer, hwnd, &cw, &ch))
        return DeviceLost(renderer);
    uint8_t background[4];
    Background(renderer->window, background);
    uint32_t pw = picture ? KemYuv420ImageGetWidth(picture) & ~1u : 0;
    uint32_t ph = picture ? KemYuv420ImageGetHeight(picture) & ~1u : 0;
    if (!renderer->visible || cw == 0 || ch == 0)
    {
        // This path builds and destroys its device directly, on the calling thread, and does not
        // use swapRequest.
        if (!renderer->deviceInvalid)
            DeviceDestruct(device);
        renderer->deviceInvalid = 1;
        return KemDirectXRenderHidden;
    }
    if (!renderer->deviceInvalid && device->surface && PlatformX11SurfaceCheck(device->surface) != 0)
    {
        KEM_LOG_DEBUG(LOGCAT, "Device Lost for (%s)", KemDirectXWindowName(renderer->window));
        DeviceDestruct(device);
        renderer->deviceInvalid = 1;
        return KemDirectXRenderDeviceLost;
    }
    // Without a picture a 2 x 2 buffer is requested. A zero would make DeviceConstruct record the
    // client size instead, and the comparison below would then differ on each frame.
    uint32_t bw = pw ? pw : 2, bh = ph ? ph : 2;
    // A new picture size also forces a rebuild here, because the back buffer has the size of the
    // picture.
    if (renderer->deviceInvalid || !device->surface || KemDirectXGetAdapter(hwnd) != device->adapter ||
        bw != device->backBufferWidth || bh != device->backBufferHeight || cw != device->imageWidth ||
        ch != device->imageHeight)
    {
        DeviceDestruct(device);
        renderer->deviceInvalid = !DeviceConstruct(device, renderer->window, hwnd, cw, ch, bw, bh);
        if (renderer->deviceInvalid)
            return KemDirectXRenderDeviceFailed;
    }
    uint32_t pitch;
    uint8_t* pixels = PlatformX11SurfaceGetPixels(device->surface, &pitch);
    int32_t w = (int32_t)cw, h = (int32_t)ch;
    KemRect covered{0, 0, 0, 0};
    if (pw && ph)
    {
        covered = {std::clamp(dest->left, 0, w), std::clamp(dest->top, 0, h), std::clamp(dest->right, 0, w),
                   std::clamp(dest->bottom, 0, h)};
        KemYuv420Image whole;
        KemYuv420ImageConstructCopy(&whole, picture);
        // The conversion is done before the window image is touched, so a failure leaves the
        // previous content in it.
        bool ok = KemYuv420ImageCrop(&whole, (int32_t)pw, (int32_t)ph, 0, 0) &&
                  KemYuv420ImageToBgra(&whole, device->backPixels, pw * 4, (int32_t)DitherLevel(renderer->window, pw, ph));
        KemYuv420ImageDestruct(&whole);
        if (!ok)
        {
            KEM_LOG_WARNING(LOGCAT, "Unable to lock back buffer for (%s): %s - %s",
                            KemDirectXWindowName(renderer->window), "BadValue", "The picture cannot be converted");
            return KemDirectXRenderFailed;
        }
    }
    PaintMargins(pixels, pitch, w, h, covered, background);
    if (pw && ph)
        StretchBgra(device->backPixels, (int32_t)pw, (int32_t)ph, dest, pixels, pitch, w, h);
    SoftVsync(renderer, picture);
    Present(renderer, (uint32_t)w, (uint32_t)h);
    return KemDirectXRenderDrawn;
}
} // namespace

KemDirectXRenderer* KemDirectXRendererConstruct(KemDirectXRenderer* renderer, KemDirectXWindowView* window,
                                                KemAllocator* allocator)
{
    // Returns null when the module is not initialized. The pointer is copied into the request, so
    // the renderer must be destructed before the module is shut down.
    KemDirectXDeviceFactory* factory;
    {
        std::lock_guard<std::mutex> guard(g_moduleLock);
        factory = g_factory;
    }
    if (!factory)
        return nullptr;
    // Leaves visible at zero, so frames are answered as hidden until KemDirectXRendererShow is
    // called.
    memset((void*)renderer, 0, sizeof *renderer);
    renderer->allocator = allocator;
    KemDirectXDeviceRequest* request = &renderer->swapRequest;
    request->allocator = allocator;
    request->factory = factory;
    if (!KemSemaphoreConstruct(&request->createdSemaphore, 0))
        return nullptr;
    if (!KemSemaphoreConstruct(&request->destroyedSemaphore, 0))
    {
        KemSemaphoreDestruct(&request->createdSemaphore);
        return nullptr;
    }
    KemMutexConstruct(&renderer->lock);
    DeviceConstructEmpty(&renderer->device, allocator);
    DeviceConstructEmpty(&request->device, allocator);
    // Makes the first visible frame create its device.
    renderer->deviceInvalid = 1;
    // 2 is the surface path, 1 the back-buffer path, and 0 marks a renderer being destructed.
    renderer->method = 2;
    renderer->window = window;
    renderer->lastFpsTime = KemTimeGetCurrentMonotonicTime();
    KEM_LOG_DEBUG(LOGCAT, "Renderer constructed for (%s)", KemDirectXWindowName(window));
    return renderer;
}

void KemDirectXRendererDestruct(KemDirectXRenderer* renderer)
{
    // Waits for a frame that is being drawn.
    KemMutexLock(&renderer->lock);
    renderer->method = 0;
    renderer->deviceInvalid = 1;
    KemDirectXDeviceRequest* request = &renderer->swapRequest;
    // Clears any job left from the last frame, so that the unforced request below is accepted.
    CompleteRequest(request);
    if (renderer->device.surface)
    {
        // The real device goes on the factory thread, as it came.
        RequestDevice(request, renderer->window, 0, 0, 0, 0, 0, false);
        SwapWhenReady(request, &renderer->device, true);
        // Waits until the factory has destroyed the device, since the request and its semaphores
        // go away below.
        CompleteRequest(request);
    }
    DeviceDestruct(&renderer->device);
    DeviceDestruct(&request->device);
    // The mutex has to be unlocked before it is destructed.
    KemMutexUnlock(&renderer->lock);
    KemSemaphoreDestruct(&request->createdSemaphore);
    KemSemaphoreDestruct(&request->destroyedSemaphore);
    KemMutexDestruct(&renderer->lock);
    KEM_LOG_DEBUG(LOGCAT, "Renderer destructed for (%s)", KemDirectXWindowName(renderer->window));
}

int32_t KemDirectXRendererRenderImage(KemDirectXRenderer* renderer, KemDirectXWindowView* window,
                                      const KemRect* destRect, const KemYuv420Image* picture)
{
    // Held for the whole frame, including device creation and the refresh wait, so the setters
    // take effect between frames.
    KemMutexLock(&renderer->lock);
    renderer->window = window;
    renderer->frameCount++;
    if (renderer->frameCount % 120 == 0)
    {
        KemTime now = KemTimeGetCurrentMonotonicTime();
        // An interval under a millisecond counts as one.
        uint32_t ms = std::max<uint32_t>(1, KemTimeElapsedMilliseconds(now, renderer->lastFpsTime));
        renderer->lastFpsTime = now;
        // 120 frames in ms milliseconds are 120000 / ms per second: 2000 ms gives 60.
        KEM_LOG_DEBUG(LOGCAT, "Rendered FPS for (%s): %d TotalFrames: %d @ %dx%d with method %d vsync %s",
                      KemDirectXWindowName(window), (int)(120000 / ms), (int)renderer->frameCount,
                      picture ? (int)KemYuv420ImageGetWidth(picture) : 0,
                      picture ? (int)KemYuv420ImageGetHeight(picture) : 0, (int)renderer->method,
                      renderer->softVsync ? "On" : "Off");
    }
    // Read again on each frame, so a changed window handle is picked up.
    uint32_t hwnd = window && window->hwnd ? *window->hwnd : 0;
    // Remains the answer when method is 0.
    int32_t result = KemDirectXRenderDestructing;
    if (renderer->method == 2)
        result = RenderUsingSurface(renderer, hwnd, destRect, picture);
    else if (renderer->method == 1)
        result = RenderUsingBackBuffer(renderer, hwnd, destRect, picture);
    KemMutexUnlock(&renderer->lock);
    return result;
}

bool KemDirectXRendererSetVsync(KemDirectXRenderer* renderer, bool on)
{
    KEM_LOG_INFO(LOGCAT, "Setting soft Vsync to %s", on ? "TRUE" : "FALSE");
    KemMutexLock(&renderer->lock);
    renderer->softVsync = on;
    KemMutexUnlock(&renderer->lock);
    return true;
}

bool KemDirectXRendererSetCpuColorConversion(KemDirectXRenderer* renderer, bool on)
{
    KEM_LOG_INFO(LOGCAT, "Setting BackbufferMode to %s", on ? "TRUE" : "FALSE");
    KemMutexLock(&renderer->lock);
    uint32_t method = on ? 1 : 2;
    // Nothing happens when the mode is unchanged or the renderer is being destructed, so the
    // device is kept.
    if (renderer->method != 0 && renderer->method != method)
    {
        // The two paths make their devices differently: the next frame starts afresh.
        if (renderer->device.surface)
        {
            // A surface-path device is retired on the factory thread, while a back-buffer one is
            // destroyed right here.
            if (renderer->method == 2)
                GiveUpDevice(renderer);
            else
                DeviceDestruct(&renderer->device);
        }
        renderer->deviceInvalid = 1;
        renderer->method = method;
    }
    KemMutexUnlock(&renderer->lock);
    return true;
}

void KemDirectXRendererShow(KemDirectXRenderer* renderer)
{
    KemMutexLock(&renderer->lock);
    renderer->visible = 1;
    KemMutexUnlock(&renderer->lock);
}

void KemDirectXRendererHide(KemDirectXRenderer* renderer)
{
    // Only sets the flag. The device is released by the next RenderImage call, which finds the
    // window hidden.
    KemMutexLock(&renderer->lock);
    renderer->visible = 0;
    KemMutexUnlock(&renderer->lock);
}

uint32_t KemDirectXRendererGetRefreshRate(KemDirectXRenderer* renderer)
{
    if (!renderer)
        return 0;
    KemMutexLock(&renderer->lock);
    // Gives 0 as long as no device with a surface exists, for example before the first frame or
    // after hiding.
    uint32_t rate = renderer->device.surface ? renderer->device.refreshRate : 0;
    KemMutexUnlock(&renderer->lock);
    return rate;
}

uint32_t KemDirectXGetAdapter(uint32_t hwnd)
{
    int monitor = PlatformX11GetWindowMonitor(hwnd);
    if (monitor < 0)
    {
        KEM_LOG_DEBUG(LOGCAT, "Window is not on a monitor");
        // The same value as for monitor 0, so callers cannot tell the two apart.
        return 0;
    }
    return (uint32_t)monitor;
}

bool KemDirectXRendererInitialize()
{
    std::lock_guard<std::mutex> guard(g_moduleLock);
    // Calls are counted: only the first one builds the factory, and each successful call needs its
    // own Uninitialize.
    if (g_moduleCount++ > 0)
        return true;
    LOGCAT;
    KemMutexConstruct(&g_presentLock);
    KemAllocator* allocator = KemAllocatorGetDefault();
    KemDirectXDeviceFactory* f =
        (KemDirectXDeviceFactory*)KemDirectXAllocate(allocator, sizeof(KemDirectXDeviceFactory));
    bool ok = f != nullptr;
    if (ok)
    {
        // The zeroed block still needs its atomic members constructed before they are used.
        new (f) KemDirectXDeviceFactory();
        f->allocator = allocator;
        // Must be set before the thread starts, because FactoryBody ends as soon as it reads zero.
        f->running = 1;
        KemMutexConstruct(&f->lock);
        ok = KemSemaphoreConstruct(&f->wakeSemaphore, 0) != nullptr;
        // Each failure branch undoes just the steps that succeeded before it; the queue's mutex
        // and the memory are released in common below.
        if (ok && !KemThreadConstruct(&f->thread, "KemDirectXDeviceFactory", KemThreadGetMinPriority(), 0,
                                      FactoryBody, f))
        {
            KEM_LOG_WARNING(LOGCAT, "Failed to construct DirectX factory thread");
            KemSemaphoreDestruct(&f->wakeSemaphore);
            ok = false;
        }
        else if (ok && !KemThreadStart(&f->thread))
        {
            KEM_LOG_WARNING(LOGCAT, "Failed to start DirectX factory thread");
            KemThreadDestruct(&f->thread);
            KemSemaphoreDestruct(&f->wakeSemaphore);
            ok = false;
        }
        if (!ok)
        {
            KemMutexDestruct(&f->lock);
            KemDirectXFree(allocator, f);
        }
    }
    if (!ok)
    {
        KemMutexDestruct(&g_presentLock);
        // Back to zero so that a later call tries again from the start.
        g_moduleCount = 0;
        return false;
    }
    // Published only once the thread is running, so a renderer can never pick up a half-built
    // factory.
    g_factory = f;
    return true;
}

void KemDirectXRendererUninitialize()
{
    std::lock_guard<std::mutex> guard(g_moduleLock);
    // Calls without a matching Initialize are ignored, and only the last matching one shuts down.
    if (g_moduleCount == 0 || --g_moduleCount > 0)
        return;
    KemDirectXDeviceFactory* f = g_factory;
    g_factory = nullptr;
    // Cleared before the wake-up; in the other order the thread could check it too early and go
    // back to waiting for good.
    f->running = 0;
    KemSemaphoreRelease_(&f->wakeSemaphore);
    // The queue's mutex and semaphore may be destroyed only after the thread has left its loop.
    KemThreadJoin(&f->thread);
    KemThreadDestruct(&f->thread);
    KemMutexDestruct(&f->lock);
    KemSemaphoreDestruct(&f->wakeSemaphore);
    KemDirectXFree(f->allocator, f);
    KemMutexDestruct(&g_presentLock);
}

// Returns zeroed memory and puts the total size in a header, because KemAllocatorDeallocate wants
// it back. A request for 100 bytes takes 116 and returns the address 16 bytes in.
void* KemDirectXAllocate(KemAllocator* allocator, uint64_t bytes)
{
    const uint64_t header = 16; // keeps the block 16-byte aligned
    // The allocator takes a 32-bit size, so requests that would not fit with the header are
    // refused instead of cut short.
    if (bytes > UINT32_MAX - header)
        return nullptr;
    uint8_t* block = (uint8_t*)KemAllocatorAllocate(allocator, (uint32_t)(bytes + header));
    if (!block)
        return nullptr;
    memset(block, 0, bytes + header);
    *(uint32_t*)block = (uint32_t)(bytes + header);
    return block + header;
}

void KemDirectXFree(KemAllocator* allocator, void* block)
{
    if (!block)
        return;
    // The block must come from KemDirectXAllocate with the same allocator, as the size is read
    // from the header before it.
    uint8_t* start = (uint8_t*)block - 16;
    KemAllocatorDeallocate(allocator, start, *(uint32_t*)start);
}

// The total over all renderers in the process; it is not reduced when devices are destroyed.
uint32_t KemDirectXRendererGetDevicesBuilt() { return g_devicesBuilt.load(); }

// Applies to all renderers from the next creation on. A negative value brings back the random
// delay.
void KemDirectXRendererSetCreationDelay(KemTime delay) { g_creationDelay = delay; }
