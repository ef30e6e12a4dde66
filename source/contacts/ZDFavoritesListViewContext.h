// ZDFavoritesListViewContext: shows a ZDContactsModel in a ZDControlsListView, one
// ZDFavoritesRowWidget and list item per contact, findable by entity ID, ordered by the contacts'
// sort keys (favorites first). It keeps single and multiple selection, relays the rows' signals
// to its window and adds a member's rooms once the window fetched them. The rows are the list's
// item widgets; the contacts are the model's, except the copies made for fetched rooms, which
// the context owns and frees once their rows are gone. GUI thread only.
#pragma once

#include <QMap>
#include <QPoint>
#include <QPointer>

#include "source/contacts/ZDFavoritesRowWidget.h"
#include "source/lists/ZDControlsListView.h"

class ZDContact;
class ZDContactsModel;
class ZDRequestResponseRoomList;

class ZDFavoritesListViewContext : public ZDControlsListViewContext
{
    Q_OBJECT

public:
    // unavailable: the window's portal connection is lost or being restored; rows then draw
    // members offline and rooms without status.
    ZDFavoritesListViewContext(ZDControlsListView* listView, bool unavailable);
    ~ZDFavoritesListViewContext() override;

    void PopulateView(bool incremental) override;
    void ClearView() override;
    void ModelAttached() override {}

    ZDFavoritesRowWidget* GenerateRowWidget(ZDContact* contact);
    void SortView();
    ZDFavoritesRowWidget* GetRow(const QString& entityID) const { return rows.value(entityID); }
    void UpdateContact(ZDContact* contact);
    void RemoveFavorite(const QString& entityID);
    bool IsContactSelected(ZDContact* contact) const;
    int GetSelectedAvailableCount() const;
    QList<ZDFavoritesRowWidget*> SelectedRows() const { return selection.values(); }
    // The portal connection came back or went: every row and later row looks that way.
    void SetUnavailable(bool on);
    bool IsUnavailable() const { return unavailable; }

signals:
    void AddToFavorites(ZDContact* contact);
    void ActivatePopover(ZDContact* contact, QPoint leftMost, QPoint rightMost, bool forcedRoom);
    void PopoverRoomClicked(ZDContact* contact);
    void PoppopUpdateRequired();
    void RemoveContactFromFavoritesModel(QString entityID);
    void FetchContactRooms(ZDContact* contact);
    void CompositeAddToFavorites(ZDContact* childContact, QString parentEntityID);

public slots:
    void OnAddToFavorites(ZDContact* contact) { emit AddToFavorites(contact); }
    void OnCompositeAddToFavorites(ZDContact* contact, QString parentEntityID)
    {
        emit CompositeAddToFavorites(contact, parentEntityID);
    }
    void OnActivatePopover(ZDContact* contact, QPoint leftMost, QPoint rightMost, bool forcedRoom)
    {
        emit ActivatePopover(contact, leftMost, rightMost, forcedRoom);
    }
    void OnPopoverRoomClicked(ZDContact* contact) { emit PopoverRoomClicked(contact); }
    void OnFavoriteRowSelected(ZDFavoritesRowWidget* row);
    void OnFavoriteRowMultiSelected(ZDFavoritesRowWidget* row);
    void OnExpandRow(ZDFavoritesRowWidget*) {}
    void OnCollapseRow(ZDFavoritesRowWidget*) {}
    void OnContactRoomsFetched(ZDRequestResponseRoomList* roomList, ZDContactsModel* favModel);

private:
    ZDContactsModel* ContactsModel() const;
    void ReleaseFetchedRooms();

    QMap<QString, ZDFavoritesRowWidget*> rows;
    QMap<QString, ZDFavoritesRowWidget*> selection;
    bool unavailable;
    QList<ZDContact*> fetchedRooms; // owned copies the rooms' rows show
    QList<QPointer<ZDFavoritesRowWidget>> fetchedRows;
};
