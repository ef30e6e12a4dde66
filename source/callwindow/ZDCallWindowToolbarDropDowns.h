// The item-list drop-downs under the call window's floating toolbar: the layout drop-down (how
// many participants the video area shows; 10 rows, 13 with the portal's 16-tile layout), the
// share-toggle drop-down (which of the conference's shares to view) and the share drop-down
// (which application window or screen to share, or stop). The two share drop-downs build their
// lists holding the share semaphore, which the call window takes too when it changes its shares.
// GUI thread only.
#pragma once

#include <QMap>
#include <QPointer>
#include <QSystemSemaphore>

#include "source/messages/ZDRequestResponseScreenSharing.h"
#include "source/callwindow/ZDToolBarButtonDropDownItemList.h"

// The share semaphore's key: the system-wide name and the user's id, so that two users of one
// machine never share it.
QString ZDShareListSemaphoreKey(unsigned int userId);
QString ZDShareListSemaphoreKey();
// The share semaphore (count 1); the kernel gives a dead holder's count back. Its key is a name
// any local user could take first: a semaphore set that this user did not create, or that others
// may use, is never waited for (logged; the list is built without it), so no other user can hold
// the call window's GUI thread.
class ZDShareListSemaphore
{
public:
    ZDShareListSemaphore();
    void Acquire();
    void Release();
    // The semaphore is this user's own and is used.
    bool Usable() const { return usable; }
    // The System V semaphore set behind a key as Qt names it on this platform; -1 when none.
    static int SystemVId(const QString& key);

private:
    QSystemSemaphore semaphore;
    bool usable = false;
    bool held = false;
};

class ZDCallWindowToolbarLayoutDropDown : public ZDToolBarButtonDropDownItemList
{
    Q_OBJECT

public:
    // The audio-only program always starts at "No Video Feed" (row 1).
    ZDCallWindowToolbarLayoutDropDown(QWidget* parent, int selectedRow);

    void SetupContent(int source) override;
    void OnItemSelected(QListWidgetItem* item) override;
    int SelectedRow() const { return selectedRow; }

private:
    void AddLayoutRow(int count, int row);
    void AppendRow(QListWidgetItem* item, int row);

    int selectedRow;
    QColor defaultColour;
};

class ZDCallWindowToolbarToggleShareDropDown : public ZDToolBarButtonDropDownItemList
{
    Q_OBJECT

public:
    using Shares = QMap<QString, QString>;  // share identifier -> sharer name
    ZDCallWindowToolbarToggleShareDropDown(QWidget* parent, Shares* shares, const QString* viewedShare);

    void SetupContent(int source) override;

private:
    Shares* shares;
    const QString* viewedShare;
};

class ZDCallWindowToolbarShareDropDown : public ZDToolBarButtonDropDownItemList
{
    Q_OBJECT

public:
    ZDCallWindowToolbarShareDropDown(QWidget* parent, const QString* currentShare, QWidget* callWindow,
                                     bool screenShareMode);

    // The local application list (notification 9) the next opening with source 1 reads.
    void SetShareList(ZDRequestResponseScreenSharingAction* list) { shareList = list; }
    void SetScreenShareMode(bool on) { screenShareMode = on; }
    void SetupContent(int source) override;

private:
    const QString* currentShare;
    QWidget* callWindow;
    bool screenShareMode;
    QPointer<ZDRequestResponseScreenSharingAction> shareList;
};
