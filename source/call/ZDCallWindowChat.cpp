// The group chat of the call window (the right-hand pane) and the call window's side of private
// chats: sending ("\n" becomes "<br>"), incoming messages with the unread badge and one sound per
// unread run, pending private chats, opening and closing the pane, and the full-screen indicator
// copies' places beside it.
#include <QCoreApplication>
#include <QTimer>

#include "source/messages/ZDRequestResponseInCall.h"
#include "source/messages/ZDRequestResponseMedia.h"
#include "source/call/ZDCallWindow.h"
#include "source/panels/ZDChatWidgets.h"
#include "source/panels/ZDControlsListViewAttendeesContext.h"
#include "source/callwindow/ZDCallWindowWidget.h"
#include "source/callwindow/ZDFloatingToolbar.h"
#include "source/shell/ZDLog.h"
#include "source/shell/ZDSounds.h"
#include "source/shell/ZDTranslation.h"
#include "source/widgets/ZDImageWidget.h"

namespace {

// An incoming message is shown up to this length; longer ones are cut (the history escapes the
// text and keeps only its line breaks, ZDChatTextToHtml).
constexpr int kShownMessageLength = 16384;

QString Shown(const QString& text)
{
    // A text of 16384 characters passes unchanged. One of 20000 keeps its first 16384 and gains an
    // ellipsis, so the result can be 16385 long.
    return text.size() > kShownMessageLength ? text.left(kShownMessageLength) + QChar(0x2026) : text;
}

}  // namespace

// The placeholder sits in the box as real text, so it has to be compared and turned into an empty
// text, or it would be sent. The added line break becomes a tag later: "hello" leaves as
// "hello<br>".
void ZDCallWindow::OnSendChatClicked()
{
    const QString typed = chatBox->toPlainText();
    const QString text = typed == chatBox->PlaceHolderText() ? QString() : typed;
    OnGroupChatTextTyped(text + QLatin1Char('\n'));
    chatBox->setPlainText(QString());
}

void ZDCallWindow::OnGroupChatTextChanged()
{
    auto* send = findChild<ZDImageButton*>(QStringLiteral("SendChatButton"));
    const QString text = chatBox->toPlainText();
    // The same placeholder test as in OnSendChatClicked; the two have to agree on what counts as
    // typed. The opacity follows the enabled state, 1.0 or 0.5.
    const bool typed = !text.isEmpty() && text != chatBox->PlaceHolderText();
    send->setEnabled(typed);
    send->SetOpacity(typed ? 1.0 : 0.5);
}

// Shows the user's own message at once and then sends it. Only the history copy is cut; the sent
// text keeps its full length. The line breaks are replaced before the cut, so each one counts as
// four characters towards the limit.
void ZDCallWindow::OnGroupChatTextTyped(const QString& typed)
{
    QString text = typed;
    text.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    // The loginIdentity callback may be unset. In that case, or if it returns nothing, the
    // translated word for the user stands in as the sender.
    QString sender = panesHost.loginIdentity ? panesHost.loginIdentity() : QString();
    if (sender.isEmpty())
        sender = Tr("APP_STRINGS_ZUR_CHAT_INDICATION_YOU");
    chatBrowser->AddChatHistoryItem(sender, Shown(text));
    SendGroupChat(text);
}

void ZDCallWindow::SendGroupChat(const QString& text)
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Sending group chat message"));
    auto* message = new ZDRequestResponseGroupChatMessage;
    message->message = text;
    emit SendRequest(message);
}

void ZDCallWindow::OnPrivateChatMessageOut(QString scipID, QString text) { SendPrivateChat(scipID, text); }

void ZDCallWindow::SendPrivateChat(const QString& scipID, const QString& text)
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Sending private chat message"));
    auto* message = new ZDRequestResponsePrivateChatMessage;
    message->uri = scipID;
    message->message = text;
    emit SendRequest(message);
}

void ZDCallWindow::RequestChatSound()
{
    auto* sound = new ZDRequestResponsePlaySound(ZDSoundResourcePath() + QStringLiteral("/newPrivateChat.wav"), 0);
    // A sound that fails to load is never handed on, so it is deleted here. Otherwise the emit
    // comes last, after the log line has read the pointer and id.
    if (!sound->Load()) {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Ignoring sound request = %1").arg(sound->GetId()));
        delete sound;
        return;
    }
    ZD_LOG(ZD_LOG_DEBUG,
           QStringLiteral(" .......ZD_PLAY_SOUND .req=(%1) allocated! and id=(%2)").arg(quintptr(sound), 0, 16).arg(sound->GetId()));
    emit SendRequest(sound);
}

// Takes ownership of the answer and deletes it at the end, so nobody may use it after this call.
// Its flag tells an incoming message from a status report.
void ZDCallWindow::OnGroupChat(ZDRequestResponseGroupChatMessage* answer)
{
    if (!answer)
        return;
    if (answer->flag)
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("Incoming group chat message"));
    else
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("group chat status"));
    chatBrowser->AddChatHistoryItem(answer->displayName.left(kShownMessageLength), Shown(answer->message));
    ZDToolBarButtonProxy proxy;
    // A status report is shown but counts as nothing unread.
    if (answer->flag && !chatPaneShown && GetToolbarButtonState(ZD_TB_CALL_WINDOW_BTN_CHAT, proxy)) {
        // Tested before the increment: going from 0 to 1 shows the toolbar and plays the sound,
        // going from 1 to 2 only raises the badge. ShowChatPane and HideChatPane reset the count,
        // so the next unread message sounds again.
        const bool first = proxy.badgeCount == 0;
        ++proxy.badgeCount;
        if (first) {
            PlaceAndShowFloatingToolbar(4);
            RequestChatSound();
        }
        // The proxy is a local copy and has to be written back. Without this the next message
        // would find the old count and sound again.
        SetToolbarButtonState(ZD_TB_CALL_WINDOW_BTN_CHAT, proxy);
        if (floatingToolbar)
            if (ZDToolBarButton* button = floatingToolbar->GetButton(ZD_TB_CALL_WINDOW_BTN_CHAT)) {
                button->SetBadgeCount(proxy.badgeCount);
                button->SetBadgeVisible(true);
            }
    }
    delete answer;
}

void ZDCallWindow::OnPrivateChat(ZDRequestResponsePrivateChatMessage* answer)
{
    if (!answer)
        return;
    // Only a real message reaches the attendees context, cut without an ellipsis. A status report
    // is just logged, whereas a group status also appears in the history. The answer is deleted
    // either way.
    if (answer->flag) {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("Incoming private chat message"));
        attendeesContext->ProcessIncomingPrivateChat(answer->uri, answer->message.left(kShownMessageLength));
    } else {
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("private chat status"));
    }
    delete answer;
}

void ZDCallWindow::OnPrivateChatPending()
{
    if (lectureMode)
        return;
    // The badge is set to the total and not incremented, so a call with no pending chats brings it
    // back to 0. The sound plays at every call that finds some, even while minimised, when the
    // toolbar stays away.
    const int n = attendeesContext->CountPendingChats();
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Number of pending private chats: %1").arg(n));
    if (n > 0) {
        if (!IsMinimized() && floatingToolbar)
            PlaceAndShowFloatingToolbar(4);
        RequestChatSound();
    }
    ZDToolBarButtonProxy proxy;
    const bool held = GetToolbarButtonState(ZD_TB_CALL_WINDOW_BTN_PARTICIPANTS, proxy);
    if (held) {
        proxy.badgeCount = n;
        SetToolbarButtonState(ZD_TB_CALL_WINDOW_BTN_PARTICIPANTS, proxy);
    }
    ZDToolBarButton* button = floatingToolbar ? floatingToolbar->GetButton(ZD_TB_CALL_WINDOW_BTN_PARTICIPANTS) : nullptr;
    if (button)
        button->SetBadgeCount(held ? proxy.badgeCount : n);
    else
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("No attendee button found"));
}

void ZDCallWindow::ShowChatPane()
{
    // A minimum width of 0 marks a closed pane. It must be read before the width is set below, as
    // it decides whether the window minimum grows: 800 becomes 1150 once, and a second show leaves
    // it there.
    const bool wasShown = chatWidget->minimumWidth() != 0;
    if (!floatingToolbar) {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("Toolbar MUST be visible when this method is called"));
    } else {
        if (ZDToolBarButton* button = floatingToolbar->GetButton(ZD_TB_CALL_WINDOW_BTN_CHAT)) {
            button->SetBadgeCount(0);
            button->SetBadgeVisible(false);
        }
        chatPaneShown = true;
        // Equal minimum and maximum widths pin the pane at 300 pixels, so the layout can't stretch
        // or shrink it.
        chatWidget->setMinimumWidth(300);
        chatWidget->setMaximumWidth(300);
        if (fullScreen)
            PlaceFullScreenStatusIcons();
        // Lets the layout settle before the sizes are logged, but other handlers may run
        // meanwhile. chatPaneShown is already true by then, so a message handled here isn't
        // counted as unread.
        QCoreApplication::processEvents();
        delayedResizeTimer->start();
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("VideoContent %1x%2, ChatWidget %3x%4, Attendees %5x%6")
                                 .arg(videoContent->width())
                                 .arg(videoContent->height())
                                 .arg(chatWidget->width())
                                 .arg(chatWidget->height())
                                 .arg(attendees->width())
                                 .arg(attendees->height()));
    }
    ZDToolBarButtonProxy proxy;
    if (GetToolbarButtonState(ZD_TB_CALL_WINDOW_BTN_CHAT, proxy)) {
        proxy.stateId = ZD_TB_CALL_WINDOW_BTN_STATE_CHAT_ON;
        proxy.badgeCount = 0;
        SetToolbarButtonState(ZD_TB_CALL_WINDOW_BTN_CHAT, proxy);
    }
    // Grown once per opening: a second show of an open pane (or a refused one) adds nothing.
    if (!wasShown && chatPaneShown)
        setMinimumSize(minimumWidth() + 350, 300);
}

void ZDCallWindow::HideChatPane(bool duringDisconnection)
{
    // During a disconnection the pane, its state and the window minimum all stay as they are.
    if (duringDisconnection)
        return;
    // Has to be read before the width is cleared. With the attendees shown, an open pane gives
    // back its 350, so 1150 becomes 800, and hiding a closed pane takes nothing off. Without the
    // attendees the minimum is simply set to 155 by 140.
    const bool wasShown = chatWidget->minimumWidth() != 0;
    chatWidget->setMinimumWidth(0);
    chatWidget->setMaximumWidth(0);
    QCoreApplication::processEvents();
    delayedResizeTimer->start();
    chatPaneShown = false;
    ZDToolBarButtonProxy proxy;
    if (GetToolbarButtonState(ZD_TB_CALL_WINDOW_BTN_CHAT, proxy)) {
        proxy.stateId = ZD_TB_CALL_WINDOW_BTN_STATE_CHAT_OFF;
        proxy.badgeCount = 0;
        SetToolbarButtonState(ZD_TB_CALL_WINDOW_BTN_CHAT, proxy);
    }
    // The minimum shrinks only by what the open pane had added.
    if (attendees->minimumWidth() != 0)
        setMinimumSize(wasShown ? minimumWidth() - 350 : minimumWidth(), 300);
    else
        setMinimumSize(155, 140);
    if (fullScreen)
        PlaceFullScreenStatusIcons();
}
