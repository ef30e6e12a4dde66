/*
 * Builds one row widget and one list item for each contact taken from the model, and keeps track
 * of which rows are picked. PopulateView connects the row signals to the two selection slots,
 * which update the selection map and the rows' look before emitting SelectionChanged. Both maps
 * hold plain pointers to row widgets, so they have to be emptied whenever the list's rows are
 * cleared. Sorting is a separate step that populating does not do.
 */
#include "source/contacts/ZDInviteesContext.h"

#include "source/contacts/ZDContactsModel.h"
#include "source/contacts/ZDFavoritesRowWidget.h"
#include "source/shell/ZDLog.h"

ZDInviteesContext::ZDInviteesContext(ZDControlsListView* view) : ZDControlsListViewContext(view) {}

// Forgets the rows without deleting them, and emits no SelectionChanged although the selection is
// gone. PopulateView pairs it with ClearRows on the list view.
void ZDInviteesContext::ClearView()
{
    rows.clear();
    selectedEntityIDToRowMapping.clear();
}

// A full pass empties the list before it looks at the model, so with no model or one of another
// type the view ends up empty. An incremental pass without a usable model changes nothing.
void ZDInviteesContext::PopulateView(bool incremental)
{
    auto* contacts = qobject_cast<ZDContactsModel*>(model);
    if (!incremental)
    {
        listView->ClearRows();
        ClearView();
    }
    if (!contacts)
        return;
    listView->BeginRepopulation();
    for (int i = 0; i < contacts->GetCount(); ++i)
    {
        ZDContact* contact = contacts->GetContact(i);
        // An incremental pass only adds: contacts that already have a row keep it along with its
        // selection, and rows are not removed for contacts that have left the model.
        if (incremental && rows.contains(contact->entityID))
            continue;
        // This writes through the pointer into the model's own contact, so the change is visible
        // to other users of the model.
        if (contact->kind != ZDContact::KindLegacy)
            contact->kind = ZDContact::KindInvitee;
        auto* row = new ZDFavoritesRowWidget(listView->viewport(), contact, contacts->GetMode());
        auto* item = new QListWidgetItem(contact->GetSortKey(false));
        item->setSizeHint(QSize(20, 40));
        listView->addItem(item);
        row->SetListWidgetItem(item);
        row->CreateButtons();
        listView->AddRowWidget(item, row);
        rows.insert(contact->entityID, row);
        connect(row, &ZDFavoritesRowWidget::FavoriteRowMultiSelected, this,
                &ZDInviteesContext::OnFavoriteRowMultiSelected);
        connect(row, &ZDFavoritesRowWidget::FavoriteRowSelected, this, &ZDInviteesContext::OnFavoriteRowSelected);
    }
    listView->EndRepopulation();
}

void ZDInviteesContext::SortView()
{
    listView->sortItems(Qt::AscendingOrder);
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Sorted View"));
}

QVector<ZDContact> ZDInviteesContext::GetSelectedContacts() const
{
    QVector<ZDContact> out;
    for (ZDFavoritesRowWidget* row : selectedEntityIDToRowMapping)
        if (row->GetContact())
            out.append(*row->GetContact());
    return out;
}

// Makes the given row the only selected one. All old rows are deselected first, so choosing a row
// that was already selected leaves it selected.
void ZDInviteesContext::OnFavoriteRowSelected(ZDFavoritesRowWidget* row)
{
    if (!row)
    {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("Null (row) passed"));
        return;
    }
    for (auto it = selectedEntityIDToRowMapping.begin(); it != selectedEntityIDToRowMapping.end(); ++it)
    {
        it.value()->SetIsSelected(false);
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("SELECT: it.value()->SetIsSelected(false); for %1")
                                 .arg(it.value()->GetContact() ? it.value()->GetContact()->displayName : QString()));
        it.value()->repaint();
    }
    selectedEntityIDToRowMapping.clear();
    selectedEntityIDToRowMapping.insert(row->GetContact() ? row->GetContact()->entityID : QString(), row);
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("this->selectedEntityIDToRowMapping[row->GetContact()->GetEntityID()] = row;"));
    row->SetIsSelected(true);
    row->update();
    emit SelectionChanged();
}

// Toggles one row and leaves the others alone: picking A, then B, then A again leaves just B
// selected.
void ZDInviteesContext::OnFavoriteRowMultiSelected(ZDFavoritesRowWidget* row)
{
    if (!row)
    {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("Null (row) passed"));
        return;
    }
    const QString id = row->GetContact() ? row->GetContact()->entityID : QString();
    if (!selectedEntityIDToRowMapping.contains(id))
    {
        selectedEntityIDToRowMapping.insert(id, row);
        row->SetIsSelected(true);
    }
    else
    {
        selectedEntityIDToRowMapping.remove(id);
        row->SetIsSelected(false);
    }
    row->update();
    emit SelectionChanged();
}
