// ZDFavoritesWindow, least form: the contacts window the controller brings up for a signed-in
// user. The lists, searches and rooms come with the contacts area.
#pragma once

#include <QElapsedTimer>

#include "source/widgets/ZDWindowWidget.h"

class ZDRequestResponse;

class ZDFavoritesWindow : public ZDControlledWindowWidget
{
    Q_OBJECT

public:
    ZDFavoritesWindow(QWidget* parent, QObject* controller);
    // Milliseconds since the user last closed the window, or -1 when never.
    qint64 MsSinceClosedByUser() const;

public slots:
    // The answers and notifications the controller routes here; this window is their last
    // consumer and frees each one (the least form only logs what it does not use yet).
    void OnResponse(ZDRequestResponse* response);

signals:
    void ShowPreferences();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QElapsedTimer closedByUser;
};
