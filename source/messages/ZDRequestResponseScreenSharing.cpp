/*
 * Fills and logs the description of a shared screen and copies the screen-sharing message. The
 * default constructor and both copy operations of ZDSharedScreen go through Set, so its rule for
 * names holds for each of them.
 */
#include "source/messages/ZDRequestResponseScreenSharing.h"

#include "source/shell/ZDLog.h"

void ZDSharedScreen::Set(const QString& n, int rw, int rh, int l, int t, int i, int lw, int lh)
{
    // With i = 2 an empty name becomes "Screen2".
    name = n.isEmpty() ? QStringLiteral("Screen%1").arg(i) : n;
    resolutionWidth = rw;
    resolutionHeight = rh;
    left = l;
    top = t;
    id = i;
    logicalWidth = lw;
    logicalHeight = lh;
}

void ZDSharedScreen::Debug() const
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("...name (%1), resolution=(%2,%3) logical=(%4, %5) topLeft=(%6,%7), id=%8")
                            .arg(name)
                            .arg(resolutionWidth)
                            .arg(resolutionHeight)
                            .arg(logicalWidth)
                            .arg(logicalHeight)
                            .arg(left)
                            .arg(top)
                            .arg(id));
}

// Constructs the base anew, so the copy has an id of its own and does not carry over the status of
// the source.
ZDRequestResponseScreenSharingAction::ZDRequestResponseScreenSharingAction(const ZDRequestResponseScreenSharingAction& o)
    : ZDRequestResponse(ZD_REQUEST_TYPE_SCREEN_SHARING_ACTION), windows(o.windows), screens(o.screens), action(o.action),
      shareName(o.shareName), shareText(o.shareText), index(o.index), singleScreenMode(o.singleScreenMode),
      shareScreen(o.shareScreen), option(o.option)
{
}

void ZDRequestResponseScreenSharingAction::Debug() const
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral(".....List of Desktops......."));
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Number of screens %1 ").arg(screens.size()));
    // Windows are not logged; each screen writes one line of its own.
    for (const ZDSharedScreen& screen : screens)
        screen.Debug();
}
