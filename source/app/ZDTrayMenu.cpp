/*
 * Builds the tray icon's menu from one table of actions and refills it to suit the sign-in state.
 * The constructor makes each action once, connects it and sets its text; the Show methods then
 * empty the single QMenu and add the fitting actions, so the connections outlive every refill.
 * Customization features decide which entries appear. Nothing here watches the controller, so its
 * owner must call a Show method when the state changes.
 */
#include "source/app/ZDTrayMenu.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>

#include "source/customization/ZDCustomizationManager.h"
#include "source/shell/ZDTranslation.h"

namespace {

struct ActionKey
{
    // The pointer to member lets one loop create the action fields and another retranslate them; a
    // new action needs its row in kActions to get an object and a text.
    QAction* ZDTrayMenu::*member;
    const char* key;
    const char* slot;  // the controller's, or null for Check for Updates
};

const ActionKey kActions[] = {
    {&ZDTrayMenu::configurationAction, "APP_STRINGS_MWBT_CONFIGURATION", SLOT(OnShowConfigurationWindow())},
    {&ZDTrayMenu::loginAction, "APP_STRINGS_TIM_LOGIN", SLOT(OnShowLoginWindow())},
    {&ZDTrayMenu::logoutAction, "APP_STRINGS_TIM_LOGOUT", SLOT(OnSignOutRequested())},
    {&ZDTrayMenu::quitAction, "APP_STRINGS_TIM_QUIT", SLOT(OnShutdownStart())},
    {&ZDTrayMenu::contactsAction, "APP_STRINGS_ZUR_MM_CONTACTS", SLOT(OnShowFavoritesWindowAndForceForeground())},
    {&ZDTrayMenu::startMyMeetingAction, "APP_STRINGS_TIM_START_MY_MEETING", SLOT(OnStartConference())},
    {&ZDTrayMenu::checkForUpdatesAction, "APP_STRINGS_TIM_CHECK_UPDATES", nullptr},
    {&ZDTrayMenu::manageAccountAction, "APP_STRINGS_ZUR_TIM_MANAGE_ACCOUNT", SLOT(OnManageAccount())},
};

bool Feature(unsigned feature)
{
    return ZDCustomizationManager::IsFeatureEnabled(feature);
}

}  // namespace

ZDTrayMenu::ZDTrayMenu(QObject* parent, QObject* controller) : QObject(parent), menu(new QMenu)
{
    for (const ActionKey& entry : kActions) {
        QAction* action = new QAction(this);
        action->setObjectName(QLatin1String(entry.key));
        this->*entry.member = action;
        // The slots are given as text, so Qt looks them up at run time: a renamed controller slot
        // still compiles, but its entry no longer connects.
        if (entry.slot && controller)
            connect(action, SIGNAL(triggered()), controller, entry.slot);
    }
    connect(checkForUpdatesAction, &QAction::triggered, this, [this] { emit CheckForUpdate(true); });
    loginAction->setMenuRole(QAction::ApplicationSpecificRole);
    logoutAction->setMenuRole(QAction::ApplicationSpecificRole);
    RetranslateActions();
}

ZDTrayMenu::~ZDTrayMenu()
{
    // The menu was made without a parent and needs this delete; the actions are children of this
    // object and go with it.
    delete menu;
}

void ZDTrayMenu::RetranslateActions()
{
    for (const ActionKey& entry : kActions)
        (this->*entry.member)->setText(Tr(entry.key));
}

void ZDTrayMenu::ShowSignedInMenu(bool external)
{
    // clear deletes the separators, which the menu owns, but not the actions, which belong to this
    // object.
    menu->clear();
    if (Feature(ZD_FEATURE_ACCOUNT_MENU)) {
        menu->addAction(manageAccountAction);
        menu->addSeparator();
    }
    menu->addAction(configurationAction);
    if (!external && Feature(ZD_FEATURE_CONTACTS_ENTRY))
        menu->addAction(contactsAction);
    if (Feature(ZD_FEATURE_ACCOUNT_MENU))
        menu->addAction(checkForUpdatesAction);
    menu->addSeparator();
    if (!external && Feature(ZD_FEATURE_ACCOUNT_MENU)) {
        menu->addAction(startMyMeetingAction);
        menu->addSeparator();
    }
    if (Feature(ZD_FEATURE_ACCOUNT_MENU)) {
        menu->addAction(logoutAction);
        menu->addSeparator();
    }
    menu->addAction(quitAction);
    // This switch works on top of the account feature: the entry shows only if it was added above
    // and upgrade checks are enabled.
    checkForUpdatesAction->setVisible(ZDCustomizationManager::IsCheckForUpgradesEnabled());
}

void ZDTrayMenu::ShowOnlineMenu()
{
    ShowSignedInMenu(false);
    loginAction->setEnabled(false);
    manageAccountAction->setEnabled(true);
    startMyMeetingAction->setEnabled(true);
    logoutAction->setEnabled(true);
    checkForUpdatesAction->setEnabled(true);
}

void ZDTrayMenu::ShowExternalMenu()
{
    ShowSignedInMenu(true);
}

void ZDTrayMenu::ShowOfflineMenu()
{
    menu->clear();
    menu->addAction(configurationAction);
    menu->addSeparator();
    if (Feature(ZD_FEATURE_LOGIN_AND_CONTACTS)) {
        menu->addAction(loginAction);
        menu->addSeparator();
    }
    menu->addAction(quitAction);
    if (Feature(ZD_FEATURE_LOGIN_AND_CONTACTS))
        menu->addSeparator();
    // ShowOnlineMenu and the login animation turn this entry off; without this line it could stay
    // grey after a sign-out.
    loginAction->setEnabled(true);
}
