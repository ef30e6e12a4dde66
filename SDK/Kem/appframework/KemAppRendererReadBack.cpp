// The renderer's composed picture read back from the X server for an owner's callback.
#include "appframework/KemAppRendererReadBack.h"

#include <chrono>

#include <pthread.h>
#include "x11/PlatformX11.h"

void KemAppRendererReadBackConvert(const uint8_t* bgrx, uint32_t width, uint32_t height, uint8_t* argb)
{
    const size_t pitch = (size_t)width * 4;
    for (uint32_t y = 0; y < height; ++y)
    {
        const uint8_t* in = bgrx + (size_t)y * pitch;
        uint8_t* out = argb + (size_t)(height - 1 - y) * pitch;
        for (uint32_t x = 0; x < width; ++x, in += 4, out += 4)
        {
            out[0] = 0xFF;
            out[1] = in[2];
            out[2] = in[1];
            out[3] = in[0];
        }
    }
}

bool KemAppRendererReadBackOnce(KemAppRendererReadBack* rb, PlatformX11Connection* connection,
                                PlatformX11Grabber* grabber)
{
    PlatformX11WindowInfo info;
    if (!rb || !connection || !grabber || !PlatformX11GetWindowInfo(connection, rb->window, &info) || !info.viewable)
        return false;
    const int32_t w = info.rect.right - info.rect.left, h = info.rect.bottom - info.rect.top;
    const uint64_t bytes = (uint64_t)(w > 0 ? w : 0) * (uint64_t)(h > 0 ? h : 0) * 4;
    if (bytes == 0 || bytes > rb->maxBytes)
        return false;
    if (rb->grabbed.size() < bytes)
    {
        rb->grabbed.resize(bytes);
        rb->pixels.resize(bytes);
    }
    if (!PlatformX11GrabWindow(grabber, rb->window, (uint32_t)w, (uint32_t)h, rb->grabbed.data()))
        return false;
    KemAppRendererReadBackConvert(rb->grabbed.data(), (uint32_t)w, (uint32_t)h, rb->pixels.data());
    rb->frame(rb->pixels.data(), (uint32_t)w, (uint32_t)h, rb->userData);
    ++rb->pictures;
    return true;
}

namespace
{
void Run(KemAppRendererReadBack* rb)
{
    PlatformX11Connection* connection = PlatformX11ThreadConnection();
    PlatformX11Grabber* grabber = connection ? PlatformX11GrabberCreate(connection) : nullptr;
    const auto period = std::chrono::microseconds(1000000 / rb->rate);
    auto next = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> hold(rb->lock);
    while (!rb->stop)
    {
        hold.unlock();
        if (grabber && (!rb->wanted || rb->wanted(rb->userData)))
            KemAppRendererReadBackOnce(rb, connection, grabber);
        hold.lock();
        next += period;
        const auto now = std::chrono::steady_clock::now();
        if (next < now)
            next = now; // a slow read-back is not made up for with a burst
        rb->wake.wait_until(hold, next, [rb] { return rb->stop; });
    }
    hold.unlock();
    if (grabber)
        PlatformX11GrabberDestroy(grabber);
    // The connection ends its redirection of the window with it.
    PlatformX11CloseThreadConnection();
}
} // namespace

bool KemAppRendererReadBackStart(KemAppRendererReadBack* rb, uint32_t window, uint32_t rate, uint64_t maxBytes,
                                 KemAppRendererReadBackFunc frame, KemAppRendererReadBackWanted wanted,
                                 void* userData)
{
    if (!rb || window == 0 || rate < 1 || rate > 60 || !frame || rb->thread.joinable())
        return false;
    rb->window = window;
    rb->rate = rate;
    rb->maxBytes = maxBytes;
    rb->frame = frame;
    rb->wanted = wanted;
    rb->userData = userData;
    {
        std::lock_guard<std::mutex> hold(rb->lock);
        rb->stop = false;
    }
    rb->thread = std::thread(&Run, rb);
    pthread_setname_np(rb->thread.native_handle(), "KemReadBack");
    return true;
}

void KemAppRendererReadBackStop(KemAppRendererReadBack* rb)
{
    if (!rb || !rb->thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> hold(rb->lock);
        rb->stop = true;
    }
    rb->wake.notify_all();
    rb->thread.join();
}

bool KemAppRendererReadBackRunning(const KemAppRendererReadBack* rb)
{
    return rb && rb->thread.joinable();
}
