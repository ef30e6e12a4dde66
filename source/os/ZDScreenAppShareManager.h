// The X11 share lists. Screens are the RandR monitors, "Display n" in their order (X11 has no
// mirroring driver, so none is skipped). Windows are the window manager's client windows, top
// first, without those that are not viewable, have no title, are 9 pixels or less in either
// size, or are the desktop or a dock (_NET_WM_WINDOW_TYPE). Icons come from _NET_WM_ICON: the
// smallest entry of at least 16 pixels a side, else the largest. GUI thread; the X connection
// is the calling thread's own.
//
// The window-change watcher tells the call window which window came to the front:
// PropertyNotify of _NET_ACTIVE_WINDOW on the root, read on an X connection of the watcher's
// own whose descriptor a QSocketNotifier watches, so the listener is called on the thread that
// started the watcher (the GUI thread).
#pragma once

#include <QMutex>
#include <QObject>
#include <QSharedPointer>
#include <functional>

#include "ZDScreenAppShareManagerBase.h"

class ZDScreenAppShareManager : public ZDScreenAppShareManagerBase
{
public:
    void RefreshShareList() override;
    void LoadApplicationIcon(ZDShareApplicationEntry& entry) override;
    // The screens alone (RefreshShareList's first step).
    void PopulateScreens();
};

struct ZDTopScreenWindow
{
    QString title;  // the full title
    uint32_t window = 0;
    bool preselected = false;
};

class ZDWindowChangeListener : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    virtual void OnWindowChanged(QSharedPointer<ZDTopScreenWindow>& window) = 0;
};

class ZDWindowChangeWatcher
{
public:
    ZDWindowChangeWatcher();
    // Watches the active window and reports each change to listener (not owned); false when
    // the X server cannot be reached (then nothing is ever reported).
    bool Start(ZDWindowChangeListener* listener);
    // No report reaches the listener after it returns.
    void Stop();
    // Reports the active window now (nothing while not started).
    void CheckNow();

    // Whether an application name (the title's part after its last "-", trimmed) is one the
    // controller preselects for sharing; without a check nothing is preselected.
    static void SetPreselectedCheck(std::function<bool(const QString&)> check);
    // The application name of a title.
    static QString ApplicationName(const QString& title);

    class ZDWindowChangeWatcherPrivate;

private:
    QSharedPointer<ZDWindowChangeWatcherPrivate> d;
};
