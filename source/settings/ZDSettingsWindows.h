// The settings area's smaller windows (the configuration window has its own header): the
// preferences frame here; the log-filter, developer-settings, web-proxy credentials and
// software-update windows in their own headers, included for the controller. The controller makes
// them, connects them and shows them. Each is the last consumer of the answers it is sent.
#pragma once

#include <QMainWindow>

#include "source/settings/ZDConfigurationWindow.h"
#include "source/settings/ZDConfigureLogStringWindow.h"
#include "source/settings/ZDDevSettings.h"
#include "source/settings/ZDSoftwareUpdateWindow.h"
#include "source/settings/ZDWebProxyWindow.h"
#include "source/shell/ZDLanguage.h"
#include "source/widgets/ZDWindowWidget.h"

class ZDRequestResponse;

// An empty frame ("widget" above, "widget_2" below) that the favourites window asks for; every
// setting is edited in the configuration window. The controller makes it once and reuses it.
class ZDPreferencesWindow : public QMainWindow
{
    Q_OBJECT

public:
    // The controller is kept nowhere.
    ZDPreferencesWindow(QWidget* parent, QObject* controller);
    ~ZDPreferencesWindow() override;

private:
    struct Form;
    Form* form;
};
