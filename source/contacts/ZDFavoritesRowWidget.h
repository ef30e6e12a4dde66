// ZDFavoritesRowWidget: one contact drawn in the favorites list, its search results, the
// popover's room list and the call window's invitee lists; the item widget of one list item.
// It paints a background by hover, selection and mode, the contact's list icon, the display name
// (with "[address]" for duplicate names) and separators, and turns clicks into selection and
// popover requests. The contact is not owned: it belongs to the model, or to the context for a
// member's fetched rooms. A row of an unavailable list draws members offline and rooms without a
// status, on a copy: painting never changes the contact. GUI thread only.
#pragma once

#include <QList>
#include <QPoint>

#include "source/messages/ZDContact.h"
#include "source/lists/ZDControlsListView.h"

class ZDImageButton;

class ZDFavoritesRowWidget : public ZDControlsListViewBackgroundRowWidget
{
    Q_OBJECT

public:
    ZDFavoritesRowWidget(QWidget* parent, ZDContact* contact, int mode);

    // The add-to-favorites button (search results only) and the invitee's address tooltip; called
    // once the row is in its list.
    void CreateButtons();
    void AddChildContact(ZDContact* child) { childContacts.append(child); }
    // Forgets a child contact that is about to be deleted.
    void RemoveChildContact(ZDContact* child) { childContacts.removeAll(child); }
    const QList<ZDContact*>& ChildContacts() const { return childContacts; }
    ZDContact* GetContact() const { return contact; }
    int GetMode() const { return mode; }
    void SetUnavailable(bool on) { unavailable = on; }
    bool IsUnavailable() const { return unavailable; }
    bool IsHovered() const { return hovered; }
    ZDImageButton* AddButton() const { return addButton; }
    // What a paint would draw: the list icon and the name text.
    QString DrawnListIcon() const;
    QString DrawnText() const;

    QSize sizeHint() const override { return QSize(20, 31); }

signals:
    void AddToFavorites(ZDContact* contact);
    void CompositeAddToFavorites(ZDContact* contact, QString parentEntityID);
    void ActivatePopover(ZDContact* contact, QPoint leftMost, QPoint rightMost, bool forcedRoom);
    void PopoverRoomClicked(ZDContact* contact);
    void FavoriteRowSelected(ZDFavoritesRowWidget* row);
    void FavoriteRowMultiSelected(ZDFavoritesRowWidget* row);
    void ExpandRow(ZDFavoritesRowWidget* row);
    void CollapseRow(ZDFavoritesRowWidget* row);

public slots:
    void OnAddToFavoritesPressed();
    void OnDropDownHintPressed() {}
    void OnLockStatusChanged(bool roomLocked, ZDContact* contact);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    // The list view's hover tracking: the cursor, in the popover's room list only.
    void OnHoverChanged(bool hovering) override;
    void UpdateHoverCursor(bool) override {}

private:
    bool ShouldShowAddToFavorites() const;
    // The contact as this row shows it (offline looks in an unavailable list).
    ZDContact Shown() const;
    void DrawMember(QPainter* painter, const ZDContact& shown, const QRect& rect);
    void DrawRoom(QPainter* painter, const ZDContact& shown, const QRect& rect);
    void DrawDisplayName(QPainter* painter, const ZDContact& shown, const QRect& rect);
    QString NameText(const ZDContact& shown) const;
    int IconOffset() const;

    ZDContact* contact;
    QList<ZDContact*> childContacts;
    bool hovered = false;
    int mode;
    ZDImageButton* addButton = nullptr;
    bool unavailable = false;
    bool forcedRoom = false;
};
