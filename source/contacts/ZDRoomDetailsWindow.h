// The contacts area's room-details and missed-calls windows, least forms: the controller makes,
// fills and shows them; their content comes with the contacts area.
#pragma once

#include "source/bridge/ZDContact.h"
#include "source/widgets/ZDWindowWidget.h"

class ZDRequestResponse;

class ZDRoomDetailsWindow : public ZDControlledWindowWidget
{
    Q_OBJECT

public:
    ZDRoomDetailsWindow(QWidget* parent, QObject* controller);
    // Keeps a copy of the contact shown.
    void SetContact(const ZDContact* contact);
    const ZDContact& GetContact() const { return contact; }

public slots:
    void OnResponse(ZDRequestResponse* response);
    // A contact changed elsewhere: the window follows it when it is the one shown.
    void OnRefreshContact(ZDContact* contact);

signals:
    void SendRequest(ZDRequestResponse* request);

private:
    ZDContact contact;
};

class ZDMissedCalls : public ZDControlledWindowWidget
{
    Q_OBJECT

public:
    ZDMissedCalls(QWidget* parent, QObject* controller);

signals:
    void SendRequest(ZDRequestResponse* request);
};
