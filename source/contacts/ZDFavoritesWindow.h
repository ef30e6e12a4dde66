// ZDFavoritesWindow, least form: the contacts window the controller brings up for a signed-in
// user. The lists, searches and rooms come with the contacts area.
#pragma once

#include "source/widgets/ZDWindowWidget.h"

class ZDFavoritesWindow : public ZDControlledWindowWidget
{
    Q_OBJECT

public:
    ZDFavoritesWindow(QWidget* parent, QObject* controller);

signals:
    void ShowPreferences();
};
