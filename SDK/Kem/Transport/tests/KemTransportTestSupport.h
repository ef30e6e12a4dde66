// Helpers of the transport tests: loopback sockets and a one-shot event with a guard time.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "Transport/KemSocketEngine.h"

// Set once, waited for with a guard that turns a hang into a failure.
class TestEvent
{
public:
    void Set()
    {
        std::lock_guard<std::mutex> g(m_);
        set_ = true;
        cv_.notify_all();
    }
    bool Wait(int seconds = 20)
    {
        std::unique_lock<std::mutex> g(m_);
        return cv_.wait_for(g, std::chrono::seconds(seconds), [this] { return set_; });
    }
    bool IsSet()
    {
        std::lock_guard<std::mutex> g(m_);
        return set_;
    }
    void Reset()
    {
        std::lock_guard<std::mutex> g(m_);
        set_ = false;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool set_ = false;
};

inline KemSocketAddress TestLoopback(uint16_t port = 0)
{
    KemSocketAddress a;
    KemSocketAddressConstructFromString(&a, "127.0.0.1:0");
    a.port = port;
    return a;
}

// A non-blocking UDP socket bound on 127.0.0.1 with its address.
inline bool TestUdpSocket(KemSocket* socket, KemSocketAddress* address)
{
    KemSocketAddress bindAddress = TestLoopback();
    if (!KemSocketConstructUdpBound(socket, &bindAddress))
        return false;
    KemSocketSetNonBlocking(socket);
    return KemSocketGetLocalAddress(socket, address) == KemSocketStatusOk;
}

// Two such sockets, `a` sending to `b`; `ok` when both are open. Closed at scope exit.
struct TestUdpPair
{
    KemSocket a, b;
    KemSocketAddress aAddress, bAddress;
    bool aOpen = TestUdpSocket(&a, &aAddress);
    bool ok = aOpen && TestUdpSocket(&b, &bAddress);

    TestUdpPair() = default;
    TestUdpPair(const TestUdpPair&) = delete;
    TestUdpPair& operator=(const TestUdpPair&) = delete;
    ~TestUdpPair()
    {
        if (aOpen)
            KemSocketDestruct(&a);
        if (ok)
            KemSocketDestruct(&b);
    }
};

// Engine state under its lock.
inline int32_t TestEngineState(KemSocketEngine* engine)
{
    KemSemaphoreMutexGuard g(&engine->lock);
    return engine->state;
}

inline uint32_t TestEngineCallbackWaiters(KemSocketEngine* engine)
{
    KemSemaphoreMutexGuard g(&engine->lock);
    return engine->callbackWaiters;
}

// Yields until pred holds (state another thread is about to reach); false after the guard time.
template <class Pred>
bool TestSpinUntil(Pred pred, int seconds = 20)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!pred())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::yield();
    }
    return true;
}
