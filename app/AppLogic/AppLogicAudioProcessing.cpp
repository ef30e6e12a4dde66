// AppLogic audio processing: who does AGC and echo cancellation for the selected microphone,
// by the configured method and what the device offers.
#include <cstring>

#include "Os/KemLog.h"
#include "app/AppLogic/AppLogicAudioSettings.h"
#include "app/AppLogic/AppLogicDevices.h"
#include "app/Config/AppConfiguration.h"
#include "app/Config/AppLog.h"

// Settles, from the configured method and the capability the microphone reports, whether the
// system or the client does gain control and echo cancellation, and switches both sides to match.
// The apply functions first copy the table of callbacks under mediaLock, then read method,
// capability and started state, and follow one branch per method. LogicApplyAudioProcessing runs
// echo cancellation before gain control, both from the stored settings. A request to turn echo
// cancellation off first passes an audit that can turn it into on and rewrite the stored setting.
// Failures are only logged; the apply functions return nothing.
#define APP_CAT AppLogCategory()

void* AppLogicDevicesCurrent(AppLogic* logic, uint32_t kind);

namespace
{

// A copy of the processing table when a microphone is in use.
bool Processing(AppLogic* logic, AppLogicAudioProcessing* p)
{
    // Null logic, null devices and no current microphone all end in false. After true, callers use
    // logic->devices without a check of their own, as Method and the audit do.
    AppLogicDevices* d = logic ? logic->devices : nullptr;
    if (!d || !AppLogicDevicesCurrent(logic, APP_DEVICE_MICROPHONE))
        return false;
    // The presence flag and the table are read under one hold of the lock, so they belong
    // together. The callbacks run later on the copy, after this lock has been released.
    KemMutexLock(&d->mediaLock);
    const bool present = d->processingPresent;
    *p = d->processing;
    KemMutexUnlock(&d->mediaLock);
    // One null callback makes the whole table unusable, because the code below calls the entries
    // without testing them. Note that *p has been overwritten even when the result is false.
    return present && p->agcCapability && p->getAgc && p->setAgc && p->aecCapability && p->getAec && p->setAec &&
           p->microphoneStarted && p->ownAgcOn && p->setOwnAgc && p->suppressorOn && p->setSuppressor;
}

// As the branches below read it: 0 is the client's own processing, 1 the system's alone, 3 the
// system's with the client's as fallback, and any other value both together. Without a
// configuration the result is 0. Call it only after Processing has returned true, since
// logic->devices is not checked here.
uint32_t Method(AppLogic* logic)
{
    AppConfiguration* c = logic->devices->configuration;
    return c ? AppConfigurationGetAecAndAgcMethod(c) : 0;
}

// The client's own AGC on, with the texts of its two outcomes.
void OwnAgcOn(const AppLogicAudioProcessing& p, const char* already, const char* now)
{
    if (p.ownAgcOn(p.context))
        KEM_LOG_INFO(APP_CAT, "%s", already);
    else
    {
        p.setOwnAgc(p.context, true);
        KEM_LOG_INFO(APP_CAT, "%s", now);
    }
}

// Methods 1 and 3 call this before they look at the system's AGC. Method 3 turns the own AGC on
// again at its end if the system's one is not known to be running.
void OwnAgcOffFirst(const AppLogicAudioProcessing& p)
{
    if (p.ownAgcOn(p.context))
    {
        p.setOwnAgc(p.context, false);
        KEM_LOG_DEBUG(APP_CAT, "Disabled zivra internal AGC");
    }
}

// The state is asked first, so the setter is called only for a real change. The callers pass the
// texts because the reason for using the suppressor differs from branch to branch.
void SuppressorOn(const AppLogicAudioProcessing& p, const char* already, const char* now)
{
    if (p.suppressorOn(p.context))
        KEM_LOG_INFO(APP_CAT, "%s", already);
    else
    {
        p.setSuppressor(p.context, true);
        KEM_LOG_INFO(APP_CAT, "%s", now);
    }
}

// The three texts of a fixed (capability 1) echo cancellation; true when it is on.
bool FixedAec(const AppLogicAudioProcessing& p)
{
    bool on = false;
    // A failed read gives false, the same as a canceller that is off, so method 3 falls back to
    // the own suppressor in both cases.
    if (!p.getAec(p.context, &on))
    {
        KEM_LOG_INFO(APP_CAT, "OS Echo cancellation status is unknown and is not changable");
        return false;
    }
    KEM_LOG_INFO(APP_CAT, on ? "OS Echo cancellation remain activated and is not changable"
                             : "OS Echo cancellation remain de-activated and is not changable");
    return on;
}

} // namespace

// The capability decides what can be done with the system's AGC: 2 means it can be read and
// switched, 1 that it can be read but is fixed, anything else that it is not there. Switching is
// tried only while the microphone is started; otherwise the state stays and an error is logged.
void ApplyAgcSettingToDevice(AppLogic* logic, bool on)
{
    AppLogicAudioProcessing p;
    if (!Processing(logic, &p))
    {
        KEM_LOG_INFO(APP_CAT, "No mic selected to apply the AGC setting");
        return;
    }
    const uint32_t method = Method(logic);
    const uint32_t cap = p.agcCapability(p.context);
    const bool started = p.microphoneStarted(p.context);
    // Starts as false and is filled by getAgc. Where the code tests "getAgc && os", a failed read
    // therefore counts as off.
    bool os = false;
    if (!on)
    {
        KEM_LOG_INFO(APP_CAT, "Configured for disabling AGC.");
        // Turning AGC off ignores the method: the own AGC goes off first, then the system's if it
        // can be switched.
        if (p.ownAgcOn(p.context))
        {
            p.setOwnAgc(p.context, false);
            KEM_LOG_INFO(APP_CAT, "Zivra internal AGC is disabled for this microphone");
        }
        else
            KEM_LOG_INFO(APP_CAT, "Zivra internal AGC remain disabled for this microphone");
        if (cap == 2)
        {
            if (!p.getAgc(p.context, &os))
                KEM_LOG_ERROR(APP_CAT, "KemAudioCapturerGetAutoGain failed");
            else if (os && started)
            {
                if (p.setAgc(p.context, false))
                    KEM_LOG_INFO(APP_CAT, "OS AGC is disabled for microphone");
                else
                    KEM_LOG_ERROR(APP_CAT, "Failed to disable OS AGC for microphone");
            }
            else if (os)
                KEM_LOG_ERROR(APP_CAT, "Microphone is not started. OS AGC remain activated");
            else
                KEM_LOG_INFO(APP_CAT, "OS AGC remain de-activated");
        }
        else if (cap == 1)
            KEM_LOG_INFO(APP_CAT, p.getAgc(p.context, &os) && os
                                      ? "OS AGC is supported, but not changable. So remain enabled"
                                      : "OS AGC is supported, but not changable. So remain disabled");
        else
            KEM_LOG_INFO(APP_CAT, "OS AGC is not supported for this microphone");
        return;
    }
    // Method 1 leaves gain to the system alone. The own AGC is off afterwards even when the system
    // has none or refuses to enable it.
    if (method == 1)
    {
        KEM_LOG_INFO(APP_CAT, "Enabling AGC and Configured for OS AGC.");
        OwnAgcOffFirst(p);
        if (cap == 2)
        {
            if (!p.getAgc(p.context, &os))
                KEM_LOG_ERROR(APP_CAT, "KemAudioCapturerGetAutoGain failed.");
            else if (os)
                KEM_LOG_INFO(APP_CAT, "OS AGC is remain enabled for this microphone");
            else if (!started)
                KEM_LOG_ERROR(APP_CAT, "Microphone is not started. OS AGC may disabled for this microphone");
            else if (p.setAgc(p.context, true))
                KEM_LOG_INFO(APP_CAT, "OS AGC is enabled for this microphone");
            else
                KEM_LOG_ERROR(APP_CAT, "Failed to enable OS AGC");
        }
        else if (cap == 1)
            KEM_LOG_INFO(APP_CAT, p.getAgc(p.context, &os) && os
                                      ? "OS AGC is remain enabled for this microphone and is not changable"
                                      : "OS AGC is remain disable for this microphone and is not changable");
        else
            KEM_LOG_INFO(APP_CAT, "OS AGC is not available for this microphone");
        return;
    }
    if (method == 3)
    {
        KEM_LOG_INFO(APP_CAT, "Enabling AGC and Configured for OS or Zivra AGC.");
        OwnAgcOffFirst(p);
        // In method 3 a branch that finds or gets the system's AGC running returns at once; all
        // others fall through to the own AGC at the end. Example: capability 2, system AGC off,
        // microphone not started: the error is logged, then the fallback text, and the own AGC is
        // switched on. A new success branch needs its own return, or both would run.
        if (cap == 2)
        {
            if (!p.getAgc(p.context, &os))
                KEM_LOG_ERROR(APP_CAT, "KemAudioCapturerGetAutoGain failed.");
            else if (os)
            {
                KEM_LOG_INFO(APP_CAT, "OS AGC is remain enabled for this microphone");
                return;
            }
            else if (!started)
                KEM_LOG_ERROR(APP_CAT, "Microphone is not started. OS AGC may be disabled for this microphone");
            else if (p.setAgc(p.context, true))
            {
                KEM_LOG_INFO(APP_CAT, "OS AGC is enabled for this microphone");
                return;
            }
            else
                KEM_LOG_ERROR(APP_CAT, "Failed to enable OS AGC");
            KEM_LOG_INFO(APP_CAT, "Failed to set OS AGC. So zivra internal AGC is enabled for this microphone");
        }
        else if (cap == 1)
        {
            // A fixed AGC helps only if it is already on. Off or unreadable, it leads to the
            // fallback below.
            if (p.getAgc(p.context, &os) && os)
            {
                KEM_LOG_INFO(APP_CAT, "OS AGC is remain enabled for this microphone and is not changable");
                return;
            }
            KEM_LOG_INFO(APP_CAT, "OS AGC is remain disabled for this microphone");
            KEM_LOG_INFO(APP_CAT,
                         "OS AGC is in disabled state and not changable. So zivra internal AGC is enabled for this "
                         "microphone");
        }
        else
            KEM_LOG_INFO(APP_CAT, "OS AGC is not available. So zivra internal AGC is enabled for this microphone");
        p.setOwnAgc(p.context, true);
        return;
    }
    if (method == 0)
    {
        KEM_LOG_INFO(APP_CAT, "Enabling AGC and Configured for Zivra AGC.");
        if (cap == 2)
        {
            // The order of this chain carries meaning. The setter is called inside a condition, so
            // the plain "os" test after it is reached only when switching off has failed, and the
            // last branch only when the AGC was off already.
            if (!p.getAgc(p.context, &os))
                KEM_LOG_ERROR(APP_CAT, "KemAudioCapturerGetAutoGain failed.");
            else if (os && !started)
                KEM_LOG_ERROR(APP_CAT, "Microphone is not started. OS AGC may remain activated");
            else if (os && p.setAgc(p.context, false))
                KEM_LOG_INFO(APP_CAT, "OS AGC is de-activated");
            else if (os)
                KEM_LOG_ERROR(APP_CAT, "Failed to disable OS AGC");
            else
                KEM_LOG_INFO(APP_CAT, "Configured to use Zivra internal AGC. OS AGC remain de-activated");
        }
        else if (cap == 1)
        {
            if (p.getAgc(p.context, &os) && os)
                KEM_LOG_INFO(APP_CAT, "Configured to use Zivra internal AGC. OS AGC is on and not changable");
            else
                KEM_LOG_DEBUG(APP_CAT, "Configured to use Zivra internal AGC. OS AGC is off though not changable");
        }
        else
            KEM_LOG_DEBUG(APP_CAT, "Configured to use Zivra internal AGC. OS AGC is not supported");
        // Reached whatever happened to the system's AGC above, so with method 0 the own AGC is on
        // even if the system's could not be switched off.
        OwnAgcOn(p, "Zivra internal AGC remain enabled for this microphone",
                 "Zivra internal AGC is enabled for this microphone");
        return;
    }
    // Any method other than 0, 1 and 3 ends here, for example 2. The two AGCs are handled
    // independently: a failure on the system's side does not keep the own one from being enabled
    // below.
    KEM_LOG_INFO(APP_CAT, "Enabling AGC and Configured for OS and Zivra AGC.");
    if (cap == 2)
    {
        // Used only to choose between two log texts; it has no influence on the AGC.
        bool aec = false;
        if (!p.getAgc(p.context, &os))
            KEM_LOG_ERROR(APP_CAT, "Enable both AGC. Failed to enable OS AGC.");
        else if (os)
            KEM_LOG_INFO(APP_CAT, p.getAec(p.context, &aec) && aec
                                      ? "Enable both AGC. OS AGC remain enabled for this microphone"
                                      : "Enable both AGC. OS AGC remain enabled this microphone");
        else if (!started)
            KEM_LOG_ERROR(APP_CAT, "Enable both AGC. Microphone is not started. OS AGC is disabled for this microphone");
        else if (p.setAgc(p.context, true))
            KEM_LOG_INFO(APP_CAT, "Enable both AGC. OS AGC is enabled for this microphone");
        else
            KEM_LOG_ERROR(APP_CAT, "Enable both AGC. Failed to enable OS AGC");
    }
    else if (cap == 1)
    {
        if (!p.getAgc(p.context, &os))
            KEM_LOG_ERROR(APP_CAT, "Enable both AGC. Failed to get OS AGC status and is not changable");
        else
            KEM_LOG_INFO(APP_CAT, os ? "Enable both AGC. OS AGC remain enabled for this microphone and is not changable"
                                     : "Enable both AGC. OS AGC is disabled for this microphone and AGC is not "
                                       "changable");
    }
    else
        KEM_LOG_DEBUG(APP_CAT, "Enable both AGC. But OS AGC is not supported");
    OwnAgcOn(p, "Enable both AGC. Zivra internal AGC remain enabled for this microphone",
             "Enable both AGC. Zivra internal AGC is enabled for this microphone");
}

// Answers whether echo cancellation has to stay on although off was requested. With a system
// canceller present (capability not 0) and the stored setting off, it stores the setting as on and
// returns true. With capability 0, or with the setting already on, it returns the stored setting
// and changes nothing. Without a usable microphone it returns false.
bool AuditEchoCancellationState(AppLogic* logic)
{
    AppLogicAudioProcessing p;
    if (!Processing(logic, &p))
        return false;
    if (p.aecCapability(p.context) == 0 || DeviceSelectionManagerEchoCancellationEnabled())
        return DeviceSelectionManagerEchoCancellationEnabled();
    AppConfiguration* c = logic->devices->configuration;
    if (c)
        AppConfigurationEnableEchoCancellation(c);
    KemString name;
    // The name serves the warning alone. If the string cannot be constructed, only the warning is
    // lost and the setting is still changed; the destruct belongs to the successful construct.
    if (KemStringConstructDefault(&name, logic->devices->allocator))
    {
        DeviceSelectionManagerGetSelectedDeviceName(APP_DEVICE_MICROPHONE, &name);
        KEM_LOG_WARNING(APP_CAT, "Disabled status of AEC for %s is not valid. Enabling AEC for this device.",
                        KemStringGetCStr(&name));
        KemStringDestruct(&name);
    }
    // The current AGC setting is passed back in because the call takes both settings together. The
    // last argument is true in every state but idle.
    if (!DeviceSelectionManagerSetAudioSetting(true, DeviceSelectionManagerAgcEnabled(),
                                               logic->callState.load(std::memory_order_relaxed) != APP_STATE_IDLE))
        KEM_LOG_WARNING(APP_CAT, "Failed to disable echo cancellation on device manager DB");
    return true;
}

void ApplyEchoCancellation(AppLogic* logic, bool on)
{
    AppLogicAudioProcessing p;
    if (!Processing(logic, &p))
        return;
    // Only an off request is audited. The audit may change it to on, so the rest of the function
    // must use the updated value and not what the caller passed.
    if (!on)
        on = AuditEchoCancellationState(logic);
    const uint32_t method = Method(logic);
    const uint32_t cap = p.aecCapability(p.context);
    const bool started = p.microphoneStarted(p.context);
    bool os = false;
    if (!on)
    {
        KEM_LOG_INFO(APP_CAT, "configuration is to disable AEC.");
        if (cap == 2)
        {
            if (!p.getAec(p.context, &os))
                KEM_LOG_ERROR(APP_CAT, "KemAudioCapturerGetVoiceProcessing failed");
            else if (os && !started)
                KEM_LOG_ERROR(APP_CAT, "Microphone is not started. OS Echo cancellation remain activated");
            else if (os && p.setAec(p.context, false))
                KEM_LOG_INFO(APP_CAT, "OS Echo cancellation is de-activated");
            else if (os)
                KEM_LOG_ERROR(APP_CAT, "Failed to de-activate OS Echo cancellation");
            else
                KEM_LOG_DEBUG(APP_CAT, "OS Echo cancellation remain de-activated");
        }
        else if (cap == 0)
            KEM_LOG_DEBUG(APP_CAT, "OS Echo cancellation is not supported");
        if (p.suppressorOn(p.context))
        {
            p.setSuppressor(p.context, false);
            KEM_LOG_INFO(APP_CAT, "Zivra Internal Echo cancellation is de-activated");
        }
        else
            KEM_LOG_INFO(APP_CAT, "Zivra Internal Echo cancellation remain de-activated");
        return;
    }
    if (method == 1 || method == 3)
    {
        KEM_LOG_INFO(APP_CAT, method == 1 ? "Enabling AEC and Configured for OS AEC."
                                          : "Enabling AEC and configured for OS or Zivra AEC.");
        // The own suppressor goes off before the system's canceller is examined. With method 3,
        // capability 0 and the suppressor running, the log thus shows it turned off here and, once
        // it reports off, activated again at the end.
        if (p.suppressorOn(p.context))
        {
            p.setSuppressor(p.context, false);
            KEM_LOG_DEBUG(APP_CAT, "Zivra AEC is turned off.");
        }
        // Becomes true only when the system's canceller is known to be on: found on, fixed on, or
        // switched on here. Method 3 uses it to decide on the fallback.
        bool done = false;
        if (cap == 1)
            done = FixedAec(p);
        else if (cap == 2)
        {
            if (!p.getAec(p.context, &os))
                KEM_LOG_ERROR(APP_CAT, "KemAudioCapturerGetVoiceProcessing failed");
            else if (os)
            {
                KEM_LOG_INFO(APP_CAT, "OS Echo cancellation remain activated");
                done = true;
            }
            else if (!started)
                KEM_LOG_ERROR(APP_CAT, method == 1
                                           ? "Microphone is not started - OS Echo cancellation remain de-activated"
                                           : "Microphone is not started - OS Echo cancellation can remain de-activated");
            else if (p.setAec(p.context, true))
            {
                KEM_LOG_INFO(APP_CAT, "OS Echo cancellation is activated");
                done = true;
            }
            else
                KEM_LOG_ERROR(APP_CAT, "Failed activate OS Echo cancellation");
        }
        else if (method == 1)
            KEM_LOG_INFO(APP_CAT, "OS Echo cancellation is not supported for this microphone");
        // Method 1 leaves echo to the system alone, even when nothing cancels it then.
        if (method == 1 || done)
            return;
        // Method 3 without a working system canceller. The capability only selects the reason in
        // the text; a fixed canceller that is off or unreadable also gets the "Failed to set"
        // wording.
        if (cap == 0)
            SuppressorOn(p, "OS Echo cancellation is not supported, Zivra Internal Echo cancellation remain activated",
                         "OS Echo cancellation is not supported, Zivra Internal Echo cancellation is activated");
        else
            SuppressorOn(p, "Failed to set OS Echo cancellation, Zivra Internal Echo cancellation is kept activated",
                         "Failed to set OS Echo cancellation, Zivra Internal Echo cancellation is activated");
        return;
    }
    if (method == 0)
    {
        KEM_LOG_INFO(APP_CAT, "Enabling AEC and configured for Zivra AEC.");
        // FixedAec is called here for its log text and its result is not used, since the own
        // suppressor is switched on after this block in any case.
        if (cap == 2)
        {
            if (!p.getAec(p.context, &os))
                KEM_LOG_ERROR(APP_CAT, "KemAudioCapturerGetEchoCancellation failed");
            else if (os && !started)
                KEM_LOG_ERROR(APP_CAT, "Microphone is not started. OS Echo cancellation remain activated");
            else if (os && p.setAec(p.context, false))
                KEM_LOG_INFO(APP_CAT, "OS Echo cancellation is de-activated");
            else if (os)
                KEM_LOG_ERROR(APP_CAT, "Failed de-activate OS Echo cancellation");
            else
                KEM_LOG_INFO(APP_CAT, "OS Echo cancellation remain de-activated");
        }
        else if (cap == 1)
            FixedAec(p);
        else
            KEM_LOG_INFO(APP_CAT, "OS Echo cancellation is not supported");
    }
    else
    {
        KEM_LOG_INFO(APP_CAT, "Enabling AEC and configured for both OS and Zivra AEC.");
        if (cap == 2)
        {
            if (!p.getAec(p.context, &os))
                KEM_LOG_ERROR(APP_CAT, "KemAudioCapturerGetVoiceProcessing failed");
            else if (os)
                KEM_LOG_INFO(APP_CAT, "OS Echo cancellation remain activated");
            else if (!started)
                KEM_LOG_ERROR(APP_CAT, "Microphone is not started - OS Echo cancellation remain de-activated");
            else if (p.setAec(p.context, true))
                KEM_LOG_INFO(APP_CAT, "OS Echo cancellation is activated");
            else
                KEM_LOG_ERROR(APP_CAT, "Failed activate OS Echo cancellation");
        }
        else if (cap == 1)
            FixedAec(p);
        else
            KEM_LOG_INFO(APP_CAT, "OS Echo cancellation is not supported for this device");
    }
    // Shared end of method 0 and of the combined method. No branch above returns, so the own
    // suppressor is on whether or not the system's canceller could be switched.
    SuppressorOn(p, "Zivra Internal Echo cancellation remain activated", "Zivra Internal Echo cancellation is activated");
}

void LogicApplyAudioProcessing(AppLogic* logic)
{
    // The audit inside this call may rewrite the stored settings, so the AGC setting is read
    // afterwards, when its own turn comes.
    ApplyEchoCancellation(logic, DeviceSelectionManagerEchoCancellationEnabled());
    ApplyAgcSettingToDevice(logic, DeviceSelectionManagerAgcEnabled());
}
