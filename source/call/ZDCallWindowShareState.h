// ZDCallWindowShareState: what one call window remembers about sharing: the participant limits
// the layout drop-down offers, the window's rectangle before a share moved it, the last local
// share list, the sizes and panes saved around single-screen share mode, and the window-change
// watcher with its listener for the multi-application share. The pointer-like members each have
// their own read-write lock, held only for one read or one exchange: the share drop-down reads
// them through the window while the GUI thread changes them.
#pragma once

#include <QList>
#include <QReadWriteLock>
#include <QRect>
#include <QSet>
#include <QSharedPointer>
#include <QString>

#include "source/messages/ZDRequestResponseScreenSharing.h"
#include "source/os/ZDScreenAppShareManager.h"

class ZDCallWindowShareState
{
public:
    // The listener hands the watcher's reports to callWindow's OnWindowChanged.
    explicit ZDCallWindowShareState(QObject* callWindow);
    // The watcher stops before its listener goes.
    ~ZDCallWindowShareState();

    // The layout drop-down's row for a participant limit and back: row 0 is the library's own
    // limit (32 here, 1000 as a limit), row p + 1 the limit at position p of the list; anything
    // else gives 1000.
    int ParticipantLimitForRow(int row) const;
    int RowForParticipantLimit(int limit) const;

    QSharedPointer<QRect> SavedRect() const;
    QSharedPointer<QRect> ExchangeSavedRect(QSharedPointer<QRect> rect);
    QSharedPointer<ZDRequestResponseScreenSharingAction> ShareList() const;
    void SetShareList(QSharedPointer<ZDRequestResponseScreenSharingAction> list);
    QSharedPointer<ZDWindowChangeWatcher> Monitor() const;
    QSharedPointer<ZDTopScreenWindow> LastTopWindow() const;
    void SetLastTopWindow(QSharedPointer<ZDTopScreenWindow> window);
    QSharedPointer<ZDCallWindowChangeListener> Listener() const;

    QSet<int> participantLimitSet;
    QList<int> participantLimits;
    bool lectureStatusToolbarWanted = false;
    int participantLimit = 32;
    int savedMaximumWidth = 0, savedMaximumHeight = 0;
    int savedMinimumWidth = -1, savedMinimumHeight = -1;
    bool chatPaneWasShown = false;
    unsigned int savedSelfViewState = 14;
    QString lastSharedWindow;
    // A share started while another of ours runs replaces it: the router's removal of the old
    // one that follows is not the user's share ending.
    bool ownShareReplaced = false;
    unsigned int firstSelectedApplication = 0;

private:
    mutable QReadWriteLock rectLock;
    QSharedPointer<QRect> savedRect;
    mutable QReadWriteLock listLock;
    QSharedPointer<ZDRequestResponseScreenSharingAction> shareList;
    mutable QReadWriteLock monitorLock;
    QSharedPointer<ZDWindowChangeWatcher> monitor;
    mutable QReadWriteLock topWindowLock;
    QSharedPointer<ZDTopScreenWindow> lastTopWindow;
    mutable QReadWriteLock listenerLock;
    QSharedPointer<ZDCallWindowChangeListener> listener;
};
