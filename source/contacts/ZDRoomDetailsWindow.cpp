/*
 * Builds a form for one room's links and PINs that trades requests with a controller, and a second
 * window listing stored missed calls. SetContact picks the room, which must happen before the show
 * or nothing is read; showing sends five reads, and OnResponse routes each answer to its field.
 * Creating, removing or storing a value sends a request whose answer starts new reads, so the
 * fields follow what the portal reports. savedSettings keeps the PIN texts last shown and decides
 * whether Save is enabled. Closing drops the contact, which stops further reads, and hiding
 * empties the fields.
 */
#include "source/contacts/ZDRoomDetailsWindow.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>

#include "source/messages/ZDRequestResponse.h"
#include "source/messages/ZDRequestResponseCall.h"
#include "source/messages/ZDRequestResponseInCall.h"
#include "source/customization/ZDCustomizationManager.h"
#include "source/shell/ZDLog.h"
#include "source/shell/ZDSettings.h"
#include "source/shell/ZDTranslation.h"
#include "source/widgets/ZDImageWidget.h"
#include "source/widgets/ZDInputWidgets.h"
#include "source/widgets/ZDMessageBox.h"

namespace {

// Sized in pixels, not points, to fit the fixed pixel geometry that SetupUi gives the labels and
// fields.
QFont AvenirFont(int pixels, QFont::Weight weight)
{
    QFont font(QStringLiteral("Avenir LT Com"));
    font.setPixelSize(pixels);
    font.setWeight(weight);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

// The bridge answers with status 1 and marks a failure with status 2 and a reason; anything
// else is no answer either.
bool AnswerFailed(const ZDRequestResponse* response)
{
    // One bad sign is enough: a response with status 1 but a reason or an error code other than 0
    // still counts as failed.
    return response->GetStatus() != 1 || response->GetReason() != 0 || response->GetErrorCode() != 0;
}

// Blocks in a nested event loop until the box is closed, so other answers can reach OnResponse
// while it is open.
void ShowOkMessage(const QString& text)
{
    ZDMessageBox box;
    box.SetButtonMode(0);
    box.ShowMessage(text);
    box.exec();
}

// Group and key under which LoadList reads the list and clearMissedCallsList empties it; they have
// to match what the writer of the list uses.
const QString kMissedGroup = QStringLiteral("ZDMissedCalls");
const QString kMissedKey = QStringLiteral("missedcalls");

}  // namespace

// Only result 1 is a yes. A box that ends with another result counts as no, so callers then leave
// things as they are.
bool ZDAskYesNo(const QString& text)
{
    ZDMessageBox box;
    box.SetButtonMode(1);
    box.ShowMessage(text);
    box.exec();
    return box.result() == 1;
}

// ---- Room details ----------------------------------------------------------------------------

ZDRoomDetailsWindow::ZDRoomDetailsWindow(QWidget* parent, QObject* controller)
    : ZDControlledWindowWidget(parent, controller), pinValidator(new ZDIntValidator), controllerObject(controller)
{
    // Has to come first: the connections below use the widgets it creates.
    SetupUi();
    connect(cancelButton, &ZDImageButton::clicked, this, &ZDRoomDetailsWindow::OnClickedClose);
    connect(saveButton, &ZDImageButton::clicked, this, &ZDRoomDetailsWindow::OnSaveClicked);
    connect(roomLinkCreateButton, &ZDImageButton::clicked, this, &ZDRoomDetailsWindow::OnCreateRoomLink);
    connect(roomLinkRemoveButton, &ZDImageButton::clicked, this, &ZDRoomDetailsWindow::OnRemoveRoomLink);
    connect(roomLinkCopyButton, &ZDImageButton::clicked, this, &ZDRoomDetailsWindow::OnCopyRoomLink);
    connect(webcastLinkCreateButton, &ZDImageButton::clicked, this, &ZDRoomDetailsWindow::OnCreateWebcastLink);
    connect(webcastLinkRemoveButton, &ZDImageButton::clicked, this, &ZDRoomDetailsWindow::OnRemoveWebcastLink);
    connect(webcastLinkCopyButton, &ZDImageButton::clicked, this, &ZDRoomDetailsWindow::OnCopyWebcastLink);
    // textEdited fires for the user's typing but not for setText or clear, so filling the form
    // from an answer does not run OnDataChanged; ShowPin calls it itself.
    for (QLineEdit* edit : {roomPinEdit, moderatorPinEdit, webcastPinEdit})
        connect(edit, &QLineEdit::textEdited, this, &ZDRoomDetailsWindow::OnDataChanged);
    roomPinEdit->setFocus(Qt::OtherFocusReason);
    ClearFields();
    // Set directly instead of through OnDataChanged: savedSettings is still an empty string here,
    // while three empty PINs give "RoomPin=;ModeratorPin=;WebcastPin=;", so the comparison would
    // enable Save.
    saveButton->setEnabled(false);
}

// The members, and with them the validator, are destroyed before the base class deletes the child
// fields, so the fields outlive it for a moment.
ZDRoomDetailsWindow::~ZDRoomDetailsWindow()
{
    // The fields' validator is shared by the window; detached before it goes.
    for (QLineEdit* edit : {roomPinEdit, moderatorPinEdit, webcastPinEdit})
        edit->setValidator(nullptr);
}

// The button is a child of the window, not of content. Both share the same origin, so the
// coordinates agree, and being created after content it is stacked above it; made earlier, it
// would be covered.
ZDImageButton* ZDRoomDetailsWindow::MakeButton(const QRect& geometry, const QString& normal, const QString& tap,
                                               const QString& disabled)
{
    auto* button = new ZDImageButton(this);
    button->setGeometry(geometry);
    button->SetImages(normal, tap, disabled);
    return button;
}

void ZDRoomDetailsWindow::SetupUi()
{
    setObjectName(QStringLiteral("ZDRoomDetailsWindow"));
    setStyleSheet(QStringLiteral("#ZDRoomDetailsWindow {\nbackground: #fcfcfc;\n}"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedSize(314, 559);
    // CustomizeWindowHint drops the default title bar buttons, leaving just those listed: minimise
    // and close, but no maximise, in keeping with the fixed size.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    content = new QWidget(this);
    content->setObjectName(QStringLiteral("Content_RoomDetails"));
    content->setGeometry(0, 0, 314, 559);
    content->setStyleSheet(QStringLiteral("#Content_RoomDetails {\nbackground: #fcfcfc;\n}"));

    auto label = [this](const char* name, int y) {
        auto* made = new QLabel(content);
        made->setObjectName(QLatin1String(name));
        made->setGeometry(20, y, 161, 26);
        made->setFont(AvenirFont(11, QFont::Normal));
        return made;
    };
    // The pin flag separates two kinds of field. A PIN field is editable, hides its text and has
    // the digit validator; a link field is disabled and merely displays what ShowLink puts in. The
    // maximum length also bounds text set from code, so a mask longer than 10 characters is cut
    // but is still all "@".
    auto edit = [this](const char* name, int y, int maxLength, bool pin) {
        auto* made = new QLineEdit(content);
        made->setObjectName(QLatin1String(name));
        made->setGeometry(20, y, 188, 26);
        made->setMaxLength(maxLength);
        made->setEchoMode(pin ? QLineEdit::Password : QLineEdit::Normal);
        made->setEnabled(pin);
        made->setFont(AvenirFont(13, QFont::Light));
        made->setAttribute(Qt::WA_MacShowFocusRect, false);
        if (pin)
            made->setValidator(pinValidator.data());
        return made;
    };
    auto line = [this](const char* name, int y) {
        auto* made = new QFrame(content);
        made->setObjectName(QLatin1String(name));
        made->setGeometry(0, y, 531, 20);
        made->setFrameShape(QFrame::HLine);
        made->setFrameShadow(QFrame::Sunken);
    };
    roomPinLabel = label("LabelRoomDetailsRoomPin", 4);
    roomPinEdit = edit("EditRoomDetailsRoomPin", 40, 10, true);
    roomPinEdit->setStyleSheet(QStringLiteral("QLineEdit {color : #535353;}"));
    roomLinkLabel = label("LabelRoomDetailsRoomLink", 80);
    roomLinkEdit = edit("EditRoomDetailsRoomLink", 110, 128, false);
    line("line_2", 186);
    webcastPinLabel = label("LabelRoomDetailsWebcastPin", 196);
    webcastPinEdit = edit("EditRoomDetailsWebcastPin", 230, 10, true);
    webcastLinkLabel = label("labelRoomDetailsWebcastLink", 270);
    webcastLinkEdit = edit("EditRoomDetailsWebcastLink", 300, 128, false);
    line("line_3", 372);
    moderatorPinLabel = label("LabelRoomDetailsModeratorPin", 390);
    moderatorPinEdit = edit("EditRoomDetailsModeratorPin", 420, 10, true);
    moderatorPinEdit->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    line("line_4", 465);

    const QString images = QStringLiteral(":/images/");
    const QString add = images + QStringLiteral("btn_new.png");
    const QString remove = images + QStringLiteral("btn_remove.png");
    roomLinkCreateButton = MakeButton(QRect(20, 155, 26, 26), add, add, add);
    roomLinkRemoveButton = MakeButton(QRect(56, 155, 26, 26), remove, remove, remove);
    roomLinkCopyButton = MakeButton(QRect(240, 110, 59, 26), images + QStringLiteral("btn_copy.png"),
                                    images + QStringLiteral("btn_copy_tap.png"), images + QStringLiteral("btn_copy_disabled.png"));
    webcastLinkCreateButton = MakeButton(QRect(20, 345, 26, 26), add, add, add);
    webcastLinkRemoveButton = MakeButton(QRect(56, 345, 26, 26), remove, remove, remove);
    webcastLinkCopyButton = MakeButton(QRect(240, 300, 59, 26), images + QStringLiteral("btn_copy.png"),
                                       images + QStringLiteral("btn_copy_tap.png"), images + QStringLiteral("btn_copy_disabled.png"));
    const QString guest = QStringLiteral(":/images/GuestLogin/");
    cancelButton = MakeButton(QRect(20, 500, 133, 34), guest + QStringLiteral("login_btn_short.png"),
                              guest + QStringLiteral("login_btn_short_tap.png"), guest + QStringLiteral("login_btn_short_disabled.png"));
    saveButton = MakeButton(QRect(160, 500, 133, 34), guest + QStringLiteral("login_btn_short.png"),
                            guest + QStringLiteral("login_btn_short_tap.png"), guest + QStringLiteral("login_btn_short_disabled.png"));
    roomLinkCreateButton->setObjectName(QStringLiteral("RoomLinkCreateButton"));
    roomLinkRemoveButton->setObjectName(QStringLiteral("RoomLinkRemoveButton"));
    roomLinkCopyButton->setObjectName(QStringLiteral("RoomLinkCopyButton"));
    webcastLinkCreateButton->setObjectName(QStringLiteral("WebcastLinkCreateButton"));
    webcastLinkRemoveButton->setObjectName(QStringLiteral("WebcastLinkRemoveButton"));
    webcastLinkCopyButton->setObjectName(QStringLiteral("WebcastLinkCopyButton"));
    cancelButton->setObjectName(QStringLiteral("CancelButton"));
    saveButton->setObjectName(QStringLiteral("SaveButton"));
    for (ZDImageButton* copy : {roomLinkCopyButton, webcastLinkCopyButton}) {
        copy->SetTextColor(QStringLiteral("#2090f0"));
        copy->setStyleSheet(QStringLiteral("text-align : center;"));
        copy->setFont(AvenirFont(12, QFont::Light));
    }
    cancelButton->setFont(AvenirFont(15, QFont::Light));
    saveButton->setFont(AvenirFont(15, QFont::Light));
    // Last, because it writes to labels and buttons that must exist by now.
    RetranslateUi();
}

// Run again on a language change, on each Refresh and whenever the contact is set, since the title
// also depends on the room's name.
void ZDRoomDetailsWindow::RetranslateUi()
{
    setWindowTitle(Tr("Form"));
    roomPinLabel->setText(Tr("APP_STRINGS_ZUR_ROOM_PIN"));
    roomLinkLabel->setText(Tr("APP_STRINGS_ZUR_ROOM_LINK"));
    webcastPinLabel->setText(Tr("APP_STRINGS_ZUR_WEBCAST_PIN"));
    webcastLinkLabel->setText(Tr("APP_STRINGS_ZUR_WEBCAST_LINK"));
    moderatorPinLabel->setText(Tr("APP_STRINGS_ZUR_MODERATOR_PIN"));
    saveButton->setText(Tr("APP_STRINGS_CASWB_SAVE"));
    cancelButton->setText(Tr("APP_STRINGS_CASWB_CANCEL"));
    roomLinkCopyButton->setText(Tr("APP_STRINGS_ZUR_COPY"));
    webcastLinkCopyButton->setText(Tr("APP_STRINGS_ZUR_COPY"));
    const QString title = Tr("APP_STRINGS_ZUR_ROOM_DETAILS_TITLE");
    // The two-argument arg fills both places in one pass, so a "%1" inside the title or the room
    // name is left as it is.
    setWindowTitle(contact ? QStringLiteral("%1 - %2").arg(title, contact->GetDisplayName()) : title);
}

void ZDRoomDetailsWindow::HandleLanguageChanged()
{
    RetranslateUi();
}

// The reference points into the window's own copy and is good only until the next SetContact or
// OnClickedClose, which release that copy. Without a room it refers to a shared empty contact, so
// callers need no null check.
const ZDContact& ZDRoomDetailsWindow::GetContact() const
{
    static const ZDContact none;
    return contact ? *contact : none;
}

// Sends nothing itself; the values are read by Refresh when the window is shown.
void ZDRoomDetailsWindow::SetContact(const ZDContact* value)
{
    // Compared before roomEntityID is overwritten below. The same room keeps its fields, so
    // handing over a renamed contact updates the title without losing typed text.
    if (!value || value->entityID != roomEntityID)
        ClearFields();
    contact = value ? QSharedPointer<ZDContact>::create(*value) : QSharedPointer<ZDContact>();
    roomEntityID = value ? value->entityID : QString();
    RetranslateUi();
}

// Leaves savedSettings and the Save button alone; the next ShowPin brings both up to date.
void ZDRoomDetailsWindow::ClearFields()
{
    for (QLineEdit* edit : {roomPinEdit, roomLinkEdit, webcastPinEdit, webcastLinkEdit, moderatorPinEdit})
        edit->clear();
    SetLinkButtons(true, false);
    SetLinkButtons(false, false);
}

// room picks the room link's buttons, otherwise the webcast link's. The create button is not
// touched, as a link can be made when there is none.
void ZDRoomDetailsWindow::SetLinkButtons(bool room, bool enabled)
{
    (room ? roomLinkCopyButton : webcastLinkCopyButton)->setEnabled(enabled);
    (room ? roomLinkRemoveButton : webcastLinkRemoveButton)->setEnabled(enabled);
}

// The tooltips are set here and not in RetranslateUi, so they take the current language at each
// show.
void ZDRoomDetailsWindow::showEvent(QShowEvent* event)
{
    for (ZDImageButton* copy : {roomLinkCopyButton, webcastLinkCopyButton})
        copy->setToolTip(Tr("APP_STRINGS_ZUR_COPY_LINK"));
    for (ZDImageButton* create : {roomLinkCreateButton, webcastLinkCreateButton})
        create->setToolTip(Tr("APP_STRINGS_ZUR_CREATE_NEW"));
    for (ZDImageButton* remove : {roomLinkRemoveButton, webcastLinkRemoveButton})
        remove->setToolTip(Tr("APP_STRINGS_ZUR_REMOVE"));
    ZDControlledWindowWidget::showEvent(event);
    // hideEvent has emptied the fields, so each show has to ask the portal again.
    Refresh();
}

// Emptying here keeps PINs out of the hidden form and lets the next room start blank.
void ZDRoomDetailsWindow::hideEvent(QHideEvent* event)
{
    ClearFields();
    ZDControlledWindowWidget::hideEvent(event);
}

QString ZDRoomDetailsWindow::RoomName() const
{
    if (!contact)
        return QString();
    // Compared with the translation in the current language, so the contact's name must have been
    // made in that same language to match. If the controller is already gone, the name is empty.
    if (contact->GetDisplayName() == Tr("APP_STRINGS_ROOMDTLS_MY_ROOM"))
        return controllerObject ? controllerObject->property("loginIdentity").toString() : QString();
    return contact->GetDisplayName();
}

// As its callers use it, operation 0 creates, 1 removes and 2 reads. The request is filled in
// before the emit because a directly connected slot sees it at once; afterwards it belongs to the
// receiver.
void ZDRoomDetailsWindow::SendLinkRequest(ZDRequestResponseRoomSetting* request, int operation)
{
    request->operation = operation;
    request->roomId = roomEntityID;
    request->text = RoomName();
    emit SendRequest(request);
}

// Without a contact only the texts are renewed. That is how an answer arriving after the window
// was closed ends without new requests.
void ZDRoomDetailsWindow::Refresh()
{
    RetranslateUi();
    if (!contact)
        return;
    // Five independent reads: each answer fills its own field, so the order in which they come
    // back does not matter to the form.
    SendLinkRequest(new ZDRequestResponseRoomUrlSetting, 2);
    SendLinkRequest(new ZDRequestResponseRoomWebcastUrlSetting, 2);
    SendLinkRequest(new ZDRequestResponseRoomPinSetting, 2);
    SendLinkRequest(new ZDRequestResponseRoomModeratorPinSetting, 2);
    SendLinkRequest(new ZDRequestResponseRoomWebcastPinSetting, 2);
}

// A comparison key for the PIN fields. Room PIN 1234 alone gives
// "RoomPin=1234;ModeratorPin=;WebcastPin=;", and since the names stay in for empty PINs, moving
// 1234 to another field gives a different text.
QString ZDRoomDetailsWindow::PinSettings(const QString& room, const QString& moderator, const QString& webcast)
{
    return QStringLiteral("RoomPin=%1;").arg(room) + QStringLiteral("ModeratorPin=%1;").arg(moderator) +
           QStringLiteral("WebcastPin=%1;").arg(webcast);
}

// "@@@@" is a mask; "@12" is not. Empty text is not one either, which matters to SendPinChanges:
// it skips masks but sends an empty field as a removal.
bool ZDRoomDetailsWindow::IsMaskedPin(const QString& pin)
{
    if (pin.isEmpty())
        return false;
    for (QChar c : pin)
        if (c != QLatin1Char('@'))
            return false;
    return true;
}

// An empty value, which is also what a failed read passes in, leaves nothing to copy or remove, so
// both buttons go off.
void ZDRoomDetailsWindow::ShowLink(QLineEdit* edit, ZDImageButton* copy, ZDImageButton* remove, const QString& value)
{
    edit->setText(value);
    copy->setEnabled(!value.isEmpty());
    remove->setEnabled(!value.isEmpty());
}

void ZDRoomDetailsWindow::ShowPin(QLineEdit* edit, const QString& value)
{
    // Shown as the portal gave it: a masked PIN is all "@", which the validator would empty. What
    // is not a PIN at all (letters, over 10 characters) is not shown.
    QString shown = value;
    if (!IsMaskedPin(value)) {
        int pos = 0;
        // validate may change the text it is given, so the result is also compared with the
        // original. An empty value ends up empty whichever way the check goes.
        if (value.size() > 10 || pinValidator->validate(shown, pos) != QValidator::Acceptable || shown != value) {
            ZD_LOG(ZD_LOG_WARNING, QStringLiteral("The portal's PIN answer is not a PIN; shown empty"));
            shown.clear();
        }
    }
    // The validator is off only for this one setText, then put back so that typing is checked
    // again.
    edit->setValidator(nullptr);
    edit->setText(shown);
    edit->setValidator(pinValidator.data());
    // Read back from the fields after setText, so it records what is really shown, including a
    // value that was cleared or shortened.
    savedSettings = PinSettings(roomPinEdit->text(), moderatorPinEdit->text(), webcastPinEdit->text());
    OnDataChanged();
}

// The cases leave with break, not return, so that control reaches the release at the end. A sender
// must not use the response after handing it over unless it keeps it.
void ZDRoomDetailsWindow::OnResponse(ZDRequestResponse* response)
{
    if (!response)
        return;
    // Null when the response is of another class; the setting cases then skip it, and it is still
    // released below.
    auto* setting = dynamic_cast<ZDRequestResponseRoomSetting*>(response);
    switch (response->GetType()) {
    case ZD_REQUEST_TYPE_ROOM_URL_SETTING:
    case ZD_REQUEST_TYPE_ROOM_WEBCAST_URL_SETTING:
        if (!setting)
            break;
        if (setting->operation == 2) {
            const bool room = response->GetType() == ZD_REQUEST_TYPE_ROOM_URL_SETTING;
            ShowLink(room ? roomLinkEdit : webcastLinkEdit, room ? roomLinkCopyButton : webcastLinkCopyButton,
                     room ? roomLinkRemoveButton : webcastLinkRemoveButton, AnswerFailed(response) ? QString() : setting->value);
        } else {
            // The answer to a create or remove is not used as the new value, whether it succeeded
            // or not: everything is read again.
            Refresh();
        }
        break;
    case ZD_REQUEST_TYPE_ROOM_PIN:
    case ZD_REQUEST_TYPE_ROOM_MODERATOR_PIN:
    case ZD_REQUEST_TYPE_ROOM_WEBCAST_PIN:
        if (!setting)
            break;
        if (setting->operation == 2) {
            QLineEdit* edit = response->GetType() == ZD_REQUEST_TYPE_ROOM_PIN             ? roomPinEdit
                              : response->GetType() == ZD_REQUEST_TYPE_ROOM_MODERATOR_PIN ? moderatorPinEdit
                                                                                          : webcastPinEdit;
            ShowPin(edit, AnswerFailed(response) ? QString() : setting->value);
        } else {
            // Only a failed store (operation 0) brings up the message. A failed removal shows
            // itself when the re-read puts the PIN back in its field.
            if (setting->operation == 0 && AnswerFailed(response))
                ShowOkMessage(Tr("APP_STRINGS_ZUR_INVALID_PIN"));
            Refresh();
        }
        break;
    case ZD_REQUEST_TYPE_INVITE_CONTENT:
        if (auto* invite = dynamic_cast<ZDRequestResponseInviteContent*>(response))
            HandleInviteContent(invite);
        break;
    default: break;
    }
    // Reached for unknown types too, so they are not leaked.
    if (!response->IsKeptBySender())
        delete response;
}

// Does not free the invite; OnResponse does that after the return.
void ZDRoomDetailsWindow::HandleInviteContent(ZDRequestResponseInviteContent* invite)
{
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("About to send invite"));
    if (AnswerFailed(invite)) {
        ShowOkMessage(ZDCustomizationManager::TranslateString("APP_STRINGS_ZUR_OLD_PORTAL"));
        return;
    }
    // The portal answered, but without a usable link. After a yes the request is repeated with
    // mode 2, the same mode OnEmailInvite uses when the link field is empty.
    if (invite->settingCleared == 1) {
        // The room lost its link meanwhile: offered again, as for an empty field.
        if (ZDAskYesNo(Tr("APP_STRINGS_ROOMLINK_INVALID_SO_CREATE"))) {
            auto* request = new ZDRequestResponseInviteContent(2);
            request->roomId = roomEntityID;
            request->mode = 2;
            emit SendRequest(request);
        }
        return;
    }
    if (!OpenMailInvite(invite->subject, invite->body))
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Error inviting"));
}

// For the room already shown nothing happens: the stored copy and the title stay as they are until
// SetContact is called.
void ZDRoomDetailsWindow::OnRefreshContact(ZDContact* value)
{
    if (!value || !contact || value->entityID != roomEntityID)
        OnClickedClose();
}

void ZDRoomDetailsWindow::OnClickedClose()
{
    // Dropped before the close so that late answers find no contact in Refresh. roomEntityID is
    // kept, so GetRoomEntityId still gives the last room.
    contact.reset();
    close();
}

// Save needs a difference from savedSettings and three PINs that are each empty or at least 3
// long: "12" in one field disables it even if the others are fine. The upper limit and the digits
// are left to the fields themselves.
void ZDRoomDetailsWindow::OnDataChanged()
{
    const QString now = PinSettings(roomPinEdit->text(), moderatorPinEdit->text(), webcastPinEdit->text());
    bool valid = true;
    for (QLineEdit* edit : {roomPinEdit, moderatorPinEdit, webcastPinEdit})
        valid = valid && (edit->text().isEmpty() || edit->text().size() >= 3);
    saveButton->setEnabled(now != savedSettings && valid);
}

// Goes through all three fields, not just the changed ones. With room "1234", moderator "@@@@" and
// webcast empty it sends a store of 1234, nothing for the moderator and a removal for the webcast
// PIN.
void ZDRoomDetailsWindow::SendPinChanges()
{
    if (roomEntityID.isEmpty())
        return;
    const struct {
        QLineEdit* edit;
        int type;
    } pins[] = {{roomPinEdit, ZD_REQUEST_TYPE_ROOM_PIN},
                {moderatorPinEdit, ZD_REQUEST_TYPE_ROOM_MODERATOR_PIN},
                {webcastPinEdit, ZD_REQUEST_TYPE_ROOM_WEBCAST_PIN}};
    for (const auto& pin : pins) {
        const QString text = pin.edit->text();
        // The portal's mask stands for the PIN it keeps: never sent back.
        if (IsMaskedPin(text))
            continue;
        // Checked again here because OnApplyClicked does not depend on the Save button's state.
        // Empty passes, as it means removal.
        bool digits = text.size() <= 10 && (text.isEmpty() || text.size() >= 3);
        for (QChar c : text)
            digits = digits && c.isDigit() && c.unicode() < 128;
        if (!digits) {
            // The log gets the length, never the PIN. Only this field is skipped; the remaining
            // ones are still sent.
            ZD_LOG(ZD_LOG_WARNING, QStringLiteral("A PIN of %1 characters that are not all digits is not sent").arg(text.size()));
            continue;
        }
        // The class fixes the type the answer comes back with, by which OnResponse finds the
        // field.
        ZDRequestResponseRoomSetting* request = nullptr;
        if (pin.type == ZD_REQUEST_TYPE_ROOM_PIN)
            request = new ZDRequestResponseRoomPinSetting;
        else if (pin.type == ZD_REQUEST_TYPE_ROOM_MODERATOR_PIN)
            request = new ZDRequestResponseRoomModeratorPinSetting;
        else
            request = new ZDRequestResponseRoomWebcastPinSetting;
        request->roomId = roomEntityID;
        request->operation = text.isEmpty() ? 1 : 0;
        request->value = text;
        emit SendRequest(request);
    }
}

void ZDRoomDetailsWindow::OnSaveClicked()
{
    // Must come before the close: closing hides the window and hideEvent empties the fields, so
    // sending afterwards would turn all three PINs into removals.
    SendPinChanges();
    OnClickedClose();
}

// Keeps the window and its contact, so the answers lead to a Refresh and the form shows what the
// portal stored.
void ZDRoomDetailsWindow::OnApplyClicked()
{
    SendPinChanges();
}

// No question is asked; the new link appears once the answer has triggered a Refresh.
void ZDRoomDetailsWindow::OnCreateRoomLink()
{
    if (contact)
        SendLinkRequest(new ZDRequestResponseRoomUrlSetting, 0);
}

void ZDRoomDetailsWindow::OnCreateWebcastLink()
{
    if (contact)
        SendLinkRequest(new ZDRequestResponseRoomWebcastUrlSetting, 0);
}

void ZDRoomDetailsWindow::OnRemoveRoomLink()
{
    // The contact is tested first, so without a room the question does not come up.
    if (contact && ZDAskYesNo(Tr("APP_STRINGS_ROOMLINKS_REMOVE_MESSAGE")))
        SendLinkRequest(new ZDRequestResponseRoomUrlSetting, 1);
}

void ZDRoomDetailsWindow::OnRemoveWebcastLink()
{
    if (contact && ZDAskYesNo(Tr("APP_STRINGS_ROOMLINKS_REMOVE_MESSAGE")))
        SendLinkRequest(new ZDRequestResponseRoomWebcastUrlSetting, 1);
}

// Takes the text on display. The button is enabled only while ShowLink has put a link there, so a
// click does not replace the clipboard with nothing.
void ZDRoomDetailsWindow::OnCopyRoomLink()
{
    QGuiApplication::clipboard()->setText(roomLinkEdit->text(), QClipboard::Clipboard);
}

void ZDRoomDetailsWindow::OnCopyWebcastLink()
{
    QGuiApplication::clipboard()->setText(webcastLinkEdit->text(), QClipboard::Clipboard);
}

// Only requests the invitation text; the mail is opened in HandleInviteContent when the answer
// arrives. With a link shown the mode is 0; without one the user must agree to have it created,
// giving mode 2, and a no sends nothing.
void ZDRoomDetailsWindow::OnEmailInvite()
{
    if (roomEntityID.isEmpty())
        return;
    int mode = 0;
    if (roomLinkEdit->text().isEmpty()) {
        if (!ZDAskYesNo(Tr("APP_STRINGS_ROOMLINK_INVALID_SO_CREATE")))
            return;
        mode = 2;
    }
    auto* request = new ZDRequestResponseInviteContent(2);
    request->roomId = roomEntityID;
    request->mode = mode;
    emit SendRequest(request);
}

// ---- Missed calls ----------------------------------------------------------------------------

ZDMissedCalls::ZDMissedCalls(QWidget* parent, QObject* controller) : ZDControlledWindowWidget(parent, controller)
{
    setObjectName(QStringLiteral("ZDMissedCalls"));
    resize(400, 300);
    setWindowTitle(Tr("APP_STRINGS_ZUR_ALL_MISSED_CALLS"));
    listWidget = new QListWidget(this);
    listWidget->setObjectName(QStringLiteral("listWidget"));
    listWidget->setGeometry(20, 60, 361, 181);
    clearButton = new QPushButton(this);
    clearButton->setObjectName(QStringLiteral("clearButton"));
    clearButton->setGeometry(270, 260, 114, 32);
    clearButton->setText(Tr("APP_STRINGS_EVENTS_CLEAREVENTS_ACCEPT"));
    listWidget->setAttribute(Qt::WA_MacShowFocusRect, false);
    connect(clearButton, &QPushButton::clicked, this, &ZDMissedCalls::clearMissedCallsList);
    // Needs listWidget, so it runs after the widgets are made.
    LoadList();
    listWidget->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    listWidget->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The list takes the scroll bar over.
    listWidget->setVerticalScrollBar(new QScrollBar);
}

// Appends without clearing first, so calling it on a filled list would double the rows.
void ZDMissedCalls::LoadList()
{
    const QVariant stored = ZDSettingsReadValue(kMissedGroup, kMissedKey);
    const QString text = stored.isValid() ? stored.toString() : QString();
    // Empty parts are kept: "a;b;" gives three rows, the last one blank.
    for (const QString& entry : text.split(QLatin1Char(';'), Qt::KeepEmptyParts, Qt::CaseSensitive))
        listWidget->addItem(entry);
}

void ZDMissedCalls::clearMissedCallsList()
{
    // The key stays with an empty text instead of being removed. The list on screen then has no
    // rows, while a window made afterwards loads that text as one blank row.
    ZDSettingsWriteValue(kMissedGroup, kMissedKey, QString());
    listWidget->clear();
    repaint();
}
