#include <atomic>

#include "AudioDevice/KemAudioDeviceThread.h"
#include "Capture/KemVideoCapturerManager.h"
#include "Os/KemLog.h"
#include "Os/KemTime.h"
#include "v4l2/PlatformV4l2.h"

namespace
{
const KemTime kFirstPass = 500 * KEM_TIME_NS_PER_MS;
const KemTime kSecondPass = 1000 * KEM_TIME_NS_PER_MS;
const KemTime kPollPeriod = 5 * KEM_TIME_NS_PER_S;

KemAudioDeviceThread g_detector;
std::atomic<uint32_t> g_noticed{0};

KemTime Now(KemDeviceManagerInternal* m) { return KemClockNow(m->clock.load(std::memory_order_acquire)); }

int32_t Detect(KemThread*, void* argument)
{
    auto* m = static_cast<KemDeviceManagerInternal*>(argument);
    const PlatformV4l2Backend* v = PlatformV4l2Get();
    int watch = v->watchOpen();
    if (watch < 0)
        KEM_LOG(KemLogLevelInfo, KemVideoCapturerManagerGetLogCategory(),
                "No change notifications for video nodes; polling every 5 s");
    // The period counts from the start of the first read, as each poll's counts from its own.
    KemTime last = Now(m);
    KemDeviceManagerInternalProcessDeviceChange(m);
    KemTime first = -1, second = -1; // pending passes; -1 when none
    while (g_detector.running.load())
    {
        KemTime now = Now(m);
        if (watch >= 0 && v->watchChanged(watch))
        {
            // A later change restarts both passes: the device is settling again.
            first = now + kFirstPass;
            second = first + kSecondPass;
            g_noticed.fetch_add(1);
        }
        if (first >= 0 && now >= first)
        {
            first = -1;
            KemDeviceManagerInternalProcessDeviceChange(m);
        }
        if (second >= 0 && first < 0 && now >= second)
        {
            second = -1;
            KemDeviceManagerInternalProcessDeviceChange(m);
        }
        if (watch < 0 && now - last >= kPollPeriod)
        {
            last = now;
            KemDeviceManagerInternalProcessDeviceChange(m);
        }
        KemThreadSleep(10 * KEM_TIME_NS_PER_MS);
    }
    if (watch >= 0)
        v->watchClose(watch);
    KemDeviceManagerInternalRemoveAllDevices(m);
    return 0;
}
} // namespace

bool KemVideoCapturerManagerStartDeviceDetector_()
{
    KemDeviceManagerInternal* m = KemVideoCapturerManagerGetInternal();
    int32_t middle = (KemThreadGetMinPriority() + KemThreadGetMaxPriority()) / 2;
    g_noticed.store(0);
    bool notMade = false;
    if (KemAudioDeviceThreadStart(&g_detector, "KemVideoCapturerManager", middle, &Detect, m, &notMade))
        return true;
    if (notMade)
        KEM_LOG(KemLogLevelWarning, KemVideoCapturerManagerGetLogCategory(),
                "Failed to construct thread of internal video capturer manager device detector");
    else
        KEM_LOG(KemLogLevelError, KemVideoCapturerManagerGetLogCategory(),
                "Failed to start the Video Capturer Manager thread");
    return false;
}

// The thread looks at its flag every 10 ms and waits for nothing else, so the stop never
// hangs on a watch or device that never came.
void KemVideoCapturerManagerStopDeviceDetector_() { KemAudioDeviceThreadJoin(&g_detector); }

uint32_t KemVideoCapturerManagerGetChangesNoticed() { return g_noticed.load(); }
