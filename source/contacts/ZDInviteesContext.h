// ZDInviteesContext: shows the call window's invitees model in the invite pane's list view, one
// ZDFavoritesRowWidget per contact (every non-legacy entry becomes an invitee, kind 13), with
// single and multiple selection and the picked contacts in entity-ID order. No popover,
// favorites or rooms. GUI thread only.
#pragma once

#include <QMap>
#include <QVector>

#include "source/messages/ZDContact.h"
#include "source/lists/ZDControlsListView.h"

class ZDFavoritesRowWidget;

class ZDInviteesContext : public ZDControlsListViewContext
{
    Q_OBJECT

public:
    explicit ZDInviteesContext(ZDControlsListView* listView);

    void PopulateView(bool incremental) override;
    void ClearView() override;
    void ModelAttached() override {}
    // Orders the items by their texts (the sort keys); the call window calls it after populating.
    void SortView();
    // Copies of the selected rows' contacts, in ascending entity-ID order.
    QVector<ZDContact> GetSelectedContacts() const;
    ZDFavoritesRowWidget* GetRow(const QString& entityID) const { return rows.value(entityID); }

signals:
    void SelectionChanged();

public slots:
    void OnFavoriteRowSelected(ZDFavoritesRowWidget* row);
    void OnFavoriteRowMultiSelected(ZDFavoritesRowWidget* row);

private:
    QMap<QString, ZDFavoritesRowWidget*> rows;
    QMap<QString, ZDFavoritesRowWidget*> selectedEntityIDToRowMapping;
};
