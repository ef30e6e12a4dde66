#include "source/bridge/ZDContact.h"

#include <QCoreApplication>

ZDContact::ZDContact()
    : entityID(""), participantID(""), ownerID(""), displayName(""), priorDisplayName(""), extension(""),
      emailAddress(""), tenant(""), Language(""), roomURL(""), roomPIN(""), moderatorPIN("")
{
    // A contact of no kind reads as an external entry until its filler recomputes the status.
    statusText = QCoreApplication::translate("QTZD", "APP_STRINGS_ZUR_CONTACT_EXTERNAL_STATUS");
    listIcon = QStringLiteral(":/images/FavoritesWindow-4-2014/list_contact_external.png");
    detailIcon = QStringLiteral(":/images/FavoritesWindow-4-2014/detail_contact_external.png");
}
