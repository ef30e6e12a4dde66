// kem: own-translation-unit (its file-local names meet those of another file of the module)
// The local share, the external source's frames, the remote shares' events and the screen list.
#include <cstring>
#include <new>

#include "Capture/KemScreenManager.h"
#include "Capture/ZivraClientWindowList.h"
#include "Client/KemClientMediaSessionSources.h"
#include "ClientConference/KemRemoteParticipant.h"
#include "MediaDescription/KemMedia.h"
#include "Os/KemLog.h"
#include "Os/KemTime.h"
#include "Video/KemMediaFormat.h"
#include "Video/KemVideoFrame.h"
#include "Video/KemYuv420ImageConvert.h"
#include "ZivraClientEventTable.h"
#include "ZivraClientEvents.h"
#include "app/AppLogic/AppLogic.h"
#include "app/AppLogic/AppLogicMediaInternal.h"
#include "app/AppLogic/AppLogicShare.h"
#include "app/AppLogic/AppLogicShareExport.h"
#include "app/AppLogic/AppLogicSignInInternal.h"
#include "app/Config/AppConfiguration.h"
#include "app/Config/AppLog.h"
#include "appframework/call/KemLocalParticipant.h"
#include "appframework/call/KemLocalSource.h"

#define APP_CAT AppLogCategory()

namespace
{

// Copies text into a fixed field and cuts it if needed. For size above 0 the result is always
// terminated, null text gives an empty string, and size 0 writes nothing. With size 4, "screen"
// becomes "scr" and a terminator. At most size - 1 bytes of text are looked at, so a source of
// size bytes without a terminator is not read past its end. Bytes behind the terminator keep their
// old value.
void CopyText(char* out, size_t size, const char* text)
{
    if (!size)
        return;
    size_t n = 0;
    if (text)
        while (n + 1 < size && text[n])
            ++n;
    // text may be null when n is 0, and memcpy must not be given a null pointer even for no bytes.
    if (n)
        memcpy(out, text, n);
    out[n] = '\0';
}

const char* YesNo(bool v)
{
    return v ? "yes" : "no";
}

// A snapshot without ordering: the call state can change right after the answer, so callers look
// up the media framework again under its lock before they use it.
bool Joined(AppLogic* logic)
{
    return logic->callState.load(std::memory_order_relaxed) == APP_STATE_JOINED;
}

AppConfiguration* Config(AppLogic* logic)
{
    return applogic_account::Config(logic);
}

// The external source: taken off the participant and released (share lock held).
void DropExternalSource(AppLogic* logic, KemLocalParticipant* lp)
{
    AppLogicShare& s = logic->share;
    if (!s.externalSource)
        return;
    // At stop there is no participant to take the source off; then only the logic's own reference
    // is released.
    if (lp)
        KemLocalParticipantRemoveLocalSource(lp, s.externalSource);
    KemLocalSourceImplRemoveReference(s.externalSource);
    s.externalSource = nullptr;
    // externalBuilt mirrors the pointer, so that OnGuiSendShareFrame can turn away frames without
    // taking the share lock. Every change of externalSource has to change both.
    s.externalBuilt.store(false);
}

// Window handle 0: the external source, built once for the local participant.
void ShareExternal(AppLogic* logic)
{
    AppLogicShare& s = logic->share;
    std::lock_guard<std::mutex> hold(s.lock);
    // A repeated request with window 0 keeps the source that is already there.
    if (s.externalSource)
        return;
    KemLocalParticipant* lp = AppLogicMediaGetLocalParticipant(logic);
    KemLocalSource* source = nullptr;
    if (!lp || !KemLocalSourceConstruct(&source, KemMediaTypeApplication, "Application", nullptr, lp,
                                        logic->allocator))
    {
        KEM_LOG_ERROR(APP_CAT, "Failed to share application source");
        return;
    }
    // This call reports success as 0, unlike the constructors around it, which return true.
    if (KemLocalParticipantAddLocalSource(lp, source) != 0)
    {
        KEM_LOG_ERROR(APP_CAT, "Failed to share application source");
        KemLocalSourceImplRemoveReference(source);
        return;
    }
    // The reference from the construction stays with the logic until DropExternalSource.
    // localShareActive is not touched: an external share is known by this pointer and its flag
    // alone.
    s.externalSource = source;
    s.externalBuilt.store(true);
    KEM_LOG_INFO(APP_CAT, "Local share for external source started");
}

// For the capturer's failures: the user gets a message besides the log line. A failed external
// source is only logged.
void ShareFailed(AppLogic* logic, const char* line)
{
    KEM_LOG_ERROR(APP_CAT, "%s", line);
    AppLogicSendUserMessage(logic, 33, 0);
}

// ---- the renderer's share callbacks ----

// The owner's URI of a share; false (logged) when it cannot be read.
bool OwnerUri(KemRemoteSource* source, KemString* uri)
{
    if (!source || !source->participant || !KemStringConstructDefault(uri, KemAllocatorGetDefault()))
        return false;
    // On success the caller owns the string and must destruct it; on failure nothing is left to
    // destruct.
    if (!KemRemoteParticipantGetUriString(source->participant, uri))
    {
        KemStringDestruct(uri);
        return false;
    }
    return true;
}

bool OwnShare(AppLogic* logic, const char* uri)
{
    char own[129];
    AppLogicOwnParticipantId(logic, own, sizeof own);
    // The identifier is searched anywhere in the URI. An empty one has to be ruled out first,
    // because strstr finds an empty text in every string and each share would count as the own
    // one.
    return own[0] && strstr(uri, own) != nullptr;
}


// Private 200200/200201 with the text and its terminator, then 1600/1601 with the 257-byte field.
void ReportShare(AppLogic* logic, KemRemoteSource* source, bool added, bool skipOwn)
{
    KemString uri;
    if (!OwnerUri(source, &uri))
        return;
    const char* text = KemStringGetCStr(&uri);
    const size_t length = strlen(text);
    const size_t limit = added ? 257 : 256;
    if (length > limit)
        KEM_LOG_ERROR(APP_CAT, added ? "ShareAddEvent - URI is too long = %u" : "ShareRemEvent - URI is too long = %u",
                      (unsigned)length);
    else if (!skipOwn || !OwnShare(logic, text))
    {
        AppLogicSendOutEvent(logic,
                             added ? ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ADD_SHARE : ZIVRA_CLIENT_PRIVATE_OUT_EVENT_REMOVE_SHARE,
                             text, (uint32_t)length + 1);
        ZivraClientOutEventShare out;
        // CopyText writes nothing behind the terminator, so without the clearing the rest of the
        // fixed-size record would carry leftover stack bytes to the receiver.
        memset(&out, 0, sizeof(out));
        CopyText(out.ownerUri, sizeof(out.ownerUri), text);
        AppLogicSendOutEvent(logic, added ? ZIVRA_CLIENT_OUT_EVENT_ADD_SHARE : ZIVRA_CLIENT_OUT_EVENT_REMOVE_SHARE,
                             &out, sizeof(out));
    }
    KemStringDestruct(&uri);
}

bool LocalOwner(KemAppRenderer* r, KemRemoteSource* source)
{
    return r->localParticipant && source && source->participant &&
           source->participant->isLocal;
}

// The share a source carries is this endpoint's own: its participant is the local one, or its
// URI holds the participant identifier (the conference gives the own participant a URI of its
// own making, which the local URIs need not equal).
bool OwnSource(AppLogic* logic, KemAppRenderer* r, KemRemoteSource* source)
{
    // The participant's flag settles the case without reading the URI. When the flag does not
    // apply and the URI cannot be read, the share counts as someone else's and ShareAddEvent docks
    // it.
    if (LocalOwner(r, source))
        return true;
    KemString uri;
    if (!OwnerUri(source, &uri))
        return false;
    const bool own = OwnShare(logic, KemStringGetCStr(&uri));
    KemStringDestruct(&uri);
    return own;
}

uint32_t ShareAddEvent(KemAppRenderer* r, KemRemoteSource* source, void* data)
{
    // The endpoint's own share is reported here too (skipOwn is false); being the own one only
    // changes the view returned below. With events disabled, ReportShare leaves the own share out.
    ReportShare(static_cast<AppLogic*>(data), source, true, false);
    // Docked as the renderer would without a callback; the endpoint's own share is not shown
    // (this endpoint receives no picture of it).
    return OwnSource(static_cast<AppLogic*>(data), r, source) ? KemAppViewOff : KemAppViewDynamic;
}

void ShareRemEvent(KemAppRenderer*, KemRemoteSource* source, void* data)
{
    ReportShare(static_cast<AppLogic*>(data), source, false, false);
}

// The embedding application chooses what is watched (SET_WINDOW_SHARES): nothing is docked.
uint32_t ShareAddEventNoAction(KemAppRenderer*, KemRemoteSource* source, void* data)
{
    ReportShare(static_cast<AppLogic*>(data), source, true, true);
    return KemAppViewOff;
}

void ShareRemEventNoAction(KemAppRenderer*, KemRemoteSource* source, void* data)
{
    ReportShare(static_cast<AppLogic*>(data), source, false, true);
}

// The renderer reads its callback pointers on its own threads without a lock the logic could
// take, so the pair is not swapped while a call runs: one installed pair follows the flag.
uint32_t ShareAdded(KemAppRenderer* r, KemRemoteSource* source, void* data)
{
    // The flag is read anew at each callback, so a switch in the middle of a call acts from the
    // next added or removed share on.
    return static_cast<AppLogic*>(data)->shareEventsEnabled.load() ? ShareAddEvent(r, source, data)
                                                                   : ShareAddEventNoAction(r, source, data);
}

void ShareRemoved(KemAppRenderer* r, KemRemoteSource* source, void* data)
{
    if (static_cast<AppLogic*>(data)->shareEventsEnabled.load())
        ShareRemEvent(r, source, data);
    else
        ShareRemEventNoAction(r, source, data);
}

// ---- the screen manager's callbacks (its thread) ----

bool ScreenEventsWanted(AppLogic* logic)
{
    // screenSupport goes on only after the manager has started and goes off before it is stopped.
    // Callbacks during either phase are therefore dropped; AppLogicShareStart reads the whole list
    // itself afterwards.
    return logic->share.screenSupport && AppLogicGetClientState() == 3;
}

void OnScreenAdded(KemScreenManager*, KemScreen*, void* data)
{
    AppLogic* logic = static_cast<AppLogic*>(data);
    // No payload is needed, because the event thread reads the complete list again instead of
    // applying a single change.
    if (ScreenEventsWanted(logic) && !AppLogicPostInternalEvent(APP_INTERNALEVENT_SCREEN_ADDED, nullptr, 0, logic))
    {
        KEM_LOG_ERROR(APP_CAT, "Failed to send internal screen added event");
        logic->share.screenListStale.store(true); // read again at the next list request
    }
}

void OnScreenChanged(KemScreenManager*, KemScreen*, uint32_t, void* data)
{
    AppLogic* logic = static_cast<AppLogic*>(data);
    if (ScreenEventsWanted(logic) && !AppLogicPostInternalEvent(APP_INTERNALEVENT_SCREEN_CHANGED, nullptr, 0, logic))
    {
        KEM_LOG_ERROR(APP_CAT, "Failed to send internal screen changed event");
        logic->share.screenListStale.store(true); // read again at the next list request
    }
}

// The removed screen's name travels with the event: the event thread stops its share, because
// stopping the desktop capturer here, under the screen manager's list lock, could wait on a
// capture that waits on that lock.
void OnScreenRemoved(KemScreenManager*, KemScreen* screen, void* data)
{
    AppLogic* logic = static_cast<AppLogic*>(data);
    if (!ScreenEventsWanted(logic))
        return;
    char name[APP_LOGIC_SHARE_NAME_SIZE];
    // Without a screen the name is empty and the event still goes out with one byte, the
    // terminator. SharedScreenRemoved ignores an empty name, but the screen list is refreshed all
    // the same.
    CopyText(name, sizeof(name), screen ? KemStringGetCStr(&screen->id) : "");
    if (!AppLogicPostInternalEvent(APP_INTERNALEVENT_SCREEN_REMOVED, name, (uint32_t)strlen(name) + 1, logic))
    {
        KEM_LOG_ERROR(APP_CAT, "Failed to send internal screen removed event");
        logic->share.screenListStale.store(true); // read again at the next list request
    }
}

void SharedScreenRemoved(AppLogic* logic, const void* payload, uint32_t size)
{
    if (!payload || !size || !Joined(logic))
        return;
    char name[APP_LOGIC_SHARE_NAME_SIZE];
    // The smaller of payload and buffer limits the copy, so a payload without a terminator is
    // harmless. "DP-1" arrives as 5 bytes: 4 characters are copied and the terminator is written.
    CopyText(name, size < sizeof(name) ? size : sizeof(name), static_cast<const char*>(payload));
    AppLogicShare& s = logic->share;
    {
        // The share lock is given back before the framework lock is taken. Share, Unshare and
        // OnGuiSendShareFrame take the framework lock first and the share lock inside it; nesting
        // them the other way round here could deadlock.
        std::lock_guard<std::mutex> hold(s.lock);
        // sharedScreen is empty while no screen is shared, so an empty name would compare equal
        // and stop a share that is not a screen share. Clearing the name below also makes a second
        // event for the same screen end here.
        if (!name[0] || strcmp(name, s.sharedScreen) != 0)
            return;
        s.sharedScreen[0] = '\0';
    }
    KEM_LOG_INFO(APP_CAT, "Screen being shared is disconnected - stop sharing");
    {
        KemMutexGuard hold(&logic->media.frameworkLock);
        if (AppLogicFramework* f = AppLogicMediaFramework(logic))
            AppLogicShareStopScreenCapture(logic, &f->capturer);
    }
    s.localShareActive.store(false);
    AppLogicSendOutEvent(logic, ZIVRA_CLIENT_OUT_EVENT_SHARED_SCREEN_REMOVED, nullptr, 0);
}

// Fits AppLogicSendOutEvent to the callback form the window list wants. It answers true in every
// case, so the true says nothing about delivery.
bool SendOut(void* logic, uint32_t event, const void* data, uint32_t size)
{
    AppLogicSendOutEvent(static_cast<AppLogic*>(logic), event, data, size);
    return true;
}

} // namespace

// The screen record a screen share captures lives in the screen manager's list, whose lock
// guards it (the manager reads the capturer's observer fields under it): the share starts and
// stops under that lock.
void AppLogicShareStopScreenCapture(AppLogic* logic, KemAppCapturer* capturer)
{
    // Both callers hold the framework lock, which makes the list lock the second one, in the same
    // order as in Share. The share lock must not be held here, because Share takes it inside the
    // list lock.
    if (KemScreenManager* m = logic->share.screenManager)
    {
        KemMutexGuard list(&m->listLock);
        KemAppCapturerStopScreenShare(capturer);
    }
    else
        KemAppCapturerStopScreenShare(capturer);
}

// ---- lifecycle ----

bool AppLogicShareStart(AppLogic* logic, bool screens, bool exportOn)
{
    // Missing screen support is no failure: the function returns true in every case and the list
    // just stays empty. A second call keeps a manager that already runs.
    AppLogicShare& s = logic->share;
    if (screens && !s.screenManager)
    {
        // The screen manager is a device manager like the cameras': its allocations do not come
        // from the client's allocator (nor fail its start).
        KemAllocator* allocator = KemAllocatorGetDefault();
        void* mem = KemAllocatorAllocate(allocator, sizeof(KemScreenManager));
        KemScreenManager* m = mem ? KemScreenManagerConstruct(static_cast<KemScreenManager*>(mem), logic, allocator)
                                  : nullptr;
        if (m)
        {
            // The callbacks are in place before the manager starts, so its thread never runs with
            // only some of them set.
            m->screenAddedCallback = &OnScreenAdded;
            m->screenRemovedCallback = &OnScreenRemoved;
            m->screenChangedCallback = &OnScreenChanged;
            // Without a display there are no screens to offer: no screen support then.
            KemVector_KemScreen probe;
            bool display = false;
            if (KemVector_KemScreenConstructDefault(&probe, allocator))
            {
                // One trial read before the start decides whether there is a display; its result
                // is thrown away and the list is read again below.
                display = KemScreenManagerGetScreens(m, &probe);
                KemVector_KemScreenDestruct(&probe);
            }
            if (display && KemScreenManagerStart(m))
            {
                // The manager is published only once it runs. On each other path the pointer stays
                // null, which the block below uses to free the memory: after a failed
                // construction, without a display, or after a failed start. If the allocation
                // itself failed, mem is null and there is nothing to free.
                s.screenManager = m;
                s.screenSupport = true;
            }
            else
                KemScreenManagerDestruct(m);
        }
        if (!s.screenManager)
        {
            KEM_LOG_INFO(APP_CAT, "No screen support: the screen list stays empty");
            if (mem)
                KemAllocatorDeallocate(allocator, mem, sizeof(KemScreenManager));
        }
    }
    UpdateLocalScreenList(logic);
    if (exportOn)
        AppLogicControlVideoSharedMemory(logic, true);
    return true;
}

void AppLogicShareStop(AppLogic* logic)
{
    AppLogicShare& s = logic->share;
    // The order matters: the export ends first, then screenSupport goes off so that late callbacks
    // post nothing, then the manager is stopped, and only then destroyed.
    AppLogicControlVideoSharedMemory(logic, false);
    if (s.screenManager)
    {
        s.screenSupport = false;
        KemScreenManagerStop(s.screenManager);
        // The allocator pointer lives inside the manager, so it is read before the destructor
        // runs; the memory is given back with it afterwards.
        KemAllocator* allocator = s.screenManager->allocator;
        KemScreenManagerDestruct(s.screenManager);
        KemAllocatorDeallocate(allocator, s.screenManager, sizeof(KemScreenManager));
        s.screenManager = nullptr;
    }
    {
        KemMutexGuard hold(&logic->screenListLock);
        // The count alone tells how many records are valid, so the old records may stay in the
        // array.
        s.screenCount = 0;
    }
    {
        std::lock_guard<std::mutex> hold(s.lock);
        DropExternalSource(logic, nullptr);
        s.sharedScreen[0] = '\0';
    }
    s.localShareActive.store(false);
}

// ---- events ----

bool AppLogicShareOnInEvent(AppLogic* logic, uint32_t event, const void* payload, uint32_t size)
{
    // True means that the event belongs to the share, not that it worked: a share request refused
    // for a short record still returns true, and the caller need not look for another handler.
    switch (event)
    {
    case ZIVRA_CLIENT_IN_EVENT_SHARE:
        Share(logic, payload, size);
        return true;
    case ZIVRA_CLIENT_IN_EVENT_UNSHARE:
        Unshare(logic);
        return true;
    case ZIVRA_CLIENT_IN_EVENT_SEND_FRAME:
        OnGuiSendShareFrame(logic, payload, size);
        return true;
    case ZIVRA_CLIENT_IN_EVENT_DISABLE_SHARE_EVENTS:
    case ZIVRA_CLIENT_IN_EVENT_ENABLE_SHARE_EVENTS:
        EnableShareEvents(logic, event == ZIVRA_CLIENT_IN_EVENT_ENABLE_SHARE_EVENTS);
        return true;
    case 201600: // GET_WINDOWS_EXT
    {
        const ZivraClientWindowListLogic table{logic, &SendOut, &LogicIsSharableWindowWhiteListed};
        uint32_t value = 0;
        if (payload && size >= 4)
            memcpy(&value, payload, 4);
        // A missing or short payload is passed on as null rather than as 0, so that it stays
        // distinct from a sent value of 0.
        GetExtendedWindowList(payload && size >= 4 ? &value : nullptr, &table);
        return true;
    }
    default:
        return false;
    }
}

bool AppLogicShareOnInternalEvent(AppLogic* logic, uint32_t event, const void* payload, uint32_t size)
{
    // The range test relies on the three screen events having neighbouring numbers, with ADDED the
    // lowest and CHANGED the highest. A new event numbered between them would be taken as a screen
    // event too.
    if (event < APP_INTERNALEVENT_SCREEN_ADDED || event > APP_INTERNALEVENT_SCREEN_CHANGED)
        return false;
    if (event == APP_INTERNALEVENT_SCREEN_REMOVED)
        SharedScreenRemoved(logic, payload, size);
    UpdateLocalScreenList(logic);
    return true;
}

void Share(AppLogic* logic, const void* payload, uint32_t size)
{
    // Unfit requests are dropped without a log line or a user message.
    if (!payload || size < sizeof(ZivraClientInEventShare) || !AppLogicMediaFramework(logic) || !Joined(logic))
        return;
    ZivraClientInEventShare in;
    memcpy(&in, payload, sizeof(in));
    AppLogicShare& s = logic->share;
    const bool active = s.localShareActive.load();
    KEM_LOG_DEBUG(APP_CAT, "Local share: %s", YesNo(active));
    KEM_LOG_DEBUG(APP_CAT, "Local share: %s, window: %x, appShareSourceBuilt: %u", YesNo(active), in.window,
                  s.externalBuilt.load() ? 1u : 0u);
    if (active)
    {
        // A new share replaces the running one. This has to happen before the framework lock is
        // taken below, because Unshare takes that lock itself. The flag is reset here as well,
        // since Unshare leaves it alone when it finds no framework or no joined call.
        Unshare(logic);
        s.localShareActive.store(false);
    }
    // The handle is tested before the kind, so a record with window 0 goes to the external source
    // even when its kind is 2.
    if (in.window == 0)
    {
        ShareExternal(logic);
        return;
    }
    AppConfiguration* c = Config(logic);
    KemMutexGuard hold(&logic->media.frameworkLock);
    // The first look at the framework was made without the lock; it may have gone since, so only
    // this pointer is used.
    AppLogicFramework* f = AppLogicMediaFramework(logic);
    if (!f)
        return;
    if (in.kind == 2)
    {
        char name[sizeof(in.screenName)];
        CopyText(name, sizeof(name), in.screenName);
        KemAppCapturerSetDesktopShareFps(&f->capturer, c ? AppConfigurationGetDesktopShareFps(c) : 2);
        KemString key;
        if (!KemScreenIdConstruct(&key, name, logic->allocator))
        {
            KEM_LOG_WARNING(APP_CAT, "KemStringConstructCStr Failed");
            return;
        }
        bool started = false;
        if (s.screenManager)
        {
            // The screen manager's list lock keeps the record while the share starts with it.
            KemMutexGuard list(&s.screenManager->listLock);
            KemScreen* screen = KemScreenManagerFindScreen(s.screenManager, &key);
            if (screen)
            {
                {
                    // The innermost of three locks: framework, screen list, share. Code that needs
                    // several of them has to keep this order.
                    std::lock_guard<std::mutex> shareHold(s.lock);
                    CopyText(s.sharedScreen, sizeof(s.sharedScreen), name);
                }
                started = KemAppCapturerStartScreenShare(&f->capturer, nullptr, screen);
            }
        }
        KemStringDestruct(&key);
        if (!started)
        {
            // Reached without a screen manager, for an unknown screen name and after a failed
            // capture start. A name left behind would make Unshare take a later window share for a
            // screen share and stop the wrong capture.
            std::lock_guard<std::mutex> shareHold(s.lock);
            s.sharedScreen[0] = '\0';
        }
        if (!started)
        {
            ShareFailed(logic, "KemAppCapturerStartScreenShare() returned error!");
            return;
        }
        s.localShareActive.store(true);
        KEM_LOG_INFO(APP_CAT, "Local share for screen started");
        return;
    }
    KemAppCapturerSetWindowShareFps(&f->capturer, c ? AppConfigurationGetWindowShareFps(c) : 3);
    if (!KemAppCapturerStartWindowShare(&f->capturer, in.window, "windowName"))
    {
        ShareFailed(logic, "KemAppCapturerStartWindowShare() returned error!");
        return;
    }
    // This flag with an empty sharedScreen stands for a window share; with a name in it, for a
    // screen share. Unshare tells the two apart that way.
    s.localShareActive.store(true);
    KEM_LOG_INFO(APP_CAT, "Local share for application window started");
}

void Unshare(AppLogic* logic)
{
    AppLogicShare& s = logic->share;
    // Outside a joined call only the screen name is forgotten. The external source is released by
    // AppLogicShareOnParticipantGone or AppLogicShareStop instead.
    if (!AppLogicMediaFramework(logic) || !Joined(logic))
    {
        std::lock_guard<std::mutex> hold(s.lock);
        s.sharedScreen[0] = '\0';
        return;
    }
    KemMutexGuard hold(&logic->media.frameworkLock);
    AppLogicFramework* f = AppLogicMediaFramework(logic);
    bool screen = false;
    {
        // The kind of share is worked out before the name is cleared, and the lock ends with this
        // block, because stopping a screen capture takes the screen list lock, which comes before
        // the share lock.
        std::lock_guard<std::mutex> shareHold(s.lock);
        if (s.externalSource)
        {
            DropExternalSource(logic, AppLogicMediaGetLocalParticipant(logic));
            KEM_LOG_INFO(APP_CAT, "Connected external share stopped");
        }
        else
            screen = s.localShareActive.load() && s.sharedScreen[0];
        s.sharedScreen[0] = '\0';
    }
    if (f && screen)
    {
        AppLogicShareStopScreenCapture(logic, &f->capturer);
        KEM_LOG_INFO(APP_CAT, "Screen share stopped");
    }
    else if (f)
    {
        // The window stop is the remaining case: it also runs after an external source was dropped
        // and when nothing was being shared.
        KemAppCapturerStopWindowShare(&f->capturer);
        KEM_LOG_INFO(APP_CAT, "Application window share stopped");
    }
    KEM_LOG_INFO(APP_CAT, "Share stopped");
    s.localShareActive.store(false);
}

// Tests a frame record without taking a lock or changing state. On success *why is null, otherwise
// it names the first rule broken; why itself may be null. The order counts: the head must be
// complete before it is read, and the dimensions are limited before the byte count is computed
// from them.
bool AppLogicShareCheckFrame(const void* payload, uint32_t size, const char** why)
{
    const char* reason = nullptr;
    ZivraClientInEventSendFrame head{};
    if (!payload || size < sizeof(head))
        reason = "record shorter than its head";
    else
    {
        // From here on size is at least the head's size, so the subtraction in the last test
        // cannot wrap round to a huge number.
        memcpy(&head, payload, sizeof(head));
        const ZivraClientPictureFormat f = ZivraClientPictureFormatOf(head.format);
        // These layouts share colour samples between neighbouring pixels: 4:2:2 across two
        // columns, 4:2:0 across two rows as well. A width of 641 is refused for both, while a
        // height of 481 is refused only for 4:2:0.
        const bool chromaPairs = f.layout == ZivraClientPictureLayout::Planar420 ||
                                 f.layout == ZivraClientPictureLayout::Packed422;
        if (f.layout == ZivraClientPictureLayout::Unknown)
            reason = "unknown pixel format";
        else if (head.width == 0 || head.height == 0)
            reason = "zero size";
        else if (head.width > APP_LOGIC_SHARE_FRAME_MAX_WIDTH || head.height > APP_LOGIC_SHARE_FRAME_MAX_HEIGHT)
            reason = "size above 4096 x 2560";
        else if (chromaPairs && ((head.width & 1) || (f.layout == ZivraClientPictureLayout::Planar420 &&
                                                      (head.height & 1))))
            reason = "odd size the format cannot have";
        else if (ZivraClientPictureBytes(head.format, head.width, head.height) > size - sizeof(head))
            reason = "pixels shorter than the picture";
    }
    if (why)
        *why = reason;
    return reason == nullptr;
}

void OnGuiSendShareFrame(AppLogic* logic, const void* payload, uint32_t size)
{
    AppLogicShare& s = logic->share;
    // A cheap early exit without a lock for frames that arrive while no external share exists. The
    // answer can be outdated, so externalSource is tested again under the locks.
    if (!s.externalBuilt.load())
        return;
    const char* why = nullptr;
    if (!AppLogicShareCheckFrame(payload, size, &why))
    {
        KEM_LOG_WARNING(APP_CAT, "External share frame refused: %s (record of %u bytes)", why, size);
        return;
    }
    ZivraClientInEventSendFrame head;
    memcpy(&head, payload, sizeof(head));
    // The pixels are read in place, directly behind the head, so the payload has to stay valid
    // until this function returns.
    const uint8_t* pixels = static_cast<const uint8_t*>(payload) + sizeof(head);
    KemMutexGuard hold(&logic->media.frameworkLock);
    // Both locks stay held until the frame has been processed. DropExternalSource runs under the
    // share lock, so the source cannot be released while its identifier is in use.
    std::lock_guard<std::mutex> shareHold(s.lock);
    KemLocalParticipant* lp = AppLogicMediaGetLocalParticipant(logic);
    KemClientMediaSession* m = lp ? KemLocalParticipantGetMediaSession(lp) : nullptr;
    if (!s.externalSource || !m)
        return;
    KemMediaFormat format;
    if (!KemMediaFormatConstruct(&format, head.format))
    {
        KEM_LOG_ERROR(APP_CAT, "KemMediaFormatConstruct failed");
        return;
    }
    KemYuv420Image image;
    if (!KemYuv420ImageConstructUsingMediaFormat(&image, &format, pixels, (int32_t)head.width, (int32_t)head.width,
                                                 (int32_t)head.height, nullptr, logic->allocator))
    {
        KEM_LOG_ERROR(APP_CAT, "KemYuv420ImageConstructUsingMediaFormat failed");
        return;
    }
    KemVideoFrame frame;
    if (!KemVideoFrameConstruct(&frame, &image, 1, 1, KemTimeGetCurrentMonotonicTime(),
                                KemTimeGetCurrentWallClockTime(), logic->allocator))
    {
        KEM_LOG_ERROR(APP_CAT, "KemVideoFrameConstruct failed");
        KemYuv420ImageDestruct(&image);
        return;
    }
    KemClientMediaSessionProcessFrame(m, s.externalSource->description.id, reinterpret_cast<KemMediaFrame*>(&frame));
    // The frame was built from the image, so it goes first: the reverse of the order of
    // construction.
    KemVideoFrameDestruct(&frame);
    KemYuv420ImageDestruct(&image);
}

void EnableShareEvents(AppLogic* logic, bool on)
{
    // The setting is kept also without a media framework, so it applies to callbacks that come
    // later; the log line below does not undo it.
    logic->shareEventsEnabled.store(on);
    if (!AppLogicMediaFramework(logic))
        KEM_LOG_DEBUG(APP_CAT, on ? "Cannot enable Share Events!" : "Cannot disable Share Events!");
}

void AppLogicShareRegisterRendererCallbacks(AppLogic*, KemAppRenderer* renderer)
{
    // The callbacks cast their data argument to AppLogic without a check, so the renderer must
    // have been given the logic as its callback data.
    KemAppRendererSetShareAddedCallback(renderer, &ShareAdded);
    KemAppRendererSetShareRemovedCallback(renderer, &ShareRemoved);
}

void AppLogicShareOnParticipantGone(AppLogic* logic, KemLocalParticipant* participant)
{
    AppLogicShare& s = logic->share;
    std::lock_guard<std::mutex> hold(s.lock);
    // The participant must still be usable here, because the external source is taken off it
    // before the reference is released. The capturer is not touched; only the record of what was
    // shared is cleared.
    DropExternalSource(logic, participant);
    s.sharedScreen[0] = '\0';
    s.localShareActive.store(false);
}

void UpdateLocalScreenList(AppLogic* logic)
{
    AppLogicShare& s = logic->share;
    if (!s.screenSupport || !s.screenManager)
        return;
    KemVector_KemScreen screens;
    if (!KemVector_KemScreenConstructDefault(&screens, s.screenManager->allocator))
        return;
    // The manager is asked before the list lock is taken, so readers of the list wait only for the
    // copying and not for the query.
    const bool read = KemScreenManagerGetScreens(s.screenManager, &screens);
    {
        KemMutexGuard hold(&logic->screenListLock);
        // The old list is dropped even when the read failed: the result is then an empty list, not
        // an outdated one.
        s.screenCount = 0;
        memset(s.screens, 0, sizeof(s.screens));
        const size_t total = read ? KemVector_KemScreenSize(&screens) : 0;
        KEM_LOG_INFO(APP_CAT, "KemScreen - Number of screens %ld", (long)total);
        uint32_t n = 0;
        // Screens beyond APP_LOGIC_SHARE_SCREENS_MAX are left out, so the number logged above can
        // be larger than screenCount. The count is stored after the loop and covers only filled
        // records.
        for (KemScreen* screen = screens.begin; read && screen != screens.end && n < APP_LOGIC_SHARE_SCREENS_MAX;
             ++screen, ++n)
        {
            AppLogicShareScreen& e = s.screens[n];
            e.rect[0] = screen->rect.left;
            e.rect[1] = screen->rect.top;
            e.rect[2] = screen->rect.right;
            e.rect[3] = screen->rect.bottom;
            e.work[0] = screen->workArea.left;
            e.work[1] = screen->workArea.top;
            e.work[2] = screen->workArea.right;
            e.work[3] = screen->workArea.bottom;
            CopyText(e.name, sizeof(e.name), KemStringGetCStr(&screen->id));
            CopyText(e.device, sizeof(e.device), KemStringGetCStr(&screen->name));
            e.value1 = screen->dpiX;
            e.value2 = screen->dpiY;
            e.flag = screen->primary;
            KEM_LOG_INFO(APP_CAT, "KemScreen index = %lu, (%s, %s)", (unsigned long)n, e.name, e.device);
        }
        s.screenCount = n;
    }
    KemVector_KemScreenDestruct(&screens);
}
