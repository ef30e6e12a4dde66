// Least forms of the panes' and self view's operations that sharing and the toolbar actions call
// (the participants and chat panes open and close, self view goes off during single-screen share
// mode and comes back, full screen, the preview modes). The panes' own operations replace this
// file and its block in ZDCallWindow.h.
#include "source/bridge/ZDRequestResponseMedia.h"
#include "source/call/ZDCallWindow.h"
#include "source/call/ZDCallWindowShareState.h"
#include "source/shell/ZDLog.h"

namespace {

// Preview states 12, 13, 14 are the library's modes 2 (docked), 1 (picture in picture), 0 (none).
int PreviewModeOf(unsigned int state)
{
    return state == ZD_TB_CALL_WINDOW_BTN_STATE_PREVIEW_DOCK ? 2 : state == ZD_TB_CALL_WINDOW_BTN_STATE_PREVIEW_PIP ? 1 : 0;
}

}  // namespace

void ZDCallWindow::ShowParticipants()
{
    attendees->setMaximumWidth(300);
    attendees->setMinimumWidth(300);
    buttonProxies[ZD_TB_CALL_WINDOW_BTN_PARTICIPANTS].stateId = ZD_TB_CALL_WINDOW_BTN_STATE_PARTICIPANTS_ON;
}

void ZDCallWindow::HideParticipants(bool)
{
    attendees->setMinimumWidth(0);
    attendees->setMaximumWidth(0);
    buttonProxies[ZD_TB_CALL_WINDOW_BTN_PARTICIPANTS].stateId = ZD_TB_CALL_WINDOW_BTN_STATE_PARTICIPANTS_OFF;
}

void ZDCallWindow::ShowChatPane()
{
    chatWidget->setMaximumWidth(300);
    chatWidget->setMinimumWidth(300);
    buttonProxies[ZD_TB_CALL_WINDOW_BTN_CHAT].stateId = ZD_TB_CALL_WINDOW_BTN_STATE_CHAT_ON;
}

void ZDCallWindow::HideChatPane(bool)
{
    chatWidget->setMinimumWidth(0);
    chatWidget->setMaximumWidth(0);
    buttonProxies[ZD_TB_CALL_WINDOW_BTN_CHAT].stateId = ZD_TB_CALL_WINDOW_BTN_STATE_CHAT_OFF;
}

void ZDCallWindow::OnShowParticipants() { ShowParticipants(); }

void ZDCallWindow::HandleSelfViewForShareModeTransitions()
{
    ZDToolBarButtonProxy proxy;
    const bool held = GetToolbarButtonState(ZD_TB_CALL_WINDOW_BTN_PREVIEW, proxy);
    if (singleScreenShareMode) {
        shareState->savedSelfViewState = held ? proxy.stateId : unsigned(ZD_TB_CALL_WINDOW_BTN_STATE_PREVIEW_OFF);
        SetPreviewMode(ZD_TB_CALL_WINDOW_BTN_STATE_PREVIEW_OFF);
    } else {
        SetPreviewMode(shareState->savedSelfViewState);
    }
}

void ZDCallWindow::UpdateSelfViewPipOption() {}

void ZDCallWindow::ActivateFullScreen(bool on)
{
    fullScreen = on;
    if (on)
        showFullScreen();
    else
        showNormal();
    emit ConferenceFullScreenMode(on);
}

void ZDCallWindow::SetPreviewMode(unsigned int state)
{
    auto it = buttonProxies.find(ZD_TB_CALL_WINDOW_BTN_PREVIEW);
    if (it != buttonProxies.end())
        it->stateId = state;
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Preview mode %1").arg(PreviewModeOf(state)));
    emit SendRequest(new ZDRequestResponsePreviewMode(PreviewModeOf(state)));
}
