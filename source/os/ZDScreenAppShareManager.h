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
#include <QPointer>
#include <QSharedPointer>
#include <functional>

#include "ZDScreenAppShareManagerBase.h"
// ZDTopScreenWindow, the one record of a window come to the front (the full title, its
// window and whether it is preselected), shared with the developer's pinned window.
#include "source/customization/ZDCustomizationManager.h"

class ZDScreenAppShareManager : public ZDScreenAppShareManagerBase
{
public:
    ZDScreenAppShareManager() = default;
    // A copy keeps the lists and has no source.
    ZDScreenAppShareManager(const ZDScreenAppShareManager& other) : ZDScreenAppShareManagerBase(other) { ClearSource(); }
    // The window's _NET_WM_ICON, its largest entry; a window that is gone or does not answer
    // within the bound gets none.
    void FillIcon(const WindowEntry& entry, ZDSharedApp& app) override;
    ZDScreenAppShareManagerBase* Copy() const override { return new ZDScreenAppShareManager(*this); }
    void RefreshShareList() override;
    void LoadApplicationIcon(ZDShareApplicationEntry& entry) override;
    // The screens alone (RefreshShareList's first step).
    void PopulateScreens();
};

Q_DECLARE_METATYPE(QSharedPointer<ZDTopScreenWindow>)

class ZDWindowChangeListener : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    virtual void OnWindowChanged(QSharedPointer<ZDTopScreenWindow>& window) = 0;
};

// The call window's listener: hands each record to the window's slot or invokable
// OnWindowChanged(QSharedPointer<ZDTopScreenWindow>), directly, on the watcher's thread. The
// window (not owned) is watched: once it is gone nothing is handed on.
class ZDCallWindowChangeListener : public ZDWindowChangeListener
{
    Q_OBJECT

public:
    explicit ZDCallWindowChangeListener(QObject* callWindow, QObject* parent = nullptr);
    void OnWindowChanged(QSharedPointer<ZDTopScreenWindow>& window) override;

private:
    QPointer<QObject> callWindow;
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
    // controller preselects for sharing; without a check nothing is preselected. The controller
    // sets it while it exists. GUI thread.
    static void SetPreselectedCheck(std::function<bool(const QString&)> check);
    // The check's answer for an application name (false without a check).
    static bool IsPreselected(const QString& name);
    // The application name of a title.
    static QString ApplicationName(const QString& title);

    class ZDWindowChangeWatcherPrivate;

private:
    QSharedPointer<ZDWindowChangeWatcherPrivate> d;
};
