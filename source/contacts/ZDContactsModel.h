// ZDContactsModel: the ordered contacts of one list of the windows (favorites, search results,
// the popover's rooms, the call window's invitees and invite search), owned heap copies in
// insertion order with an index by entity ID (the first entry of an ID wins). It also keeps the
// duplicate-name bookkeeping that makes rows of equal names show the e-mail address, and, in the
// favorites list only, hides the domain while all duplicates share one. It does not sort: list
// views order rows by ZDContact::GetSortKey. GUI thread only; the base's mutex is not taken here.
#pragma once

#include <QHash>
#include <QMap>
#include <QString>
#include <QVector>
#include <map>
#include <string>

#include "source/messages/ZDContact.h"
#include "source/lists/ZDModel.h"

class QWidget;

enum ContactsModelMode
{
    ZD_CONTACTS_MODEL_FAVORITES = 0,
    ZD_CONTACTS_MODEL_SEARCH_RESULTS = 1,
    ZD_CONTACTS_MODEL_POPOVER_ROOMS = 2,
    ZD_CONTACTS_MODEL_INVITEES = 3,
    ZD_CONTACTS_MODEL_INVITE_SEARCH = 4,
};

class ZDContactsModel : public ZDModel
{
    Q_OBJECT

public:
    // The parent is not used: the model has no QObject parent; its window deletes it.
    ZDContactsModel(QWidget* parent, int mode);
    // Deletes the contacts still listed.
    ~ZDContactsModel() override;

    // Appends a copy (flagging duplicate names first) and returns it; the index keeps an earlier
    // entry of the same ID.
    ZDContact* AddContact(ZDContact contact);
    // Replaces the indexed entry of the contact's ID, keeping its duplicate flags and a kind 11;
    // an ID not indexed is logged and changes nothing.
    void Update(ZDContact contact);
    // Deletes the first listed entry of the ID and drops the ID from the index.
    void RemoveContact(const QString& entityID);
    bool Contains(const QString& entityID) const;
    // The entry at index, null out of range.
    ZDContact* GetContact(int index) const;
    int GetCount() const override { return int(contacts.size()); }
    // Deletes every contact; the duplicate counts and the domain state stay.
    void Clear() override;
    int GetMode() const { return mode; }

    // The domain state, for the rows and for tests.
    bool ShowsDomains() const { return showDomains; }
    QString CommonDomain() const { return commonDomain; }
    int DuplicateCount(const QString& displayName) const { return duplicateCounts.value(displayName); }

private:
    void CheckForDuplicateDisplayNames(ZDContact* contact);
    void HideDomainNamesForDuplicateDisplayNames(ZDContact* existing, ZDContact* added);
    // The listed entries of each display name in list order, each with its place in the order of
    // addition (the list only appends and removes, so that order is the list's): the first entry
    // of a name is found without walking the list. Kept by AddContact, Update (a new name),
    // RemoveContact and Clear; a name is changed only through Update.
    using NameEntries = QVector<std::pair<quint64, ZDContact*>>;
    void ForgetName(ZDContact* contact, const QString& displayName, quint64* addedAt = nullptr);
    void RememberName(ZDContact* contact, quint64 addedAt);

    QVector<ZDContact*> contacts;
    std::map<std::string, ZDContact*> index; // entity ID in 8-bit form -> first contact
    int mode;
    bool showDomains = true;
    QString commonDomain;
    QMap<QString, int> duplicateCounts;
    QHash<QString, NameEntries> byName;
    quint64 added = 0;
};
