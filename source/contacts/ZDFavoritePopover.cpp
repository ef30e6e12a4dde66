/*
 * Shows a frameless panel beside a row of the favorites list, with the ways to connect to one
 * contact or to invite several. The constructors copy the contacts, and BuildContent picks a
 * layout from their number and kind. Sizing reads the widths of the finished buttons, and
 * CalculatePosition sets the contentRect that both RepositionWidgets and paintEvent measure from,
 * so building, sizing, placing and resizing follow in that order. Names, details and captions are
 * painted, while buttons and the share box are child widgets laid over them. Clicks leave as
 * signals carrying the mute and share choices, and an application-wide event filter together with
 * focus loss leads to ClosePopover.
 */
#include "source/contacts/ZDFavoritePopover.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QFile>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScreen>

#include "source/contacts/ZDContactsModel.h"
#include "source/contacts/ZDFavoritesListViewContext.h"
#include "source/contacts/ZDOutgoingCallWindow.h"
#include "source/contacts/ZDPopoverButton.h"
#include "source/contacts/ZDTimerSource.h"
#include "source/customization/ZDCustomizationManager.h"
#include "source/os/ZDCompositor.h"
#include "source/lists/ZDControlsListView.h"
#include "source/shell/ZDLog.h"
#include "source/shell/ZDSettings.h"
#include "source/shell/ZDTranslation.h"
#include "source/widgets/ZDImageWidget.h"

namespace
{
const QString kImages = QStringLiteral(":/images/FavoritesWindow-4-2014/");
// Written with the slash, as every other resource path here.
const QString kMuteImages = QStringLiteral(":/images/FavoritesWindow-4-2014/PopoverMute/");
const QString kPref = QStringLiteral("callPref");
// The longest name an action button shows whole.
constexpr int kButtonNameLength = 32;

// Inclusive corners to a QRect.
QRect Corners(int left, int top, int right, int bottom) { return QRect(QPoint(left, top), QPoint(right, bottom)); }

// The keys passed here have to match those the OnClickMute handlers write, or a choice would not
// be found again.
bool ReadPref(const char* key) { return ZDSettingsReadValue(kPref, QLatin1String(key)).toBool(); }

bool UnavailableState(int state)
{
    // The test leans on the numeric order of the states and includes the one right after
    // RESTORED_CONNECTIVITY, so a state inserted in or next to this range changes the result.
    return state >= ZD_CONTROLLER_PORTAL_STATE_LOST_CONNECTIVITY && state <= ZD_CONTROLLER_PORTAL_STATE_RESTORED_CONNECTIVITY + 1;
}
} // namespace

// The contact is copied, so the caller's object need not outlive the call. With null the popover
// gets no layout, and GetPopoverSize answers 0 by 0.
ZDFavoritePopover::ZDFavoritePopover(ZDContact* contact, QObject* controller, bool forced, bool search,
                                     ZDFavoritesListViewContext* favorites)
    : ZDControlledWindowWidget(nullptr, controller), forcedRoom(forced), searchMode(search)
{
    if (contact)
        contacts.append(*contact);
    else
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("NULL contact passed"));
    Construct(controller, favorites);
}

// Only available members are copied, and the list itself is not kept. The number that remains
// decides the layout, not the constructor used: of three contacts with one available, that one
// gets a single-contact popover instead of the conference list.
ZDFavoritePopover::ZDFavoritePopover(QVector<ZDContact>* list, QObject* controller, bool forced, bool search,
                                     ZDFavoritesListViewContext* favorites)
    : ZDControlledWindowWidget(nullptr, controller), forcedRoom(forced), searchMode(search)
{
    if (!list)
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("null contacts passed"));
    else if (list->isEmpty())
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("empty contacts passed"));
    else
        for (const ZDContact& c : std::as_const(*list))
            if (c.kind == ZDContact::KindMember && c.IsAvailable())
                contacts.append(c);
    Construct(controller, favorites);
}

// Both constructors end here, after filling contacts, because BuildContent reads them to choose
// the layout.
void ZDFavoritePopover::Construct(QObject*, ZDFavoritesListViewContext* favorites)
{
    setObjectName(QStringLiteral("ZDFavoritePopover"));
    favoritesList = favorites;
    SetRememberBounds(false);
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    // The popover appears without becoming the active window, so the window the user is working in
    // stays active.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::StrongFocus);
    BuildContent();
    // Presses and focus changes elsewhere in the program do not reach this widget by themselves;
    // filtering the application object lets eventFilter see them.
    qApp->installEventFilter(this);
}

ZDFavoritePopover::~ZDFavoritePopover()
{
    // The filter goes first, since the teardown below can still cause events and eventFilter reads
    // members of this object.
    qApp->removeEventFilter(this);
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Destroying: %1").arg(contacts.isEmpty() ? QString() : contacts.first().displayName));
    // The rows of the list point into the model: the view goes first.
    if (listView)
        listView->clear();
    // The list context was given the model through SetModel, so it is deleted before it. The model
    // has no QObject parent and needs this explicit delete.
    delete listContext;
    delete model;
}

bool ZDFavoritePopover::IsUnavailablePortal() const { return UnavailableState(GetPortalState()); }

ZDPopoverButton* ZDFavoritePopover::MakeButton(int x, int y, const char* key, const ZDContact* contact)
{
    const QString text = Tr(key);
    auto* button = new ZDPopoverButton(this, x, y, FormatPopoverText(text, contact, false), FormatPopoverText(text, contact, true));
    button->show();
    return button;
}

// The stem yields three resources: "btn_mail" loads btn_mail.png, btn_mail_rollover.png and
// btn_mail_tap.png. No position is set here; RepositionWidgets gives the button its place.
ZDImageButton* ZDFavoritePopover::MakeImageButton(const char* name, const QString& stem, const char* tip)
{
    auto* button = new ZDImageButton(this);
    button->setObjectName(QLatin1String(name));
    button->setCursor(Qt::PointingHandCursor);
    // A click leaves the keyboard focus where it is, so using the button does not set off the
    // closing on focus loss.
    button->setFocusPolicy(Qt::NoFocus);
    button->SetImages(kImages + stem + QStringLiteral(".png"), kImages + stem + QStringLiteral("_rollover.png"));
    button->SetPressedImage(kImages + stem + QStringLiteral("_tap.png"));
    button->setToolTip(Tr(tip));
    button->show();
    return button;
}

// The order of the questions matters: a contact that answers yes to both IsEndpoint and IsRoom
// gets the endpoint layout. The user's own room is taken before the general branch and so has no
// remove button, while BuildEndpoint makes its own.
void ZDFavoritePopover::BuildContent()
{
    // Mode 2 is ZD_CONTACTS_MODEL_POPOVER_ROOMS, in which the model leaves the e-mail domains
    // alone. The model exists in each layout, but only the conference layout fills it while
    // building.
    model = new ZDContactsModel(nullptr, 2);
    if (contacts.size() > 1)
        BuildConference();
    else if (!contacts.isEmpty()) {
        const ZDContact& c = contacts.first();
        if (c.IsEndpoint())
            BuildEndpoint();
        else if (c.IsRoom() && c.IsOwnedByMe())
            BuildMyRoom();
        else {
            if (c.isInMyContacts && !searchMode)
                MakeRemoveButton();
            if (c.IsMember())
                BuildMember();
            else if (c.IsRoom())
                BuildRoom();
        }
    }
    // This has the last word on which buttons are active. The SetActive calls made while building
    // are provisional and are overruled here by the connection and contact state.
    UpdateActionButtons();
}

void ZDFavoritePopover::BuildConference()
{
    popoverKind = KindConference;
    mainButton = MakeButton(30, 234, "APP_STRINGS_ZUR_CONFERENCE", nullptr);
    connect(mainButton, &ZDPopoverButton::clicked, this, &ZDFavoritePopover::OnClickedInviteToRoom);
    listView = new ZDControlsListView(this);
    listView->setObjectName(QStringLiteral("PopoverListView"));
    // Corners are inclusive, so the list is 369 - 30 + 1 = 340 wide and 200 high. With 30 on
    // either side that gives the 400 GetPopoverSize returns for several contacts.
    listView->setGeometry(Corners(30, 25, 369, 224));
    listView->show();
    listContext = new ZDFavoritesListViewContext(listView, IsUnavailablePortal());
    listContext->SetModel(model);
    connect(listContext, &ZDFavoritesListViewContext::PopoverRoomClicked, this, &ZDFavoritePopover::OnPopoverRoomClicked);
    listView->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    listView->setSelectionMode(QAbstractItemView::NoSelection);
    // The loop variable is a copy, so the changed kind reaches only the model. The entries of
    // contacts keep KindMember and go out like that with InviteToRoom.
    for (ZDContact c : std::as_const(contacts)) {
        c.kind = ZDContact::KindPopoverCopy;
        model->AddContact(c);
    }
    listContext->RefreshView(true);
}

// An ordinary endpoint gets one call button. Inter-portal and extension rooms get a second label
// and a join button below it, for which GetPopoverSize returns 365 instead of 292 as the height.
void ZDFavoritePopover::BuildEndpoint()
{
    popoverKind = KindEndpoint;
    const ZDContact& c = contacts.first();
    if (c.isInMyContacts && !searchMode)
        MakeRemoveButton();
    QFont font(QStringLiteral("Avenir LT Com"));
    font.setPixelSize(15);
    font.setWeight(QFont::Light);
    font.setStyleStrategy(QFont::PreferAntialias);
    const QString style = QStringLiteral("QLabel { color : rgb(108,108,108); }");
    firstLabel = new QLabel(this);
    firstLabel->setGeometry(Corners(31, 123, 370, 142));
    firstLabel->setFont(font);
    firstLabel->setStyleSheet(style);
    firstLabel->setText(Tr("APP_STRINGS_ZUR_CALL_H323_SIP_LABEL"));
    firstLabel->show();
    mainButton = MakeButton(30, 145, "APP_STRINGS_ZUR_CALL", &c);
    connect(mainButton, &ZDPopoverButton::clicked, this, &ZDFavoritePopover::OnClickedCallDirect);
    if (c.IsInterPortalRoom() || c.IsExtensionRoom()) {
        secondLabel = new QLabel(this);
        secondLabel->setGeometry(Corners(31, 193, 370, 212));
        secondLabel->setFont(font);
        secondLabel->setStyleSheet(style);
        secondLabel->setText(c.IsExtensionRoom() ? Tr("APP_STRINGS_ZUR_JOIN_ROOM_BY_EXTENSION")
                                                 : Tr("APP_STRINGS_ZUR_CALL_ROOM_ANOTHER_PORTAL_LABEL"));
        secondLabel->show();
        const QString text = Tr("APP_STRINGS_BTN_JOIN_ROOM");
        // This text has no name or bold markers to fill in, so the same string serves as both the
        // shown and the plain form.
        secondButton = new ZDPopoverButton(this, Corners(31, 214, 370, 253), text, text);
        connect(secondButton, &ZDPopoverButton::clicked, this, &ZDFavoritePopover::OnClickedJoinIPCRoom);
        secondButton->show();
    }
    MakeShareCheckbox();
    RefreshMuteButtons(true);
}

void ZDFavoritePopover::BuildMyRoom()
{
    popoverKind = KindMyRoom;
    const ZDContact& c = contacts.first();
    roomDetailsButton = MakeImageButton("roomDetailsBtn", QStringLiteral("btn_more"), "APP_STRINGS_ROOMDTLS_ROOMSETTINGS");
    connect(roomDetailsButton, &ZDImageButton::clicked, this, &ZDFavoritePopover::OnClickedRoomDetails);
    inviteButton = MakeImageButton("inviteByEmail", QStringLiteral("btn_mail"), "APP_STRINGS_ZUR_INVITE_OTHERS_BY_EMAIL");
    connect(inviteButton, &ZDImageButton::clicked, this, &ZDFavoritePopover::OnClickedInviteByEmail);
    roomLocked = c.IsLocked();
    lockButton = MakeImageButton("lockRoom", QStringLiteral("btn_lock_off"), "APP_STRINGS_ZUR_LOCK_ROOM");
    // The button was made with the unlocked images and tooltip; this replaces them with those of
    // the room's real state.
    SetLockImages(roomLocked);
    connect(lockButton, &ZDImageButton::clicked, this, &ZDFavoritePopover::OnClickedRoomLock);
    if (searchMode)
        lockButton->setEnabled(false);
    MakeShareCheckbox();
    RefreshMuteButtons(true);
    // An empty widget laid over the participants line that paintEvent draws at the same height. It
    // exists to carry the tooltip, which AddUserInRoom extends with names.
    participantsWidget = new QWidget(this);
    participantsWidget->setGeometry(Corners(10, 282, 189, 308));
    participantsWidget->setToolTip(Tr("APP_STRINGS_ZUR_ROOM_EMPTY_OF_PARTICIPANTS"));
    participantsWidget->show();
    mainButton = MakeButton(30, 125, "APP_STRINGS_ZUR_CONNECT_TO_YOUR_ROOM", &c);
    mainButton->SetActive(true);
    connect(mainButton, &ZDPopoverButton::clicked, this, &ZDFavoritePopover::OnClickedJoinRoom);
}

// The main button leads to the member's room and the second one calls the member directly. Buttons
// for further rooms of the member come later through AddContactToList.
void ZDFavoritePopover::BuildMember()
{
    popoverKind = KindMember;
    const ZDContact& c = contacts.first();
    mainButton = MakeButton(30, 125, "APP_STRINGS_ZUR_CONNECT_TO_MEMBER_ROOM", &c);
    mainButton->SetActive(true);
    connect(mainButton, &ZDPopoverButton::clicked, this, &ZDFavoritePopover::OnClickedJoinRoom);
    DecorateRoomActionButton(mainButton, &c);
    secondButton = MakeButton(30, 175, "APP_STRINGS_ZUR_CONNECT_WITH_MEMBER_DIRECTLY", &c);
    secondButton->SetActive(c.IsAvailable());
    connect(secondButton, &ZDPopoverButton::clicked, this, &ZDFavoritePopover::OnClickedCallDirect);
    // Both buttons take the larger width so that their edges line up, and GetPopoverSize derives
    // the popover's width from it.
    const int width = qMax(mainButton->width(), secondButton->width());
    mainButton->resize(width, mainButton->height());
    secondButton->resize(width, secondButton->height());
    MakeShareCheckbox();
    RefreshMuteButtons(true);
}

void ZDFavoritePopover::BuildRoom()
{
    popoverKind = KindRoom;
    const ZDContact& c = contacts.first();
    mainButton = MakeButton(30, 125, "APP_STRINGS_ZUR_CONNECT_TO_MEMBER", &c);
    // What counts here is the badge and tooltip. The active state set inside is overwritten below
    // and decided again by UpdateActionButtons, which also checks the lock and whether the room is
    // full.
    DecorateRoomActionButton(mainButton, &c);
    MakeShareCheckbox();
    RefreshMuteButtons(true);
    mainButton->SetActive(true);
    connect(mainButton, &ZDPopoverButton::clicked, this, &ZDFavoritePopover::OnClickedJoinRoom);
}

void ZDFavoritePopover::MakeRemoveButton()
{
    removeButton = new ZDImageButton(this);
    removeButton->setObjectName(QStringLiteral("removeContactBtn"));
    removeButton->setCursor(Qt::PointingHandCursor);
    removeButton->setFocusPolicy(Qt::NoFocus);
    removeButton->SetImages(kImages + QStringLiteral("star_on.png"), kImages + QStringLiteral("star_on_rollover.png"));
    // Only the height of 24 and the size are final. RepositionWidgets sets x from the content
    // width and keeps this y.
    removeButton->setGeometry(0, 24, 25, 25);
    removeButton->setToolTip(Tr("APP_STRINGS_BTN_REMOVE_FROM_CONTACTS"));
    connect(removeButton, &ZDImageButton::clicked, this, &ZDFavoritePopover::OnClickedRemoveFromContacts);
    removeButton->show();
}

void ZDFavoritePopover::MakeShareCheckbox()
{
    shareCheckbox = new QCheckBox(this);
    shareCheckbox->setObjectName(QStringLiteral("ShareScreenCheckbox"));
    // The visible caption is painted by paintEvent. The blanks give the box a wide label in its
    // place, so that a click on the painted words can reach the box.
    shareCheckbox->setText(QString(73, QLatin1Char(' ')));
    connect(shareCheckbox, &QCheckBox::clicked, this, &ZDFavoritePopover::OnShareCheckboxClicked);
    shareCheckbox->setVisible(ZDCustomizationManager::IsStartShareEnabled());
}

// Makes one text in two forms. With the name "A&B", "{BOLD}[MEMBER]{ENDBOLD}" becomes "A&B" when
// plain and a bold span around "A&amp;B" otherwise. With a null contact "[MEMBER]" is left as it
// stands.
QString ZDFavoritePopover::FormatPopoverText(QString text, const ZDContact* contact, bool plain)
{
    // The shown text is rich text: a name is shown as written, never read as markup. A long name
    // is cut (the buttons take the width of their text, and the popover theirs).
    if (contact) {
        // The name is cut before it is escaped, so the limit counts the characters of the name and
        // cannot split an escape such as "&amp;".
        const QString name = ZDOutgoingCallWindow::ElideName(contact->displayName, kButtonNameLength);
        text.replace(QStringLiteral("[MEMBER]"), plain ? name : name.toHtmlEscaped());
    }
    if (plain) {
        text.remove(QStringLiteral("{BOLD}"));
        text.remove(QStringLiteral("{ENDBOLD}"));
    } else {
        text.replace(QStringLiteral("{BOLD}"),
                     QStringLiteral("<span style=\"font-family: Avenir LT Com 95 Black;font-weight: bold;\">"));
        text.replace(QStringLiteral("{ENDBOLD}"), QStringLiteral("</span>"));
    }
    return text;
}

// Shows one badge at most, in the order locked, full, PIN: a room that is both locked and full
// carries the lock. A PIN does not deactivate the button, since the room can still be joined.
void ZDFavoritePopover::DecorateRoomActionButton(ZDPopoverButton* button, const ZDContact* contact)
{
    if (!button || !contact) {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("Null button or contact"));
        return;
    }
    const QRect badge = Corners(5, 5, 33, 33);
    if (contact->IsLocked()) {
        button->SetCustomImage(new ZDImage(kImages + QStringLiteral("list_room_lock.png")), badge);
        button->setToolTip(QStringLiteral("This room is locked. Connecting to it at this point is impossible."));
        button->SetActive(false);
    } else if (contact->IsRoomFull()) {
        button->SetCustomImage(new ZDImage(kImages + QStringLiteral("list_room_full.png")), badge);
        button->setToolTip(QStringLiteral("This room is full. Connecting to it at this point is impossible."));
        button->SetActive(false);
    } else if (contact->hasPIN) {
        button->SetCustomImage(new ZDImage(kImages + QStringLiteral("list_room_pin.png")), badge);
        button->setToolTip(QStringLiteral("This room requires a pin to connect to."));
    }
}

// Needs the finished buttons, as it reads their widths. The added 60 is a margin of 30 on each
// side, so a button of 340 gives a popover of 400. The heights are fixed for each kind and have to
// agree with the offsets in RepositionWidgets and paintEvent.
QSize ZDFavoritePopover::GetPopoverSize() const
{
    if (contacts.size() > 1)
        return QSize(400, 300);
    if (contacts.isEmpty())
        return QSize(0, 0);
    const ZDContact& c = contacts.first();
    int widest = 0;
    if (mainButton)
        widest = mainButton->width();
    if (secondButton)
        widest = qMax(widest, secondButton->width());
    const int main = mainButton ? mainButton->width() : 0;
    if (c.IsMember())
        return QSize(widest + 60, 345);
    if (c.IsRoom() && c.IsOwnedByMe())
        return QSize(main + 60, 325);
    // Endpoints are left out here so that one which is also a room goes on to the endpoint heights
    // below.
    if (c.IsRoom() && !c.IsEndpoint())
        return QSize(main + 60, 287);
    if (c.IsEndpoint() && (c.kind == ZDContact::KindInterPortalRoom || c.kind == ZDContact::KindExtensionRoom))
        return QSize(widest + 60, 365);
    if (c.IsEndpoint() && c.kind == ZDContact::KindLegacy && mainButton)
        return QSize(main + 60, 292);
    return QSize(0, 0);
}

// Takes the screen points at the two sides of the row and returns the popover's top left corner.
// It also stores the points, the arrow's side and contentRect, which the later layout and painting
// use, so it has to run before the popover is resized.
QPoint ZDFavoritePopover::CalculatePosition(QPoint left, QPoint right, QSize size)
{
    leftMost = left;
    rightmost = right;
    QScreen* screen = QGuiApplication::screenAt(left);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect a = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    const QPoint cursor = QCursor::pos();
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("avail geometry X=%1, Y=%2, W=%3, H=%4").arg(a.x()).arg(a.y()).arg(a.width()).arg(a.height()));
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("current mouse pos X=%1, Y=%2").arg(cursor.x()).arg(cursor.y()));
    // The right side is preferred. QRect::right() is the last pixel inside, hence the + 1. On a
    // screen 1920 wide, a popover of 400 at right.x 1500 ends at 1900 and fits, so x is 1500 with
    // the arrow on the left. At 1600 it would end at 2000, so it goes to left.x - 400 with the
    // arrow on the right.
    int x = size.width() + right.x() < a.right() + 1 ? right.x() : left.x() - size.width();
    arrowOnLeft = right.x() <= x;
    int y = int(right.y() - size.height() * 0.5);
    // With no room on the left of the row either, the popover is placed beside the mouse pointer,
    // again to the right if it fits there.
    if (x < a.left()) {
        x = size.width() + cursor.x() < a.right() + 1 ? cursor.x() : cursor.x() - size.width();
        arrowOnLeft = cursor.x() <= x;
    }
    if (y < a.top() + 20)
        y = a.top() + 20;
    // The bottom limit is applied after the top one and so wins for a popover too tall for both.
    // With the last row of pixels at 767 and a height of 300, a y of 600 becomes 468 and the
    // popover ends exactly at 767.
    if (y + size.height() > a.bottom() + 1)
        y = a.bottom() - size.height() + 1;
    // The 20 pixels left around the content hold the arrow. A size of 400 by 300 gives the corners
    // 20,20 and 379,279.
    contentRect = Corners(20, 20, size.width() - 21, size.height() - 21);
    return arrowOnLeft ? QPoint(x + 10, y) : QPoint(x - 10, y);
}

void ZDFavoritePopover::RepositionWidgets()
{
    const QRect c = contentRect;
    // These are differences of corners, one less than the real width and height: 359 for a content
    // of 360. The offsets below are tuned to that, and most are used as popover coordinates
    // without adding the content's left or top.
    const int cw = c.right() - c.left(), ch = c.bottom() - c.top();
    if (removeButton)
        removeButton->move(cw - 14, removeButton->y());
    if (shareCheckbox) {
        shareCheckbox->resize(cw - 19, 27);
        const int y = popoverKind == KindMember ? ch - 60 : popoverKind == KindEndpoint ? ch - 49 : 190;
        shareCheckbox->move(c.left() + 10, y);
    }
    // Keeps the direct call below the buttons of the member's rooms. At the first height of 345,
    // ch is 304 and y is 175, where BuildMember put it. Each room added makes ch 51 larger and
    // moves it to 226, 277 and so on, freeing the slot for the room's button.
    if (popoverKind == KindMember && secondButton)
        secondButton->move(c.left() + 10, ch - 129);
    const int top = popoverKind == KindMyRoom ? ch - 55 : popoverKind == KindMember ? ch - 19 : ch - 21;
    if (cameraButton)
        cameraButton->setGeometry(cw - 117, top, 30, 30);
    if (micButton)
        micButton->setGeometry(cw - 73, top, 30, 30);
    if (speakerButton)
        speakerButton->setGeometry(cw - 33, top, 30, 30);
    // BuildMyRoom creates these three together with this kind, so they are not tested for null.
    if (popoverKind == KindMyRoom) {
        // Each button is 62 wide with one free pixel between neighbours, in which paintEvent draws
        // the vertical dividers at right - 62, - 125 and - 188.
        roomDetailsButton->setGeometry(Corners(c.right() - 61, 271, c.right(), 304));
        inviteButton->setGeometry(Corners(c.right() - 124, 271, c.right() - 63, 304));
        lockButton->setGeometry(Corners(c.right() - 187, 271, c.right() - 126, 304));
    }
}

void ZDFavoritePopover::resizeEvent(QResizeEvent* event)
{
    // contentRect must already fit the new size at this point, because RepositionWidgets reads it
    // and does not compute it.
    ZDControlledWindowWidget::resizeEvent(event);
    RepositionWidgets();
    UpdateShape();
}

void ZDFavoritePopover::moveEvent(QMoveEvent* event)
{
    ZDControlledWindowWidget::moveEvent(event);
    // The arrow points at the row, which stays where it is on screen: it moves within the
    // popover, so it is drawn again (and the shape follows it).
    UpdateShape();
    update();
}

void ZDFavoritePopover::showEvent(QShowEvent* event)
{
    ZDControlledWindowWidget::showEvent(event);
    UpdateShape();
}

// The result is empty when the arrow is hidden, which callers test before drawing it or adding it
// to the shape.
QPolygon ZDFavoritePopover::Arrow() const
{
    QPolygon arrow;
    if (hideArrow)
        return arrow;
    const int w = width(), h = height();
    // Turns the row's screen height into popover coordinates. With the popover's top at 350 and
    // the row at 500, ya is 138 and the tip lies at 149, level with the row. The check below keeps
    // the arrow's lower end 30 pixels above the bottom edge.
    int ya = leftMost.y() - mapToGlobal(QPoint(0, 0)).y() - 12;
    if (ya + 22 > h - 30)
        ya = h - 30 - 22;
    if (arrowOnLeft)
        arrow << QPoint(20, ya) << QPoint(8, ya + 11) << QPoint(20, ya + 22);
    else
        arrow << QPoint(w - 20, ya) << QPoint(w - 8, ya + 11) << QPoint(w - 20, ya + 22);
    return arrow;
}

// With compositing the area around the panel is simply transparent, so a mask left from before is
// removed. Without it, the mask cuts the window down to panel and arrow.
void ZDFavoritePopover::UpdateShape()
{
    if (ZDCompositingActive()) {
        if (!mask().isEmpty())
            clearMask();
        return;
    }
    // The panel's frame is drawn on its right and bottom edges too, hence the extra pixel.
    QRegion shape(Corners(20, 20, width() - 19, height() - 19));
    const QPolygon arrow = Arrow();
    if (!arrow.isEmpty())
        shape += QRegion(arrow);
    // paintEvent calls this method too. Without the comparison each paint would ask for another
    // one through update(), with no end.
    if (mask() != shape) {
        setMask(shape);
        update();  // what the new shape uncovers was never painted
    }
}

// ---- Connection choices ---------------------------------------------------------------------

void ZDFavoritePopover::LoadStoredChoices()
{
    // The stored choices are ignored in this case but not overwritten, so they apply again once
    // the customization is off.
    if (ZDCustomizationManager::IsAlwaysUnmute()) {
        muteCamera = muteMic = muteSpeaker = false;
        return;
    }
    muteCamera = ReadPref("cameraMute");
    muteMic = ReadPref("micMute");
    muteSpeaker = ReadPref("speakerMute");
}

// With load set, the stored choices replace those in memory; without it, the buttons just take on
// the current ones. The buttons are created on the first call, so later calls only change images
// and tooltips.
void ZDFavoritePopover::RefreshMuteButtons(bool load)
{
    if (load)
        LoadStoredChoices();
    auto make = [this](ZDImageButton*& button, const char* name, void (ZDFavoritePopover::*slot)())
    {
        // The pointer comes in by reference, so the new button lands in the member and is found
        // here next time. A second button or a second connection would make one click toggle
        // twice.
        if (button)
            return;
        button = new ZDImageButton(this);
        button->setObjectName(QLatin1String(name));
        button->setCursor(Qt::PointingHandCursor);
        button->setFocusPolicy(Qt::NoFocus);
        connect(button, &ZDImageButton::clicked, this, slot);
        button->show();
    };
    make(cameraButton, "muteCameraButton", &ZDFavoritePopover::OnClickMuteCamera);
    make(micButton, "muteMicButton", &ZDFavoritePopover::OnClickMuteMic);
    make(speakerButton, "muteSpeakerButton", &ZDFavoritePopover::OnClickMuteSpeaker);
    auto set = [](ZDImageButton* button, bool off, const char* offStem, const char* onStem, const char* offTip, const char* onTip)
    {
        const QString stem = QLatin1String(off ? offStem : onStem);
        button->SetImages(kMuteImages + stem + QStringLiteral("_reg.png"), kMuteImages + stem + QStringLiteral("_press.png"));
        button->setToolTip(Tr(off ? offTip : onTip));
        button->update();
    };
    set(cameraButton, muteCamera, "tb_camera_useroff", "tb_camera_on", "APP_STRINGS_ZUR_CAMERA_OFF_UPON_CONNECTION",
        "APP_STRINGS_ZUR_CAMERA_ON_UPON_CONNECTION");
    set(micButton, muteMic, "tb_mic_user_mute", "tb_mic_on", "APP_STRINGS_ZUR_MIC_OFF_UPON_CONNECTION",
        "APP_STRINGS_ZUR_MIC_ON_UPON_CONNECTION");
    set(speakerButton, muteSpeaker, "tb_volume_mute", "tb_volume_on", "APP_STRINGS_ZUR_SPEAKER_OFF_UPON_CONNECTION",
        "APP_STRINGS_ZUR_SPEAKER_ON_UPON_CONNECTION");
}

void ZDFavoritePopover::OnClickMuteCamera()
{
    muteCamera = !muteCamera;
    // The choice is saved on the click, not on connecting, so it holds even if the popover is
    // closed without a call.
    ZDSettingsWriteValue(kPref, QStringLiteral("cameraMute"), muteCamera);
    RefreshMuteButtons(false);
}

void ZDFavoritePopover::OnClickMuteMic()
{
    muteMic = !muteMic;
    ZDSettingsWriteValue(kPref, QStringLiteral("micMute"), muteMic);
    RefreshMuteButtons(false);
}

void ZDFavoritePopover::OnClickMuteSpeaker()
{
    muteSpeaker = !muteSpeaker;
    ZDSettingsWriteValue(kPref, QStringLiteral("speakerMute"), muteSpeaker);
    RefreshMuteButtons(false);
}

// Layouts without a share box, such as the conference, answer false.
bool ZDFavoritePopover::ShareFlag() const { return shareCheckbox && shareCheckbox->checkState() == Qt::Checked; }

void ZDFavoritePopover::OnShareCheckboxClicked()
{
    if (!shareCheckbox)
        return;
    if (ShareFlag()) {
        // Sharing mutes everything in memory only; the settings are not written. With a muted
        // camera and an open microphone stored, checking the box mutes all three, and unchecking
        // it loads the stored pair back.
        muteCamera = muteMic = muteSpeaker = true;
        RefreshMuteButtons(false);
    } else {
        RefreshMuteButtons(true);
    }
}

// ---- Actions ---------------------------------------------------------------------------------

void ZDFavoritePopover::OnClickedRoomDetails()
{
    if (!contacts.isEmpty())
        emit DisplayRoomDetails(&contacts.first());
}

void ZDFavoritePopover::OnClickedInviteByEmail()
{
    if (!contacts.isEmpty())
        emit InviteByEmail(contacts.first().entityID);
}

void ZDFavoritePopover::OnClickedRemoveFromContacts()
{
    if (!contacts.isEmpty())
        emit RemoveFromContacts(&contacts.first());
}

// The signal hands out a pointer to the popover's own copy. It ends with the popover, so a
// receiver that needs the contact for longer has to copy it.
void ZDFavoritePopover::OnClickedCallDirect()
{
    if (!contacts.isEmpty())
        emit CallDirect(&contacts.first(), muteCamera, muteMic, muteSpeaker, ShareFlag());
}

void ZDFavoritePopover::OnClickedJoinRoom()
{
    if (!contacts.isEmpty())
        emit JoinRoom(&contacts.first(), muteCamera, muteMic, muteSpeaker, ShareFlag());
}

// BuildEndpoint puts nothing into the model, so for an endpoint popover the contact itself is
// sent.
void ZDFavoritePopover::OnClickedJoinIPCRoom()
{
    if (model && model->GetCount() > 0)
        emit JoinRoom(model->GetContact(0), muteCamera, muteMic, muteSpeaker, ShareFlag());
    else if (!contacts.isEmpty())
        emit JoinRoom(&contacts.first(), muteCamera, muteMic, muteSpeaker, ShareFlag());
}

void ZDFavoritePopover::OnClickedInviteToRoom()
{
    // The whole list goes out, again as a pointer to this object's member, so it is good only
    // while the popover lives.
    if (!contacts.isEmpty())
        emit InviteToRoom(&contacts, muteCamera, muteMic, muteSpeaker, ShareFlag());
}

void ZDFavoritePopover::OnPopoverRoomClicked(ZDContact* contact)
{
    emit JoinRoom(contact, muteCamera, muteMic, muteSpeaker, ShareFlag());
}

void ZDFavoritePopover::OnClickedWithInternalContact(ZDContact* contact)
{
    emit JoinRoom(contact, muteCamera, muteMic, muteSpeaker, ShareFlag());
}

void ZDFavoritePopover::OnClickedJoinRoomWithInstantShare()
{
    if (!contacts.isEmpty())
        emit JoinRoomInstantShare(&contacts.first(), muteCamera, muteMic, muteSpeaker);
}

// ---- Room lock -------------------------------------------------------------------------------

void ZDFavoritePopover::SetLockImages(bool locked)
{
    if (!lockButton)
        return;
    const QString stem = locked ? QStringLiteral("btn_lock_on") : QStringLiteral("btn_lock_off");
    lockButton->SetImages(kImages + stem + QStringLiteral(".png"), kImages + stem + QStringLiteral("_rollover.png"));
    lockButton->SetPressedImage(kImages + stem + QStringLiteral("_tap.png"));
    // The tooltip names what a click will do while the image shows the state, so a locked room
    // gets the unlock text.
    lockButton->setToolTip(Tr(locked ? "APP_STRINGS_ZUR_UNLOCK_ROOM" : "APP_STRINGS_ZUR_LOCK_ROOM"));
    lockButton->update();
}

// Starts the turning icon and a guard timer, then asks for the change through RoomLock. The new
// state is not assumed here; the images change when UpdateRoomLockState is called.
void ZDFavoritePopover::OnClickedRoomLock()
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Lock/Unlock"));
    if (!lockButton || contacts.isEmpty())
        return;
    // The timers are made and connected on the first click only. Connecting again on each click
    // would turn the icon several steps per tick.
    if (!rotationTimer) {
        rotationTimer = ZDMakeTimer(this);
        rotationTimer->SetInterval(75);
        // Repeating: each turn starts the next.
        connect(rotationTimer, &ZDTimer::timeout, lockButton, &ZDImageButton::OnLoaderImageRotation);
        connect(rotationTimer, &ZDTimer::timeout, rotationTimer, &ZDTimer::Start);
        connect(this, &ZDFavoritePopover::RotateIconBack, lockButton, &ZDImageButton::OnResetImageRotation);
        guardTimer = ZDMakeTimer(this);
        // The guard ends the waiting after two seconds, whether or not an answer came. At 75 ms a
        // step that is about 26 turns of the icon.
        guardTimer->SetInterval(2000);
        connect(guardTimer, &ZDTimer::timeout, this, &ZDFavoritePopover::OnRotationTimeout);
    }
    rotationTimer->Start();
    guardTimer->Start();
    // No second request can be made while one is pending; OnRotationTimeout enables the button
    // again.
    lockButton->setEnabled(false);
    emit RoomLock(contacts.first().entityID);
}

void ZDFavoritePopover::OnRotationTimeout()
{
    // The turning stops before the icon is set back, or a further tick could rotate it once more.
    if (rotationTimer)
        rotationTimer->Stop();
    emit RotateIconBack();
    if (guardTimer)
        guardTimer->Stop();
    if (lockButton)
        lockButton->setEnabled(true);
}

void ZDFavoritePopover::UpdateRoomLockState(bool locked, const QString& roomID)
{
    if (contacts.isEmpty())
        return;
    ZDContact* contact = &contacts.first();
    if (lockButton && roomID == contact->entityID) {
        // Only a message about this very room changes the stored state and the button.
        roomLocked = locked;
        ZD_LOG(ZD_LOG_DEBUG, locked ? QStringLiteral("Locked") : QStringLiteral("Unlocked"));
        SetLockImages(locked);
        update();
    }
    // The row is looked up on each call because it belongs to the favorites list and not to the
    // popover. UniqueConnection stops repeated calls from delivering the signal twice to one row,
    // and the connection has to exist before the emit below.
    if (favoritesList)
        if (ZDFavoritesRowWidget* row = favoritesList->GetRow(contact->ownerID))
            connect(this, &ZDFavoritePopover::lockStatusChanged, row, &ZDFavoritesRowWidget::OnLockStatusChanged,
                    Qt::UniqueConnection);
    emit lockStatusChanged(locked, contact);
}

// ---- Buttons and updates ---------------------------------------------------------------------

void ZDFavoritePopover::UpdateActionButtons()
{
    const int portal = GetPortalState();
    // Nothing can be started unless the controller is idle and signed in and the portal is logged
    // in, so each kind below combines its own conditions with this one.
    const bool ready = GetActionState() == ZD_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN &&
                       (portal == ZD_CONTROLLER_PORTAL_STATE_LOGGED_IN || portal == ZD_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE);
    const ZDContact* c = GetContact();
    switch (popoverKind) {
    // These two depend on the connection alone: a lock on the user's own room does not keep them
    // out.
    case KindMyRoom:
    case KindConference:
        if (mainButton)
            mainButton->SetActive(ready);
        break;
    case KindRoom:
        if (mainButton && c)
            mainButton->SetActive(ready && c->IsUnlockedForMe() && !c->IsRoomFull());
        break;
    // Calling a member and entering the room are judged separately. A member who is not available
    // but whose room is open leaves the main button active and the direct call inactive.
    case KindMember: {
        if (secondButton && c)
            secondButton->SetActive(ready && c->IsAvailable());
        const bool rooms = ready && c && !c->IsRoomFull() && !c->IsLocked();
        if (mainButton)
            mainButton->SetActive(rooms);
        for (ZDPopoverButton* button : std::as_const(ownedRoomButtons))
            button->SetActive(rooms);
        break;
    }
    case KindEndpoint:
        if (mainButton) {
            mainButton->SetActive(ready);
            if (secondButton)
                secondButton->SetActive(mainButton->IsActive());
        }
        break;
    default: break;
    }
}

// Adds a button for another room of the member shown and makes the popover 51 taller for it. A
// room whose owner is not that member is left out without a message.
void ZDFavoritePopover::AddContactToList(const ZDContact& room)
{
    if (!room.IsRoom()) {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("Non-Room submitted to list of owned rooms by member"));
        return;
    }
    if (contacts.isEmpty() || room.ownerID != contacts.first().entityID)
        return;
    const QString text = Tr("APP_STRINGS_ZUR_CONNECT_TO_MEMBER");
    // The size is read before the button is appended, so the first room sits at y 175, the second
    // at 226 and the third at 277.
    auto* button = new ZDPopoverButton(this, contentRect.left() + 10, 175 + 51 * int(ownedRoomButtons.size()),
                                       FormatPopoverText(text, &room, false), FormatPopoverText(text, &room, true));
    DecorateRoomActionButton(button, &room);
    button->SetActive(room.IsAvailable());
    // The button keeps its own copy of the room, as the argument need not live beyond this call,
    // and a click later passes it to OnClickedWithInternalContact.
    button->internalContact = room;
    connect(button, &ZDPopoverButton::clickedWithInternalContact, this, &ZDFavoritePopover::OnClickedWithInternalContact);
    button->show();
    ownedRoomButtons.append(button);
    int widest = 0;
    QList<ZDPopoverButton*> all;
    if (mainButton)
        all << mainButton;
    if (secondButton)
        all << secondButton;
    for (ZDPopoverButton* b : std::as_const(ownedRoomButtons))
        all << b;
    // A long room name widens all the buttons together, so the column keeps straight edges.
    for (ZDPopoverButton* b : std::as_const(all))
        widest = qMax(widest, b->width());
    for (ZDPopoverButton* b : std::as_const(all))
        b->resize(widest, b->height());
    const int oldWidth = width();
    // contentRect grows before resize(), because the resize event lays out from it. If a popover
    // 400 wide has a widest button of 360, the new width is 420 and the right corner moves from
    // 379 to 399.
    contentRect.setRight(contentRect.right() + (widest + 60 - oldWidth));
    contentRect.setBottom(contentRect.bottom() + 51);
    resize(widest + 60, height() + 51);
    // Qt puts off the resize event of a hidden widget, so the widgets are placed here directly as
    // well.
    RepositionWidgets();
    update();
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("*** Owned Room: %1").arg(room.displayName));
}

// In the user's own room a participant goes into the tooltip and the painted count; in a popover
// with a list, the participant becomes a line of it. Other layouts ignore the call.
void ZDFavoritePopover::AddUserInRoom(const ZDAttendee& attendee)
{
    if (popoverKind == KindMyRoom) {
        if (!participantsWidget)
            return;
        // The first name replaces the text about an empty room with a heading, and later ones are
        // appended. Ann and then Bob give the heading, "- Ann" and "- Bob" on lines of their own.
        QString tip = participantCount == 0 ? Tr("APP_STRINGS_ROOMSTATUS_USERSINROOM") + QStringLiteral(":\r\n\r\n")
                                            : participantsWidget->toolTip();
        tip += QStringLiteral("- ") + attendee.displayName + QStringLiteral("\r\n");
        participantsWidget->setToolTip(tip);
        ++participantCount;
        return;
    }
    // An entry with the ID "NONE" stands for an empty list and gives way to the first real
    // participant. The view is refreshed at once because its rows point to contacts the model has
    // just deleted.
    if (model && model->GetCount() > 0 && model->GetContact(0)->entityID == QLatin1String("NONE")) {
        model->Clear();
        if (listContext)
            listContext->RefreshView(false);
    }
    if (!listContext)
        return;
    ZDContact line;
    line.displayName = attendee.displayName;
    line.kind = ZDContact::KindPopoverLine;
    line.entityID = attendee.uniqueId;
    model->AddContact(line);
    listContext->RefreshView(true);
    participantCount = model->GetCount();
}

// A single contact is replaced as a whole when the ID matches; with several, the model updates its
// entry. In a single-contact popover another ID changes nothing, since there is no list context.
void ZDFavoritePopover::UpdateContact(const ZDContact& contact)
{
    if (contacts.size() <= 1 && !contacts.isEmpty() && contacts.first().entityID == contact.entityID)
        contacts.first() = contact;
    else if (model && listContext) {
        model->Update(contact);
        listContext->RefreshView(false);
    }
    // Availability or the lock may have changed with the contact, and the buttons depend on both.
    UpdateActionButtons();
}

// ---- Closing ---------------------------------------------------------------------------------

void ZDFavoritePopover::ClosePopover()
{
    if (closing)
        return;
    // Set before close(), because hiding the window can bring focus or deactivation events that
    // lead back here. It also makes PopoverClosed go out once.
    closing = true;
    close();
    emit PopoverClosed();
}

bool ZDFavoritePopover::eventFilter(QObject* watched, QEvent* event)
{
    // The filter is called for the events of the entire program, so this cheap test comes first.
    if (closing || !isVisible())
        return false;
    switch (event->type()) {
    case QEvent::ApplicationDeactivate:
    // A press on the frame or title bar of a window. The popover is frameless, so such a press
    // belongs to another window.
    case QEvent::NonClientAreaMouseButtonPress:
        ClosePopover();
        break;
    case QEvent::FocusIn: {
        auto* widget = qobject_cast<QWidget*>(watched);
        // Focus moving to the popover itself or to one of its children keeps it open; any other
        // widget taking it closes the popover.
        if (widget && widget != this && !isAncestorOf(widget))
            ClosePopover();
        break;
    }
    case QEvent::Resize:
        // A new size of the favorites window can move the row the arrow points at. The window is
        // recognised by its object name, so renaming that would disable this case.
        if (watched->objectName() == QLatin1String("ZDFavoritesWindow") && watched->isWidgetType())
            ClosePopover();
        break;
    case QEvent::KeyPress:
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
            ClosePopover();
        break;
    default: break;
    }
    // Events are only watched, never consumed: the Escape that closes the popover still reaches
    // the widget it was meant for.
    return false;
}

// If no widget has the focus, isAncestorOf receives null and answers false, so the popover closes
// in that case too.
void ZDFavoritePopover::focusOutEvent(QFocusEvent* event)
{
    ZDControlledWindowWidget::focusOutEvent(event);
    // The focus passing to one of its own widgets (the share box takes it when clicked) keeps it
    // open: closing there would take the click with it.
    if (isVisible() && !isAncestorOf(QApplication::focusWidget()))
        ClosePopover();
}

// ---- Painting --------------------------------------------------------------------------------

void ZDFavoritePopover::paintEvent(QPaintEvent* event)
{
    // The look of the moment only: the popover's own copy stays as it was.
    ZDContact shown = contacts.isEmpty() ? ZDContact() : contacts.first();
    const bool hasContact = !contacts.isEmpty();
    // The forced kind is applied before the portal check, so that check treats the contact as a
    // room and changes the room status. UpdateStatusTextAndIcon has to follow each change, since
    // the status text and icon are read further down.
    if (hasContact && forcedRoom) {
        shown.kind = ZDContact::KindRoom;
        shown.UpdateStatusTextAndIcon();
    }
    if (hasContact && IsUnavailablePortal()) {
        if (shown.IsMember())
            shown.MemberStatus = 2;
        else if (shown.IsRoom())
            shown.RoomStatus = 4;
        shown.UpdateStatusTextAndIcon();
    }
    ZDControlledWindowWidget::paintEvent(event);
    UpdateShape();  // the favorites window hides and shows the arrow between moves
    QPainter painter(this);
    const int w = width(), h = height();
    // Source mode replaces the old pixels together with their alpha. Filling with transparent in
    // the normal mode would leave the previous picture, including an arrow that has since moved.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), Qt::black);
    painter.fillRect(rect(), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    // drawRect puts the right and bottom frame lines one pixel outside this rectangle. At a width
    // of 400 the panel ends at 380 and the frame at 381, which is where the mask in UpdateShape
    // ends.
    const QRect panel = Corners(20, 20, w - 20, h - 20);
    const QString fillPath = QStringLiteral(":/images/FavoritesWindow/popover_fill.png");
    if (QFile::exists(fillPath))
        ZDImage(fillPath).DrawImage(&painter, panel, 1.0);
    else
        painter.fillRect(panel, QColor(250, 250, 250));
    painter.setPen(QColor(150, 150, 150, 255));
    painter.drawRect(panel);
    if (const QPolygon arrow = Arrow(); !arrow.isEmpty()) {
        painter.setBrush(QColor(250, 250, 250));
        painter.drawPolygon(arrow);
    }
    // With several contacts the list view shows the names, so only the panel and arrow are
    // painted.
    if (!hasContact || contacts.size() > 1)
        return;
    const QRect c = contentRect;
    // Measured as in RepositionWidgets, so captions placed with ch move along with the widgets
    // they belong to.
    const int ch = c.bottom() - c.top();
    const QColor frame(150, 150, 150, 255);
    const QColor textColour(83, 83, 83);
    auto divider = [&](int x1, int y1, int x2, int y2)
    {
        const QString path = QStringLiteral(":/images/FavoritesWindow/popover_divider.png");
        if (QFile::exists(path))
            ZDImage(path).DrawImage(&painter, QRect(QPoint(x1, y1), QPoint(x2, y2)), 1.0);
        else {
            // The fallback changes the painter's pen, so text drawn after a divider needs its
            // colour set again.
            painter.setPen(QColor(220, 220, 220));
            painter.drawLine(x1, y1, x2, y2);
        }
    };
    auto line = [&](const QRect& r, const QString& text)
    {
        painter.drawText(r, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                         QFontMetrics(painter.font()).elidedText(text, Qt::ElideRight, qMax(200, r.width())));
    };
    // Avatar with its frame.
    painter.setPen(frame);
    painter.setBrush(Qt::NoBrush);
    // The frame box is 80 pixels wide and the picture inside it 62, which leaves 9 on each side.
    painter.drawRect(Corners(c.left() + 10, c.top() + 10, c.left() + 89, c.top() + 89));
    const QString avatarPath =
        shown.GetDetailIcon().isEmpty() ? kImages + QStringLiteral("detail_contact_external.png") : shown.GetDetailIcon();
    if (QFile::exists(avatarPath))
        ZDImage(avatarPath).DrawImage(&painter, Corners(c.left() + 19, c.top() + 19, c.left() + 80, c.top() + 80), 1.0);
    // Name.
    QFont font(QStringLiteral("Avenir LT Com"));
    font.setStyleStrategy(QFont::PreferAntialias);
    font.setPixelSize(16);
    font.setWeight(QFont::Normal);
    painter.setFont(font);
    painter.setPen(textColour);
    const bool member = shown.IsMember();
    const int t = member ? 35 : 31;
    line(Corners(c.left() + 100, t, c.left() + 299, t + 29), shown.displayName);
    // Dividers under the name (and above the choices of a member).
    if (member) {
        divider(c.left() + 100, 54, c.right() - 10, 54);
        divider(c.left() + 10, ch - 71, c.right() - 10, ch - 71);
    } else {
        divider(c.left() + 100, 50, c.right() - 10, 50);
    }
    // Detail lines.
    font.setPixelSize(11);
    font.setWeight(QFont::Light);
    painter.setFont(font);
    painter.setPen(textColour);
    // Detail lines follow one another 15 pixels apart, with no gap for a missing one. For a
    // member, status and e-mail stand at 57 and 72; the tenant is at 102 with an extension and at
    // 87 without.
    int y = t + 22;
    auto detail = [&](const QString& text)
    {
        line(Corners(c.left() + 100, y, c.left() + 299, y + 29), text);
        y += 15;
    };
    if (!shown.GetStatusText().isEmpty())
        detail(Tr("APP_STRINGS_ZUR_STATUS") + QStringLiteral(": ") + shown.GetStatusText());
    const QString notAvailable = Tr("APP_STRINGS_ZUR_STRING_NOT_AVAILABLE");
    if (shown.IsRoom()) {
        // The room carries only the owner's ID. The name comes from the owner's row in the
        // favorites list, and the "not available" text stands in if there is no such row.
        ZDFavoritesRowWidget* owner = favoritesList ? favoritesList->GetRow(shown.ownerID) : nullptr;
        const QString name = owner && owner->GetContact() ? owner->GetContact()->displayName : notAvailable;
        detail(Tr("APP_STRINGS_ZUR_ROOM_OWNER") + QStringLiteral(": ") + name);
    } else {
        detail(Tr("APP_STRINGS_ZUR_EMAIL_ADDRESS") + QStringLiteral(": ") +
               (shown.emailAddress.isEmpty() ? notAvailable : shown.emailAddress));
    }
    if (!shown.extension.isEmpty())
        detail(Tr("APP_STRINGS_ZUR_EXTENSION") + QStringLiteral(": ") + shown.extension);
    if (!shown.tenant.isEmpty())
        detail(Tr("APP_STRINGS_ZUR_TENANT") + QStringLiteral(": ") + shown.tenant);
    // Participants and the share caption.
    const bool share = ZDCustomizationManager::IsStartShareEnabled();
    const QString shareCaption = Tr("APP_STRINGS_ZUR_SHARE_SCREEN_UPON_CONNECTION");
    QFont caption(font);
    caption.setPixelSize(16);
    const bool myRoom = popoverKind == KindMyRoom;
    if (share && member) {
        painter.setFont(caption);
        // The caption starts 40 from the content's left, beside the share box at 10, and 6 below
        // its top at ch - 60. The two offsets have to change together.
        line(Corners(c.left() + 40, ch - 54, c.right(), ch - 28), shareCaption);
    } else if (share && myRoom) {
        QFont participants(font);
        participants.setPixelSize(14);
        painter.setFont(participants);
        line(Corners(c.left() + 10, 282, c.right() - 10, 311),
             Tr("APP_STRINGS_ROOMDETAILS_PARTICIPANTS_IN_ROOM") + QStringLiteral(" ") +
                 (participantCount < 1 ? Tr("APP_STRINGS_ZUR_NONE") : QString::number(participantCount)));
        painter.setFont(caption);
        line(Corners(c.left() + 40, 196, c.right(), 222), shareCaption);
    }
    if (myRoom) {
        divider(c.left() + 10, 180, c.right() - 10, 180);
        divider(c.left(), 270, c.right(), 270);
        for (int x : {c.right() - 62, c.right() - 125, c.right() - 188})
            divider(x, 271, x, 304);
    }
    if (share && !myRoom && (popoverKind == KindRoom || popoverKind == KindEndpoint)) {
        const bool endpoint = popoverKind == KindEndpoint;
        // An endpoint's share row hangs from the bottom, because its height depends on whether
        // there is a second button. A room has one height, so its row is fixed. Both have to match
        // the box position in RepositionWidgets.
        const int sy = endpoint ? ch - 59 : 180, cy = endpoint ? ch - 44 : 196;
        divider(c.left() + 10, sy, c.right() - 10, sy);
        painter.setFont(caption);
        painter.setPen(textColour);
        line(Corners(c.left() + 40, cy, c.right(), cy + 26), shareCaption);
    }
}
