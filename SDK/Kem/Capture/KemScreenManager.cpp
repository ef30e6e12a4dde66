#include "Capture/KemScreenManager.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "Os/KemLog.h"
#include "x11/PlatformX11.h"

KEM_VECTOR_IMPLEMENT_IN(KemScreen, KemScreen, __FILE__);

KEM_LOG_CATEGORY(KemScreenManagerGetLogCategory, "KemScreenManager", "Screen Manager")
#define SM_LOG KemScreenManagerGetLogCategory()

#define KEM_SCREEN_MAX_MONITORS 64

static uint32_t rectWidth(const KemScreenRect& r) { return (uint32_t)(r.right - r.left); }
static uint32_t rectHeight(const KemScreenRect& r) { return (uint32_t)(r.bottom - r.top); }

// Texts keep their terminating NUL inside the length, the identity the owner's keys share.
static KemString* constructText(KemString* s, const char* text, KemAllocator* allocator)
{
    return KemStringConstructCStrLen(s, text, (uint32_t)std::strlen(text) + 1, allocator);
}

KemString* KemScreenIdConstruct(KemString* key, const char* id, KemAllocator* allocator)
{
    return constructText(key, id, allocator);
}

KemScreen* KemScreenConstruct(KemScreen* screen, KemAllocator* allocator)
{
    std::memset(screen, 0, sizeof *screen);
    KemStringConstructDefault(&screen->id, allocator);
    KemStringConstructDefault(&screen->name, allocator);
    KemStringConstructDefault(&screen->description, allocator);
    screen->allocator = allocator;
    return screen;
}

KemScreen* KemScreenConstructFromValues(KemScreen* screen, const char* id, const char* name, const char* description,
                                        const KemScreenRect* rect, const KemScreenRect* workArea, uint32_t dpiX,
                                        uint32_t dpiY, bool primary, uint32_t rotation, KemAllocator* allocator)
{
    KemScreenConstruct(screen, allocator);
    if (!constructText(&screen->id, id, allocator) || !constructText(&screen->name, name, allocator) ||
        !constructText(&screen->description, description, allocator))
    {
        KemScreenDestruct(screen);
        return nullptr;
    }
    screen->rect = *rect;
    screen->workArea = *workArea;
    screen->dpiX = dpiX;
    screen->dpiY = dpiY;
    screen->primary = primary ? 1 : 0;
    screen->rotation = rotation;
    return screen;
}

KemScreen* KemScreenConstructCopy(KemScreen* screen, const KemScreen* source)
{
    *screen = *source;
    if (!KemStringConstructCopy(&screen->id, &source->id) || !KemStringConstructCopy(&screen->name, &source->name) ||
        !KemStringConstructCopy(&screen->description, &source->description))
    {
        KemStringDestruct(&screen->id);
        KemStringDestruct(&screen->name);
        KemStringDestruct(&screen->description);
        return nullptr;
    }
    return screen;
}

KemScreen* KemScreenAssign(KemScreen* screen, const KemScreen* source)
{
    if (screen == source)
        return screen;
    KemScreen copy;
    if (!KemScreenConstructCopy(&copy, source))
        return nullptr;
    KemScreenSwap(screen, &copy);
    KemScreenDestruct(&copy);
    return screen;
}

bool KemScreenSwap(KemScreen* a, KemScreen* b)
{
    KemScreen t = *a;
    *a = *b;
    *b = t;
    return true;
}

void KemScreenDestruct(KemScreen* screen)
{
    KemStringDestruct(&screen->id);
    KemStringDestruct(&screen->name);
    KemStringDestruct(&screen->description);
}

bool KemScreenEqual(const KemScreen* a, const KemScreen* b) { return KemStringEqual(&a->id, &b->id); }

static const char* yesNo(bool b) { return b ? "yes" : "no"; }

void KemScreenDump(const KemScreen* s)
{
    KEM_LOG_DEBUG(SM_LOG,
                  "Screen %s (%s) - position:(%d,%d), resolution: %u x %u, work area: (%d, %d) %ux%u DPI: %u x %u "
                  "primary: %s rotation: %u",
                  KemStringGetCStr(&s->name), KemStringGetCStr(&s->id), s->rect.left, s->rect.top,
                  rectWidth(s->rect), rectHeight(s->rect), s->workArea.left, s->workArea.top, rectWidth(s->workArea),
                  rectHeight(s->workArea), s->dpiX, s->dpiY, yesNo(s->primary), s->rotation);
}

// Pixels per inch from the physical size; 96 when the monitor does not tell it.
static uint32_t dotsPerInch(uint32_t pixels, uint32_t millimetres)
{
    if (millimetres == 0)
        return 96;
    return (uint32_t)std::lround(pixels * 25.4 / millimetres);
}

bool KemScreenManagerEnumerateScreens_(KemScreenManager* manager, KemVector_KemScreen* screens)
{
    PlatformX11Monitor monitors[KEM_SCREEN_MAX_MONITORS];
    int count = PlatformX11GetMonitors(PlatformX11ThreadConnection(), monitors, KEM_SCREEN_MAX_MONITORS);
    if (count < 0)
    {
        KEM_LOG_WARNING(SM_LOG, "Unable to read the monitors of the display");
        return false;
    }
    for (int i = 0; i < count; i++)
    {
        const PlatformX11Monitor& m = monitors[i];
        KemScreenRect rect{m.rect.left, m.rect.top, m.rect.right, m.rect.bottom};
        KemScreenRect work{m.workArea.left, m.workArea.top, m.workArea.right, m.workArea.bottom};
        // Mirrored monitors show the same area: one screen.
        bool repeated = false;
        for (KemScreen* s = screens->begin; s != screens->end; s++)
            repeated |= std::memcmp(&s->rect, &rect, sizeof rect) == 0;
        if (repeated || !m.name[0])
            continue;
        KEM_LOG_DEBUG(SM_LOG, "monitor #%u %s (%d, %d), %d x %d, %u x %u mm, primary=%s", (unsigned)KemVector_KemScreenSize(screens),
                      m.name, rect.left, rect.top, (int)rectWidth(rect), (int)rectHeight(rect), m.widthMm, m.heightMm,
                      yesNo(m.primary));
        KemScreen screen;
        if (!KemScreenConstructFromValues(&screen, m.name, m.name, m.name, &rect, &work,
                                          dotsPerInch(rectWidth(rect), m.widthMm),
                                          dotsPerInch(rectHeight(rect), m.heightMm), m.primary, m.rotation,
                                          manager->allocator))
            return false;
        bool pushed = KemVector_KemScreenPushBack(screens, &screen);
        KemScreenDestruct(&screen);
        if (!pushed)
            return false;
    }
    return true;
}

KemScreenManager* KemScreenManagerConstruct(KemScreenManager* manager, void* userData, KemAllocator* allocator)
{
    std::memset(manager, 0, sizeof *manager);
    manager->allocator = allocator;
    manager->userData = userData;
    manager->state = 3;
    manager->refreshInterval = 1000000000LL;
    manager->wakeFds[0] = manager->wakeFds[1] = -1;
    KemVector_KemScreenConstructDefault(&manager->screens, allocator);
    if (!KemVector_KemScreenReserve(&manager->screens, 32))
    {
        KemVector_KemScreenDestruct(&manager->screens);
        return nullptr;
    }
    KemMutexConstruct(&manager->listLock);
    KemMutexConstruct(&manager->stateLock);
    return manager;
}

static KemScreen* findIn(KemVector_KemScreen* list, const KemString* id)
{
    for (KemScreen* s = list->begin; s != list->end; s++)
        if (KemStringEqual(&s->id, id))
            return s;
    return nullptr;
}

static bool processAdded(KemScreenManager* manager, KemVector_KemScreen* fresh)
{
    bool found = false;
    for (KemScreen* s = fresh->begin; s != fresh->end; s++)
    {
        if (findIn(&manager->screens, &s->id))
            continue;
        found = true;
        KEM_LOG_INFO(SM_LOG,
                     "Screen added: %s (%s) - position:(%d,%d), resolution: %ux%u, work area: (%d, %d) %u x %u DPI: "
                     "%u x %u primary: %s rotation: %u",
                     KemStringGetCStr(&s->name), KemStringGetCStr(&s->id), s->rect.left, s->rect.top,
                     rectWidth(s->rect), rectHeight(s->rect), s->workArea.left, s->workArea.top,
                     rectWidth(s->workArea), rectHeight(s->workArea), s->dpiX, s->dpiY, yesNo(s->primary),
                     s->rotation);
        if (KemVector_KemScreenPushBack(&manager->screens, s) && manager->screenAddedCallback)
            manager->screenAddedCallback(manager, KemVector_KemScreenBack(&manager->screens), manager->userData);
    }
    return found;
}

static void reportRemoved(KemScreenManager* manager, KemScreen* s)
{
    if (manager->screenRemovedCallback)
        manager->screenRemovedCallback(manager, s, manager->userData);
    if (s->observer)
        s->observer(s, KEM_SCREEN_EVENT_REMOVED, s->observerData);
}

static bool processRemoved(KemScreenManager* manager, KemVector_KemScreen* fresh)
{
    bool found = false;
    KemScreen* s = manager->screens.begin;
    while (s != manager->screens.end)
    {
        if (findIn(fresh, &s->id))
        {
            s++;
            continue;
        }
        found = true;
        KEM_LOG_INFO(SM_LOG,
                     "Screen removed: %s (%s) - position:(%d,%d), resolution: %ux%u, work area: (%d, %d) %u x %u "
                     "DPI: %u x %u primary: %s rotation: %u",
                     KemStringGetCStr(&s->name), KemStringGetCStr(&s->id), s->rect.left, s->rect.top,
                     rectWidth(s->rect), rectHeight(s->rect), s->workArea.left, s->workArea.top,
                     rectWidth(s->workArea), rectHeight(s->workArea), s->dpiX, s->dpiY, yesNo(s->primary),
                     s->rotation);
        reportRemoved(manager, s);
        // Erase returns the element that took the erased one's place: each is seen once.
        s = KemVector_KemScreenErase(&manager->screens, s);
    }
    return found;
}

static uint32_t changeFlags(const KemScreen* a, const KemScreen* b)
{
    uint32_t flags = 0;
    if (a->rect.left != b->rect.left || a->rect.top != b->rect.top)
        flags |= KEM_SCREEN_CHANGED_POSITION;
    if (rectWidth(a->rect) != rectWidth(b->rect) || rectHeight(a->rect) != rectHeight(b->rect))
        flags |= KEM_SCREEN_CHANGED_RESOLUTION;
    if (a->workArea.left != b->workArea.left || a->workArea.top != b->workArea.top ||
        rectWidth(a->workArea) != rectWidth(b->workArea) || rectHeight(a->workArea) != rectHeight(b->workArea))
        flags |= KEM_SCREEN_CHANGED_WORK_AREA;
    if (a->dpiX != b->dpiX || a->dpiY != b->dpiY)
        flags |= KEM_SCREEN_CHANGED_DPI;
    if (a->primary != b->primary)
        flags |= KEM_SCREEN_CHANGED_PRIMARY;
    if (a->rotation != b->rotation)
        flags |= KEM_SCREEN_CHANGED_ROTATION;
    return flags;
}

static const char* primaryText(bool primary) { return primary ? "primary" : "secondary"; }

static bool processChanged(KemScreenManager* manager, KemVector_KemScreen* fresh)
{
    bool found = false;
    for (KemScreen* s = manager->screens.begin; s != manager->screens.end; s++)
    {
        KemScreen* n = findIn(fresh, &s->id);
        if (!n)
            continue;
        uint32_t flags = changeFlags(s, n);
        if (!flags)
            continue;
        found = true;
        KEM_LOG_INFO(SM_LOG,
                     "Screen %s (%s) changed - position: (%d,%d) -> (%d,%d), resolution: %ux%u -> %ux%u, work area: "
                     "(%d, %d) %ux%u -> (%d, %d) %ux%u, DPI: %ux%u -> %ux%u, primary status: %s -> %s, rotation: %u "
                     "-> %u",
                     KemStringGetCStr(&s->name), KemStringGetCStr(&s->id), s->rect.left, s->rect.top, n->rect.left,
                     n->rect.top, rectWidth(s->rect), rectHeight(s->rect), rectWidth(n->rect), rectHeight(n->rect),
                     s->workArea.left, s->workArea.top, rectWidth(s->workArea), rectHeight(s->workArea),
                     n->workArea.left, n->workArea.top, rectWidth(n->workArea), rectHeight(n->workArea), s->dpiX,
                     s->dpiY, n->dpiX, n->dpiY, primaryText(s->primary), primaryText(n->primary), s->rotation,
                     n->rotation);
        KemScreenObserver observer = s->observer;
        void* observerData = s->observerData;
        if (!KemScreenAssign(s, n))
            continue;
        s->observer = observer;
        s->observerData = observerData;
        if (observer)
            observer(s, flags, observerData);
        if (manager->screenChangedCallback)
            manager->screenChangedCallback(manager, s, flags, manager->userData);
    }
    return found;
}

void KemScreenManagerRefresh(KemScreenManager* manager)
{
    KemMutexLock(&manager->listLock);
    KemVector_KemScreen fresh;
    KemVector_KemScreenConstructDefault(&fresh, manager->allocator);
    KemScreenManagerEnumerateScreens_(manager, &fresh);
    if (!KemVector_KemScreenEmpty(&fresh))
    {
        bool found = processAdded(manager, &fresh);
        if (!found)
            found = processRemoved(manager, &fresh);
        if (!found)
            found = processChanged(manager, &fresh);
        if (found)
            for (KemScreen* s = manager->screens.begin; s != manager->screens.end; s++)
                KemScreenDump(s);
    }
    KemVector_KemScreenDestruct(&fresh);
    KemMutexUnlock(&manager->listLock);
}

uint32_t KemScreenManagerRefreshAndCount(KemScreenManager* manager)
{
    KemScreenManagerRefresh(manager);
    KemMutexLock(&manager->listLock);
    uint32_t n = KemVector_KemScreenSize(&manager->screens);
    KemMutexUnlock(&manager->listLock);
    return n;
}

bool KemScreenManagerGetScreens(KemScreenManager* manager, KemVector_KemScreen* screens)
{
    KemMutexLock(&manager->listLock);
    KemVector_KemScreenClear(screens);
    bool ok = KemScreenManagerEnumerateScreens_(manager, screens);
    KemMutexUnlock(&manager->listLock);
    return ok;
}

KemScreen* KemScreenManagerFindScreen(KemScreenManager* manager, const KemString* id)
{
    KemMutexLock(&manager->listLock);
    KemScreen* s = findIn(&manager->screens, id);
    KemMutexUnlock(&manager->listLock);
    return s;
}

// The thread: refreshes once, then on every screen-change event and every refreshInterval,
// until Stop writes to the wake-up pipe. Without a connection it still re-reads (the
// in-memory monitors need none) and Stop never waits for one.
static int32_t screenManagerThread(KemThread*, void* userData)
{
    KemScreenManager* manager = (KemScreenManager*)userData;
    PlatformX11Connection* connection = PlatformX11ThreadConnection();
    if (!connection)
        KEM_LOG_WARNING(SM_LOG, "No display connection; screens are re-read every %lld ms",
                        (long long)(manager->refreshInterval / 1000000));
    else
        PlatformX11WatchScreenChanges(connection);
    KemScreenManagerRefresh(manager);
    for (;;)
    {
        struct pollfd fds[2] = {{manager->wakeFds[0], POLLIN, 0}, {PlatformX11GetFd(connection), POLLIN, 0}};
        int timeoutMs = (int)(manager->refreshInterval / 1000000);
        int ready = poll(fds, connection ? 2 : 1, timeoutMs > 0 ? timeoutMs : 1);
        if (ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
            break;
        if (connection)
        {
            PlatformX11TakeScreenChanges(connection);
            if (PlatformX11GetFd(connection) < 0)
                connection = nullptr; // the server went away: re-read on the period only
        }
        KemScreenManagerRefresh(manager);
    }
    return 0;
}

static bool startThread(KemScreenManager* manager)
{
    if (pipe2(manager->wakeFds, O_CLOEXEC) != 0)
    {
        KEM_LOG_ERROR(SM_LOG, "Unable to construct screen manager thread");
        return false;
    }
    if (!KemThreadConstruct(&manager->thread, "Screen Manager", KemThreadGetMaxPriority(), 0, screenManagerThread,
                            manager))
    {
        KEM_LOG_ERROR(SM_LOG, "Unable to construct screen manager thread");
        close(manager->wakeFds[0]);
        close(manager->wakeFds[1]);
        manager->wakeFds[0] = manager->wakeFds[1] = -1;
        return false;
    }
    manager->threadConstructed = true;
    KEM_LOG_INFO(SM_LOG, "Starting screen manager");
    if (!KemThreadStart(&manager->thread))
    {
        KEM_LOG_ERROR(SM_LOG, "Unable to start screen manager thread");
        KemThreadDestruct(&manager->thread);
        manager->threadConstructed = false;
        close(manager->wakeFds[0]);
        close(manager->wakeFds[1]);
        manager->wakeFds[0] = manager->wakeFds[1] = -1;
        return false;
    }
    return true;
}

static void stopThread(KemScreenManager* manager)
{
    KEM_LOG_INFO(SM_LOG, "Stopping screen manager");
    if (!manager->threadConstructed)
        return;
    char byte = 1;
    while (write(manager->wakeFds[1], &byte, 1) < 0 && errno == EINTR)
    {
    }
    KemThreadJoin(&manager->thread);
    KemThreadDestruct(&manager->thread);
    manager->threadConstructed = false;
    close(manager->wakeFds[0]);
    close(manager->wakeFds[1]);
    manager->wakeFds[0] = manager->wakeFds[1] = -1;
}

bool KemScreenManagerStart(KemScreenManager* manager)
{
    KemMutexLock(&manager->stateLock);
    if (manager->state == 3)
    {
        manager->state = 0;
        manager->state = startThread(manager) ? 1 : 3;
    }
    bool started = manager->state == 1;
    KemMutexUnlock(&manager->stateLock);
    return started;
}

void KemScreenManagerStop(KemScreenManager* manager)
{
    KemMutexLock(&manager->stateLock);
    if (manager->state == 1)
    {
        manager->state = 2;
        stopThread(manager);
        KemMutexLock(&manager->listLock);
        for (KemScreen* s = manager->screens.begin; s != manager->screens.end; s++)
            reportRemoved(manager, s);
        KemMutexUnlock(&manager->listLock);
        manager->state = 3;
    }
    KemMutexUnlock(&manager->stateLock);
}

bool KemScreenManagerWaitForStart(KemScreenManager* manager)
{
    for (;;)
    {
        KemMutexLock(&manager->stateLock);
        int32_t state = manager->state;
        KemMutexUnlock(&manager->stateLock);
        if (state != 0 && state != 2)
            return state == 1;
        KemThreadSleep(50000000LL);
    }
}

void KemScreenManagerDestruct(KemScreenManager* manager)
{
    KemScreenManagerStop(manager);
    KemVector_KemScreenDestruct(&manager->screens);
    KemMutexDestruct(&manager->listLock);
    KemMutexDestruct(&manager->stateLock);
}
