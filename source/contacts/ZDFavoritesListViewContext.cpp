/*
 * Keeps a list view filled with one row widget per contact of the current contacts model and
 * tracks which rows are selected. PopulateView builds rows through GenerateRowWidget, which also
 * wires each row's signals to the slots here; later updates, selections and removals find a row by
 * its entity ID. Rows point at contacts instead of holding their own, so a contact must outlive
 * the rows that show it. Contacts in the model belong to the model, while rooms fetched for a
 * search result are copies owned here. That is why teardown and removal deal with rows first and
 * contacts second.
 */
#include "source/contacts/ZDFavoritesListViewContext.h"

#include "source/messages/ZDRequestResponseCall.h"
#include "source/contacts/ZDContactsModel.h"
#include "source/contacts/ZDFavoritesRowWidget.h"
#include "source/shell/ZDLog.h"

namespace
{

// Frees contacts once the rows that show them are gone: the list view deletes its item widgets
// later, so this is deleted later too, after them.
class ZDDeferredContacts : public QObject
{
public:
    // Takes over the pointers in the list: whoever passes them must drop its own list without
    // deleting them.
    explicit ZDDeferredContacts(QList<ZDContact*> list) : contacts(std::move(list)) {}
    ~ZDDeferredContacts() override { qDeleteAll(contacts); }

private:
    QList<ZDContact*> contacts;
};

} // namespace

ZDFavoritesListViewContext::ZDFavoritesListViewContext(ZDControlsListView* view, bool isUnavailable)
    : ZDControlsListViewContext(view), unavailable(isUnavailable)
{
}

ZDFavoritesListViewContext::~ZDFavoritesListViewContext()
{
    // Rows of fetched rooms that outlive the context (the view deletes them) no longer paint.
    for (const QPointer<ZDFavoritesRowWidget>& row : std::as_const(fetchedRows))
        if (row)
            row->hide();
    qDeleteAll(fetchedRooms);
}

ZDContactsModel* ZDFavoritesListViewContext::ContactsModel() const
{
    return qobject_cast<ZDContactsModel*>(model);
}

// Call after the view has been told to clear its rows. Deferred deletions run in the order they
// were posted, so the contacts then go after the row widgets. Clearing the list here frees
// nothing, as the deferred object already holds the pointers.
void ZDFavoritesListViewContext::ReleaseFetchedRooms()
{
    if (fetchedRooms.isEmpty())
        return;
    (new ZDDeferredContacts(fetchedRooms))->deleteLater();
    fetchedRooms.clear();
    fetchedRows.clear();
}

// Forgets the row pointers without touching the widgets in the view or the fetched rooms; the full
// pass of PopulateView is what clears those too.
void ZDFavoritesListViewContext::ClearView()
{
    rows.clear();
    selection.clear();
}

// Appends a row at the end of the view and returns it, or null for a null contact. Sorting is left
// to the caller, so that a batch is sorted once. The index holds one row per entity ID: a later
// row with the same ID takes the earlier one's place there.
ZDFavoritesRowWidget* ZDFavoritesListViewContext::GenerateRowWidget(ZDContact* contact)
{
    if (!contact)
    {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("NULL contact"));
        return nullptr;
    }
    ZDContactsModel* contacts = ContactsModel();
    // Made in the viewport, where the view puts its item widgets (see the participants list).
    auto* row = new ZDFavoritesRowWidget(listView->viewport(), contact, contacts ? contacts->GetMode() : 0);
    // The sort key is the item's text because sortItems orders items by text; whatever changes the
    // key has to set the text again.
    auto* item = new QListWidgetItem(contact->GetSortKey(true));
    const bool popoverEntry =
        contact->kind == ZDContact::KindPopoverCopy || contact->kind == ZDContact::KindPopoverLine;
    item->setSizeHint(QSize(20, popoverEntry ? 20 : 31));
    row->SetUnavailable(unavailable);
    listView->addItem(item);
    listView->AddRowWidget(item, row);
    row->SetListWidgetItem(item);
    row->CreateButtons();
    rows.insert(contact->entityID, row);
    connect(row, &ZDFavoritesRowWidget::AddToFavorites, this, &ZDFavoritesListViewContext::OnAddToFavorites);
    connect(row, &ZDFavoritesRowWidget::ActivatePopover, this, &ZDFavoritesListViewContext::OnActivatePopover);
    connect(row, &ZDFavoritesRowWidget::PopoverRoomClicked, this, &ZDFavoritesListViewContext::OnPopoverRoomClicked);
    connect(row, &ZDFavoritesRowWidget::FavoriteRowMultiSelected, this,
            &ZDFavoritesListViewContext::OnFavoriteRowMultiSelected);
    connect(row, &ZDFavoritesRowWidget::FavoriteRowSelected, this, &ZDFavoritesListViewContext::OnFavoriteRowSelected);
    connect(row, &ZDFavoritesRowWidget::ExpandRow, this, &ZDFavoritesListViewContext::OnExpandRow);
    connect(row, &ZDFavoritesRowWidget::CollapseRow, this, &ZDFavoritesListViewContext::OnCollapseRow);
    connect(row, &ZDFavoritesRowWidget::CompositeAddToFavorites, this,
            &ZDFavoritesListViewContext::OnCompositeAddToFavorites);
    return row;
}

// An incremental pass adds rows for contacts that have none yet; it neither refreshes existing
// rows nor drops stale ones, and it links no child contacts. A full pass starts from an empty
// view.
void ZDFavoritesListViewContext::PopulateView(bool incremental)
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Populating favorites view context"));
    ZDContactsModel* contacts = ContactsModel();
    if (!incremental)
    {
        listView->ClearRows();
        rows.clear();
        selection.clear();
        ReleaseFetchedRooms();
    }
    if (contacts)
    {
        // Many rows at once: made while the view is hidden (see BeginRepopulation).
        listView->BeginRepopulation();
        for (int i = 0; i < contacts->GetCount(); ++i)
        {
            ZDContact* contact = contacts->GetContact(i);
            if (incremental && rows.contains(contact->entityID))
                continue;
            GenerateRowWidget(contact);
        }
        if (!incremental && contacts->GetMode() == ZD_CONTACTS_MODEL_FAVORITES)
        {
            // A second pass, since a room may precede its owner in the model: with the room at
            // index 0 and its owner at index 3, the owner's row does not exist until the first
            // loop ends.
            for (int i = 0; i < contacts->GetCount(); ++i)
            {
                ZDContact* contact = contacts->GetContact(i);
                // A contact that is its own owner has no parent row to be attached to.
                if (contact->ownerID == contact->entityID)
                    continue;
                ZDFavoritesRowWidget* owner = rows.value(contact->ownerID);
                if (owner)
                    owner->AddChildContact(contact);
                else
                    ZD_LOG(ZD_LOG_ERROR, QStringLiteral("Contact entity ID not found in rows"));
            }
        }
        listView->EndRepopulation();
    }
    SortView();
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Done populating favorites view context"));
}

void ZDFavoritesListViewContext::SortView()
{
    listView->sortItems(Qt::AscendingOrder);
    listView->update();
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Sorted View"));
}

// Copies the new data into the model first, then rebuilds the item text from the row's own
// contact, so the order matters. SortView is not called here.
void ZDFavoritesListViewContext::UpdateContact(ZDContact* contact)
{
    if (!contact)
    {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("Null contact passed"));
        return;
    }
    if (ZDContactsModel* contacts = ContactsModel())
        contacts->Update(*contact);
    ZDFavoritesRowWidget* row = rows.value(contact->entityID);
    if (row && row->ListWidgetItem() && row->GetContact())
        row->ListWidgetItem()->setText(row->GetContact()->GetSortKey(true));
}

// Makes this row the sole selection. If it was selected already, it is deselected in the loop and
// selected again below.
void ZDFavoritesListViewContext::OnFavoriteRowSelected(ZDFavoritesRowWidget* row)
{
    if (!row)
    {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("Null (row) passed"));
        return;
    }
    for (auto it = selection.begin(); it != selection.end(); ++it)
    {
        it.value()->SetIsSelected(false);
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("SELECT: it.value()->SetIsSelected(false); for %1")
                                 .arg(it.value()->GetContact() ? it.value()->GetContact()->displayName : QString()));
        it.value()->repaint();
    }
    selection.clear();
    selection.insert(row->GetContact() ? row->GetContact()->entityID : QString(), row);
    row->SetIsSelected(true);
    row->update();
}

// Toggles one row and leaves the others alone: picking A, B, then A again leaves B.
void ZDFavoritesListViewContext::OnFavoriteRowMultiSelected(ZDFavoritesRowWidget* row)
{
    if (!row)
    {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("Null (row) passed"));
        return;
    }
    const QString id = row->GetContact() ? row->GetContact()->entityID : QString();
    if (!selection.contains(id))
    {
        selection.insert(id, row);
        row->SetIsSelected(true);
    }
    else
    {
        selection.remove(id);
        row->SetIsSelected(false);
    }
    row->update();
    // Emitted after the selection has changed, so a listener that asks for
    // GetSelectedAvailableCount gets the new number.
    emit PoppopUpdateRequired();
}

bool ZDFavoritesListViewContext::IsContactSelected(ZDContact* contact) const
{
    return contact && !selection.isEmpty() && selection.contains(contact->entityID);
}

// Selected rooms, endpoints and unavailable members are left out: two available members plus a
// room give 2.
int ZDFavoritesListViewContext::GetSelectedAvailableCount() const
{
    int count = 0;
    for (ZDFavoritesRowWidget* row : selection)
        if (row->GetContact() && row->GetContact()->IsMember() && row->GetContact()->IsAvailable())
            ++count;
    return count;
}

// Outside favorites mode the row stays, merely marked as no longer a contact, and the signal
// passes the removal on. In favorites mode, or for the banner ID in any mode, the row and the
// model's contact both go.
void ZDFavoritesListViewContext::RemoveFavorite(const QString& entityID)
{
    ZDContactsModel* contacts = ContactsModel();
    if (!contacts)
        return;
    ZDFavoritesRowWidget* row = rows.value(entityID);
    if (contacts->GetMode() != ZD_CONTACTS_MODEL_FAVORITES && entityID != QLatin1String("ZD-BANNER-EXTERNAL"))
    {
        if (row && row->GetContact())
        {
            // Cleared before the sort key is read again, so the key is built from the new state.
            row->GetContact()->isInMyContacts = false;
            if (row->ListWidgetItem())
                row->ListWidgetItem()->setText(row->GetContact()->GetSortKey(true));
            SortView();
        }
        emit RemoveContactFromFavoritesModel(entityID);
        return;
    }
    if (row)
    {
        // The row shows the model's contact, which is about to go: the row goes first.
        if (row->ListWidgetItem())
            listView->removeItemWidget(row->ListWidgetItem());
        else
            delete row;
    }
    // Rows keep the rooms their member owns as child contacts: none may keep the one that goes.
    for (int i = 0; i < contacts->GetCount(); ++i)
    {
        ZDContact* contact = contacts->GetContact(i);
        if (contact->entityID != entityID)
            continue;
        for (ZDFavoritesRowWidget* other : std::as_const(rows))
            other->RemoveChildContact(contact);
        break;
    }
    contacts->RemoveContact(entityID);
    rows.remove(entityID);
    selection.remove(entityID);
}

// The flag is stored as well as applied, because rows generated later take it from here.
void ZDFavoritesListViewContext::SetUnavailable(bool on)
{
    unavailable = on;
    for (ZDFavoritesRowWidget* row : std::as_const(rows))
    {
        row->SetUnavailable(on);
        row->update();
    }
}

// The answer may arrive after the view has moved on, so it is dropped unless search results are
// still shown and the row it was requested for still exists. The rooms get rows but are not added
// to the model; favModel is just consulted for membership.
void ZDFavoritesListViewContext::OnContactRoomsFetched(ZDRequestResponseRoomList* roomList, ZDContactsModel* favModel)
{
    ZDContactsModel* contacts = ContactsModel();
    if (!contacts || contacts->GetMode() != ZD_CONTACTS_MODEL_SEARCH_RESULTS)
    {
        ZD_LOG(ZD_LOG_WARNING,
               QStringLiteral("Search model no longer focus of context. Room fetching results will be ignored"));
        return;
    }
    if (!roomList || !favModel)
    {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("NULL roomList"));
        return;
    }
    if (!rows.contains(roomList->roomId))
    {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Parent Row no longer exists"));
        return;
    }
    // A list with a single entry adds no rows. With three entries of which two are rooms, two rows
    // are added.
    if (roomList->GetContactCount() >= 2)
    {
        for (int i = 0; i < roomList->GetContactCount(); ++i)
        {
            const ZDContact* room = roomList->GetContact(i);
            if (room->kind != ZDContact::KindRoom)
                continue;
            // The row keeps a pointer to its contact, so it gets a copy whose lifetime does not
            // depend on the response.
            auto* copy = new ZDContact(*room);
            copy->isInMyContacts = favModel->Contains(copy->entityID);
            fetchedRooms.append(copy);
            fetchedRows.append(GenerateRowWidget(copy));
        }
    }
    SortView();
}
