// The things a user can share at one moment: the screens and the top-level application windows.
// The call window and its share drop-down fill a manager from the screen-sharing action the
// library sent (SetSource: screens always, windows only for mode 0), read entries by index, find
// windows by handle and copy managers to keep a snapshot; a platform's manager adds each window's
// icon (FillIcon). The desktop's own enumeration (RefreshShareList, LoadApplicationIcon) fills a
// separate pair of lists. GUI thread only.
#pragma once

#include <QImage>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QVector>
#include <cstdint>
#include <qwindowdefs.h>

#include "source/messages/ZDRequestResponseScreenSharing.h"

struct ZDShareScreenEntry
{
    QString name;  // "Display n"
    int width = 0;
    int height = 0;
    int x = 0;
    int y = 0;
    int number = 0;  // n
};

struct ZDShareApplicationEntry
{
    uint32_t window = 0;  // the native window (X id)
    QString title;
    QImage icon;  // null without one
};

// One application window; a copy is never preselected.
struct ZDSharedApp
{
    ZDSharedApp() = default;
    ZDSharedApp(const ZDSharedApp& other) : title(other.title), icon(other.icon), window(other.window) {}
    ZDSharedApp& operator=(const ZDSharedApp& other)
    {
        title = other.title;
        icon = other.icon;
        window = other.window;
        preselected = false;
        return *this;
    }

    QString title;
    QImage icon;  // null when none was found
    WId window = 0;
    bool preselected = false;
};

class ZDScreenAppShareManagerBase
{
public:
    // A window entry of the sharing action: title and handle.
    using WindowEntry = QPair<QString, WId>;

    ZDScreenAppShareManagerBase() = default;
    // Every screen and application in order, none preselected, no source.
    ZDScreenAppShareManagerBase(const ZDScreenAppShareManagerBase& other);
    ZDScreenAppShareManagerBase& operator=(const ZDScreenAppShareManagerBase&) = delete;
    virtual ~ZDScreenAppShareManagerBase() = default;

    // Null when index is not below the count.
    ZDSharedScreen* GetScreen(unsigned int index);
    ZDSharedApp* GetApp(unsigned int index);
    int ScreenCount() const { return int(screens.size()); }
    int AppCount() const { return int(apps.size()); }
    // The first record with the handle (-1: the first record); with preselectedOnly a record
    // found that is not preselected gives -1 (unless the handle is -1). -1 when none.
    int FindApp(qint64 handle, bool preselectedOnly) const;
    void AddScreen(const ZDSharedScreen& screen);
    void AddApp(const ZDSharedApp& app);
    // A record with the entry's title, its icon (FillIcon) and handle.
    void AddWindow(const WindowEntry& entry);
    // Remembers the action (weakly) and appends its content.
    void SetSource(ZDRequestResponseScreenSharingAction* action);
    // Appends the remembered action's content, when it still exists; nothing is cleared.
    void Refresh();
    // Whether a foreground window's title belongs to a preselected presentation application
    // (only with the multi-share switch on).
    bool IsPreselectedWindow(const QString& title) const;
    // The presentation applications: "Microsoft PowerPoint" and "Keynote", with slideShow also
    // "PowerPoint Slide Show " (with its trailing blank).
    static bool IsPresentationApplication(const QString& name, bool slideShow);

    // The window's icon into the record (left null when there is none or the window does not
    // answer in time).
    virtual void FillIcon(const WindowEntry& entry, ZDSharedApp& app) = 0;
    // A heap copy of the same kind (lists kept, no source, nothing preselected).
    virtual ZDScreenAppShareManagerBase* Copy() const = 0;

    // The desktop's own enumeration (not the call window's lists).
    virtual void RefreshShareList() = 0;
    virtual void LoadApplicationIcon(ZDShareApplicationEntry& entry) = 0;
    const QList<ZDShareScreenEntry>& Screens() const { return screens_; }
    const QList<ZDShareApplicationEntry>& Applications() const { return applications_; }

protected:
    void ClearSource() { source.clear(); }
    void ClearShareList()
    {
        screens_.clear();
        applications_.clear();
    }
    void AddScreen(const ZDShareScreenEntry& entry) { screens_.append(entry); }
    void AddApplication(const ZDShareApplicationEntry& entry) { applications_.append(entry); }

private:
    QPointer<ZDRequestResponseScreenSharingAction> source;
    QVector<ZDSharedScreen> screens;
    QVector<ZDSharedApp> apps;
    QList<ZDShareScreenEntry> screens_;
    QList<ZDShareApplicationEntry> applications_;
};

// A new, empty manager of this platform (ZDScreenAppShareManager).
ZDScreenAppShareManagerBase* ZDNewScreenAppShareManager();
