// The screen-sharing message (1019): shareable windows and screens, the choice, start and stop,
// switching between received shares. Window handles are X11 window ids (WId).
#pragma once

#include <QPair>
#include <QString>
#include <QVector>
#include <qwindowdefs.h>

#include "source/messages/ZDRequestResponse.h"

class ZDSharedScreen
{
public:
    ZDSharedScreen() { Set(QStringLiteral("desktop empty"), 0, 0, 0, 0, 0, 0, 0); }
    ZDSharedScreen(const ZDSharedScreen& other) { CopyFrom(other); }
    ZDSharedScreen& operator=(const ZDSharedScreen& other)
    {
        CopyFrom(other);
        return *this;
    }

    // An empty name becomes "Screen<id>".
    void Set(const QString& name, int resolutionWidth, int resolutionHeight, int left, int top, int id,
             int logicalWidth, int logicalHeight);
    void Debug() const;

    QString name;
    int resolutionWidth = 0, resolutionHeight = 0;
    int logicalWidth = 0, logicalHeight = 0;
    int left = 0, top = 0;
    int id = 0;

private:
    void CopyFrom(const ZDSharedScreen& o)
    {
        Set(o.name, o.resolutionWidth, o.resolutionHeight, o.left, o.top, o.id, o.logicalWidth, o.logicalHeight);
    }
};

enum
{
    ZD_REQUEST_RESPONSE_SSA_TYPE_SWITCH_TO_SHARE = 3,
    ZD_REQUEST_RESPONSE_SSA_TYPE_SWITCH_TO_NEXT = 4,
    ZD_REQUEST_RESPONSE_SSA_TYPE_TURN_OFF_SHARE_VIEWING = 5,
    ZD_REQUEST_RESPONSE_SSA_START_SHARING = 6,
    ZD_REQUEST_RESPONSE_SSA_STOP_SHARING = 7,
    ZD_REQUEST_RESPONSE_SSA_TYPE_GET_LOCAL_APPLICATIONS = 9
};

class ZDRequestResponseScreenSharingAction : public ZDRequestResponse
{
public:
    ZDRequestResponseScreenSharingAction() : ZDRequestResponse(ZD_REQUEST_TYPE_SCREEN_SHARING_ACTION) {}
    // Copies the lists entry by entry and every field but ownShare.
    ZDRequestResponseScreenSharingAction(const ZDRequestResponseScreenSharingAction& other);
    void Debug() const;

    QVector<QPair<QString, WId>> windows;
    QVector<ZDSharedScreen> screens;
    int action = -1;
    QString shareName;
    QString shareText;
    WId index = 0;  // a window handle, or the 1-based number of a screen
    bool ownShare = false;
    bool singleScreenMode = false;
    bool shareScreen = false;
    int option = 0;
};
