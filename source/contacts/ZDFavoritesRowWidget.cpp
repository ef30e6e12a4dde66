/*
 * Paints one contact as a 31-pixel list row and turns hover and mouse releases into signals.
 * paintEvent works on the copy made by Shown(), picks a background from the contact's kind, the
 * row's mode, hover and selection, and reaches DrawDisplayName by way of DrawMember or DrawRoom.
 * NameText and the copy also feed the DrawnText and DrawnListIcon accessors, so these agree with a
 * paint. The mode given to the constructor decides on icons, add button, tooltip and what a click
 * emits. The contact may be null: entry points test for it, private helpers rely on that test.
 */
#include "source/contacts/ZDFavoritesRowWidget.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>

#include "source/contacts/ZDContactsModel.h"
#include "source/shell/ZDLog.h"
#include "source/shell/ZDTranslation.h"
#include "source/widgets/ZDImageWidget.h"
#include "source/widgets/ZDPlainText.h"

namespace
{

// These kinds are plain lines inside a popover: they get no list icon, no hand cursor at
// construction and no click signal.
bool IsPopoverEntry(int kind)
{
    return kind == ZDContact::KindPopoverCopy || kind == ZDContact::KindPopoverLine;
}

QFont NameFont(int pixelSize, QFont::Weight weight)
{
    QFont font(QStringLiteral("Avenir LT Com"));
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

} // namespace

// A null contact is accepted. The collapsed and expanded heights both match the 31 pixels of
// sizeHint(), so a row keeps its height.
ZDFavoritesRowWidget::ZDFavoritesRowWidget(QWidget* parent, ZDContact* rowContact, int rowMode)
    : ZDControlsListViewBackgroundRowWidget(parent), contact(rowContact), mode(rowMode)
{
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Adding row for entityID=%1 and displayname=%2")
                             .arg(contact ? contact->entityID : QString(), contact ? contact->displayName : QString()));
    if (mode == ZD_CONTACTS_MODEL_POPOVER_ROOMS && contact && !IsPopoverEntry(contact->kind))
        setCursor(Qt::PointingHandCursor);
    SetPaintMode(ZD_PAINT_FLAT);
    SetFlatColor(QColor(251, 251, 251));
    SetExpandable(false);
    SetCollapsedHeight(31);
    SetExpandedHeight(31);
    SetActive(true);
}

// A search result that is a member outside the user's contacts gets the button; with
// isInMyContacts set, or as an external call banner, it gets none.
bool ZDFavoritesRowWidget::ShouldShowAddToFavorites() const
{
    return contact && mode == ZD_CONTACTS_MODEL_SEARCH_RESULTS && !contact->isInMyContacts &&
           contact->kind != ZDContact::KindInterPortalRoom && contact->kind != ZDContact::KindExternalCallBanner &&
           !contact->IsAdHocEndpoint();
}

void ZDFavoritesRowWidget::CreateButtons()
{
    if (ShouldShowAddToFavorites())
    {
        addButton = new ZDImageButton(this);
        addButton->setObjectName(QStringLiteral("rowAddToFavButton"));
        addButton->setCursor(Qt::PointingHandCursor);
        addButton->setFocusPolicy(Qt::NoFocus);
        addButton->SetImages(QStringLiteral(":/images/FavoritesWindow/add_fav.png"),
                             QStringLiteral(":/images/FavoritesWindow/add_fav_pressed.png"));
        // The button ends at x 25 (6 + 19), inside the 30 pixels that IconOffset() keeps free on
        // the left in search results.
        addButton->setGeometry(6, 4, 19, 19);
        connect(addButton, &ZDImageButton::clicked, this, &ZDFavoritesRowWidget::OnAddToFavoritesPressed);
        addButton->setToolTip(ZDPlainToolTip(
            Tr("APP_STRINGS_ZUR_CONTACTS_TIP_ADD_X_TO_FAVS").arg(contact->displayName)));
        // Qt leaves a child hidden when it is added to a parent that is already visible, so it is
        // shown explicitly.
        addButton->show();
    }
    // The row itself prints an address only for duplicate names, so the tooltip gives an invitee's
    // address in the other cases.
    if (contact && (mode == ZD_CONTACTS_MODEL_INVITEES || mode == ZD_CONTACTS_MODEL_INVITE_SEARCH) &&
        contact->kind == ZDContact::KindInvitee && !contact->IsRoom() && !contact->emailAddress.isEmpty())
        setToolTip(ZDPlainToolTip(QStringLiteral("%1 [%2]").arg(contact->displayName, contact->emailAddress)));
}

// Both images become the check mark, so pressing shows no further change. The button stays
// connected; a second click emits again and ZDFavoritesWindow::OnAddToFavorites returns early for
// a contact already in the favorites.
void ZDFavoritesRowWidget::OnAddToFavoritesPressed()
{
    if (!addButton)
        return;
    addButton->SetImages(QStringLiteral(":/images/FavoritesWindow/green_check.png"),
                         QStringLiteral(":/images/FavoritesWindow/green_check.png"));
    addButton->setToolTip(QString());
    addButton->setCursor(Qt::ArrowCursor);
    addButton->update();
    emit AddToFavorites(contact);
}

// Unlike painting, this writes to the shared contact itself. The icon and status text are stored
// in the contact and have to be derived again after isLocked changes, before the repaint.
void ZDFavoritesRowWidget::OnLockStatusChanged(bool roomLocked, ZDContact*)
{
    if (!contact)
        return;
    contact->isLocked = roomLocked;
    contact->UpdateStatusTextAndIcon();
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("**DL** SetStatusMessageAndIcon row widget contact"));
    update();
}

void ZDFavoritesRowWidget::enterEvent(QEnterEvent* event)
{
    // paintEvent reads this flag for the background, and mouseReleaseEvent needs it for clicks in
    // the popover's room list.
    hovered = true;
    update();
    ZDControlsListViewBackgroundRowWidget::enterEvent(event);
}

void ZDFavoritesRowWidget::leaveEvent(QEvent* event)
{
    hovered = false;
    update();
    ZDControlsListViewBackgroundRowWidget::leaveEvent(event);
}

void ZDFavoritesRowWidget::OnHoverChanged(bool hovering)
{
    if (mode == ZD_CONTACTS_MODEL_POPOVER_ROOMS)
        setCursor(hovering ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void ZDFavoritesRowWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (!contact || contact->kind == ZDContact::KindExternalCallBanner)
        return;
    if (mode == ZD_CONTACTS_MODEL_POPOVER_ROOMS)
    {
        if (!IsPopoverEntry(contact->kind) && hovered && IsActive())
            emit PopoverRoomClicked(contact);
        return;
    }
    // The popover's anchor points sit at half the row's height, rounded: 31 gives 16. They are
    // global because the receiver does not know this row's coordinate system.
    const int half = qRound(height() / 2.0);
    const QPoint leftMost = mapToGlobal(QPoint(25, half));
    const QPoint rightMost = mapToGlobal(QPoint(width() - 12, half));
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    // An unavailable invitee leaves the selection as it is, but the popover is still requested
    // below.
    const bool unavailableInvitee = contact->kind == ZDContact::KindInvitee && !contact->IsAvailable();
    // A click selects the row alone; Ctrl+click adds it to the selection or takes it out (the
    // multi-selection whose popover invites the selected members into a conference).
    if (!unavailableInvitee)
    {
        if (ctrl)
            emit FavoriteRowMultiSelected(this);
        else
            emit FavoriteRowSelected(this);
    }
    // This has to follow the selection signals: ZDFavoritesWindow::OnActivatePopover builds the
    // popover from the rows selected at that moment.
    emit ActivatePopover(contact, leftMost, rightMost, forcedRoom);
}

// The contact must not be null here. In an available list the copy is returned unchanged.
ZDContact ZDFavoritesRowWidget::Shown() const
{
    ZDContact shown = *contact;
    if (unavailable)
    {
        if (shown.IsMember())
            shown.MemberStatus = ZDContact::MemberOffline;
        else if (shown.IsRoom())
            shown.RoomStatus = 4; // no status of the portal's: nothing joinable shows
        // listIcon is a stored field; without this call the copy would keep the icon of its former
        // status.
        shown.UpdateStatusTextAndIcon();
    }
    return shown;
}

QString ZDFavoritesRowWidget::DrawnListIcon() const
{
    return contact ? Shown().listIcon : QString();
}

QString ZDFavoritesRowWidget::DrawnText() const
{
    return contact ? NameText(Shown()) : QString();
}

// With the offset the icon starts at x 40 and the name at x 73; without it they start at 10 and
// 43.
int ZDFavoritesRowWidget::IconOffset() const
{
    return (mode == ZD_CONTACTS_MODEL_SEARCH_RESULTS || mode == ZD_CONTACTS_MODEL_INVITEES ||
            mode == ZD_CONTACTS_MODEL_INVITE_SEARCH)
               ? 30
               : 0;
}

void ZDFavoritesRowWidget::paintEvent(QPaintEvent* event)
{
    if (!contact)
    {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("NULL_CONTACT"));
        ZDControlsListViewBackgroundRowWidget::paintEvent(event);
        return;
    }
    const ZDContact shown = Shown();
    // Qt allows one active painter per widget, so the base class paints before ours is opened, and
    // the fills below cover its background.
    ZDControlsListViewBackgroundRowWidget::paintEvent(event);
    QPainter painter(this);
    painter.save();
    const int w = width();
    const int h = height();
    const int kind = shown.kind;
    // Kinds 1 to 5 and 11 to 13 are drawn as contacts, 7, 9 and 10 as headings. A kind in neither
    // group, such as 6, shows just the base background.
    if ((kind >= 1 && kind <= 5) || (kind >= 11 && kind <= 13))
    {
        // The order of the tests matters: inactive wins over everything, and hovered with selected
        // (221) must be tested before hovered alone (245).
        int grey;
        if (!IsActive())
            grey = 231;
        else if (mode == ZD_CONTACTS_MODEL_POPOVER_ROOMS)
            grey = IsPopoverEntry(kind) ? 251 : (hovered ? 211 : 231);
        else if (hovered && IsSelected())
            grey = 221;
        else if (hovered)
            grey = 245;
        else if (IsSelected())
            grey = 231;
        else
            grey = 251;
        painter.fillRect(rect(), QColor(grey, grey, grey, 255));
        if (shown.IsMember() || IsPopoverEntry(kind))
            DrawMember(&painter, shown, rect());
        else if (shown.IsRoom())
            DrawRoom(&painter, shown, rect());
        else if (shown.IsEndpoint())
            DrawMember(&painter, shown, rect());
        if (mode != ZD_CONTACTS_MODEL_POPOVER_ROOMS)
        {
            // In a 31-pixel row the separators take y 29 and 30, just below the icon, which ends
            // at y 28.
            painter.setPen(QColor(234, 234, 234));
            painter.drawLine(0, h - 2, w, h - 2);
            painter.drawLine(0, h - 1, w, h - 1);
        }
    }
    else if (kind == 7 || kind == 9 || kind == 10)
    {
        painter.fillRect(rect(), QColor(231, 231, 231));
        painter.setFont(NameFont(14, QFont::Light));
        // The elided width equals the text rectangle below: at w = 300 it is 290, and x 8 to 297
        // inclusive is also 290 pixels.
        const QString text = painter.fontMetrics().elidedText(shown.displayName, Qt::ElideRight, w - 10);
        painter.setPen(QColor(103, 103, 103));
        painter.drawText(QRect(QPoint(8, 7), QPoint(w - 3, h + 1)), Qt::TextSingleLine, text);
        painter.setPen(QColor(204, 204, 204));
        painter.drawLine(0, h - 2, w, h - 2);
        painter.setPen(QColor(217, 217, 217));
        painter.drawLine(0, h - 1, w, h - 1);
    }
    painter.restore();
}

// Endpoints and popover lines come here too; the latter skip the icon.
void ZDFavoritesRowWidget::DrawMember(QPainter* painter, const ZDContact& shown, const QRect& rect)
{
    if (!painter)
    {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("Null painter"));
        return;
    }
    if (!IsPopoverEntry(shown.kind) && mode != ZD_CONTACTS_MODEL_POPOVER_ROOMS)
    {
        const int x0 = IconOffset();
        ZDImage icon(shown.listIcon);
        icon.DrawImage(painter, QRect(QPoint(x0 + 10, 0), QPoint(x0 + 38, 28)), 1.0);
    }
    DrawDisplayName(painter, shown, rect);
}

// Popover lines need no test here, since paintEvent sends them to DrawMember first.
void ZDFavoritesRowWidget::DrawRoom(QPainter* painter, const ZDContact& shown, const QRect& rect)
{
    if (!painter)
    {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("Null painter"));
        return;
    }
    if (mode != ZD_CONTACTS_MODEL_POPOVER_ROOMS)
    {
        const int x0 = IconOffset();
        ZDImage icon(shown.listIcon);
        icon.draw(painter, QRect(QPoint(x0 + 10, 0), QPoint(x0 + 38, 28)), 1.0);
    }
    DrawDisplayName(painter, shown, rect);
}

// For a duplicate name Ann whose address has ann before the @, the text is "Ann [ann]" in the same
// domain and holds the full address otherwise. Rooms never get an address. The two-argument arg()
// fills both places in one pass, so a "%2" inside a name stays as it is.
QString ZDFavoritesRowWidget::NameText(const ZDContact& shown) const
{
    QString text;
    if (!shown.IsRoom() && shown.duplicateName && !shown.emailAddress.isEmpty())
    {
        const QString address =
            shown.sameDomain ? shown.emailAddress.split(QLatin1Char('@')).first() : shown.emailAddress;
        text = QStringLiteral("%1 [%2]").arg(shown.displayName, address);
    }
    else
    {
        text = QStringLiteral("%1").arg(shown.displayName);
    }
    if (shown.kind == ZDContact::KindPopoverCopy && !shown.entityID.isEmpty() && !shown.IsAvailable())
        text += QStringLiteral(" ( ") + Tr("APP_STRINGS_ZUR_STATUS_BUSY") +
                QStringLiteral(")");
    return text;
}

void ZDFavoritesRowWidget::DrawDisplayName(QPainter* painter, const ZDContact& shown, const QRect& rect)
{
    if (!painter)
    {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("NULL painter"));
        return;
    }
    painter->setFont(NameFont(14, QFont::Thin));
    painter->setPen(QColor(83, 83, 83));
    const QString text = NameText(shown);
    // The same condition as in NameText, so the busy suffix and the red pen appear together.
    if (shown.kind == ZDContact::KindPopoverCopy && !shown.entityID.isEmpty() && !shown.IsAvailable())
        painter->setPen(QColor(160, 0, 0));
    // The metrics depend on the font set above; setting it later would elide for the wrong width.
    const QString elided = painter->fontMetrics().elidedText(text, Qt::ElideRight, rect.width() - 70);
    // The text starts at x0 + 43: a popover line in the popover's room list gets -20 - 20 + 43 =
    // 3, an ordinary room there 23.
    int x0 = IconOffset();
    if (IsPopoverEntry(shown.kind))
        x0 = -20;
    if (mode == ZD_CONTACTS_MODEL_POPOVER_ROOMS)
        x0 -= 20;
    const int y0 = IsPopoverEntry(shown.kind) ? 2 : 8;
    painter->drawText(QRect(x0 + 43, y0, width() - 10, height() - 3), Qt::TextSingleLine, elided);
}
