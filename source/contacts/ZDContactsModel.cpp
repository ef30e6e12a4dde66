/*
 * Keeps heap copies of contacts in the order they were added, along with two lookups into the same
 * objects: one by entity ID and one by display name. An addition first looks for an earlier entry
 * of the same name and flags both, then goes into the list and the lookups. Updates overwrite the
 * stored object in place, so pointers to it stay good, while removal and clearing delete it. The
 * list owns the objects, so each change to it has to be matched in both lookups.
 */
#include "source/contacts/ZDContactsModel.h"

#include <QRegularExpression>

#include <algorithm>

#include "source/shell/ZDLog.h"

namespace
{

std::string Key(const QString& entityID)
{
    return entityID.toLatin1().toStdString();
}

} // namespace

ZDContactsModel::ZDContactsModel(QWidget*, int modelMode) : mode(modelMode) {}

ZDContactsModel::~ZDContactsModel()
{
    Clear();
}

ZDContact* ZDContactsModel::AddContact(ZDContact contact)
{
    ZDContact* copy = new ZDContact(contact);
    // This runs before the copy enters byName; afterwards the copy could find itself as the first
    // entry of its name and be flagged as its own duplicate.
    CheckForDuplicateDisplayNames(copy);
    contacts.append(copy);
    // The rising number keeps each name's entries sorted by addition, which the binary search in
    // RememberName relies on.
    byName[copy->displayName].append({added++, copy});
    index.emplace(Key(copy->entityID), copy);
    return copy;
}

void ZDContactsModel::CheckForDuplicateDisplayNames(ZDContact* contact)
{
    // Only the first listed entry of the name takes part.
    const auto found = byName.constFind(contact->displayName);
    if (found != byName.cend() && !found->isEmpty())
    {
        ZDContact* entry = found->constFirst().second;
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Duplicate display name %1 so we will display the email address.")
                                 .arg(contact->displayName));
        entry->duplicateName = true;
        contact->duplicateName = true;
        int& count = duplicateCounts[contact->displayName];
        // The first clash counts both contacts and later ones add one each: 0 becomes 2, then 3,
        // then 4.
        count += count != 0 ? 1 : 2;
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Number of contacts with this Duplicate display name is %1 .").arg(count));
        HideDomainNamesForDuplicateDisplayNames(entry, contact);
    }
}

// Matches by pointer, since several entries can share the name. addedAt is written only when the
// entry is found, and a name left without entries is dropped from the hash.
void ZDContactsModel::ForgetName(ZDContact* contact, const QString& displayName, quint64* addedAt)
{
    const auto found = byName.find(displayName);
    if (found == byName.end())
        return;
    NameEntries& entries = *found;
    for (int i = 0; i < entries.size(); ++i)
    {
        if (entries.at(i).second != contact)
            continue;
        if (addedAt)
            *addedAt = entries.at(i).first;
        entries.removeAt(i);
        break;
    }
    if (entries.isEmpty())
        byName.erase(found);
}

// Files the contact under its current displayName, at the place its original number gives it. With
// entries numbered 0 and 5, a contact added as 3 goes between them. The new name must already be
// stored.
void ZDContactsModel::RememberName(ZDContact* contact, quint64 addedAt)
{
    NameEntries& entries = byName[contact->displayName];
    const auto at = std::lower_bound(entries.begin(), entries.end(), addedAt,
                                     [](const std::pair<quint64, ZDContact*>& e, quint64 v) { return e.first < v; });
    entries.insert(at, {addedAt, contact});
}

// showDomains starts true with commonDomain empty. The first pair sharing a domain hides it and
// records it, and later pairs of that domain are flagged too. A pair sharing another domain clears
// the flags of the whole list and shows domains again.
void ZDContactsModel::HideDomainNamesForDuplicateDisplayNames(ZDContact* existing, ZDContact* added)
{
    if (mode != ZD_CONTACTS_MODEL_FAVORITES)
        return;
    static const QRegularExpression at(QStringLiteral("(@)"));
    const QStringList first = existing->emailAddress.split(at);
    const QStringList second = added->emailAddress.split(at);
    // An address without "@" splits into a single part, so there is no domain to compare and the
    // flags stay as they are.
    if (first.size() < 2 || second.size() < 2)
        return;
    const QString domain = first.at(1);
    if (domain != second.at(1))
        return;
    const QString same =
        QStringLiteral("Duplicate display name with same email domain name. enhancement not to show domain name.");
    if (showDomains)
    {
        // Once abandoned, a common domain is not taken up again.
        if (commonDomain.isEmpty())
        {
            ZD_LOG(ZD_LOG_DEBUG, same);
            showDomains = false;
            commonDomain = domain;
            existing->sameDomain = true;
            added->sameDomain = true;
        }
        return;
    }
    if (domain == commonDomain)
    {
        ZD_LOG(ZD_LOG_DEBUG, same);
        existing->sameDomain = true;
        added->sameDomain = true;
        return;
    }
    ZD_LOG(ZD_LOG_DEBUG,
           QStringLiteral("Duplicate display name with Diff email domain name. show domain names as they are diff."));
    showDomains = true;
    for (ZDContact* entry : std::as_const(contacts))
    {
        ZD_LOG(ZD_LOG_DEBUG,
               QStringLiteral("enhancement is being reset for contact with display name %1.").arg(entry->displayName));
        entry->sameDomain = false;
    }
    // The new contact is not listed yet: it must not keep a flag of its own either.
    added->sameDomain = false;
}

void ZDContactsModel::Update(ZDContact contact)
{
    const auto found = index.find(Key(contact.entityID));
    if (found == index.end())
    {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("Model: NULL contact passed"));
        return;
    }
    ZDContact* stored = found->second;
    contact.duplicateName = stored->duplicateName;
    contact.sameDomain = stored->sameDomain;
    const int storedKind = stored->kind;
    const bool renamed = stored->displayName != contact.displayName;
    quint64 addedAt = 0;
    // The old entry is taken out while the stored name is still the old one, and RememberName runs
    // after the assignment because it reads the new one. The number carried between them keeps the
    // contact's place.
    if (renamed)
        ForgetName(stored, stored->displayName, &addedAt);
    *stored = contact;
    if (renamed)
        RememberName(stored, addedAt);
    if (storedKind == ZDContact::KindPopoverCopy)
        stored->kind = ZDContact::KindPopoverCopy;
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Successfully updated: %1").arg(stored->displayName));
}

void ZDContactsModel::RemoveContact(const QString& entityID)
{
    int at = -1;
    for (int i = 0; i < contacts.size(); ++i)
    {
        if (contacts.at(i)->entityID == entityID)
        {
            at = i;
            break;
        }
    }
    if (at < 0)
        return;
    ZDContact* entry = contacts.at(at);
    if (entry->duplicateName)
    {
        ZD_LOG(ZD_LOG_DEBUG,
               QStringLiteral("contact being removed has a duplicate display name %1.").arg(entry->displayName));
        const int count = duplicateCounts[entry->displayName];
        // The first listed entry of the name, which may be the one that goes.
        const auto same = byName.constFind(entry->displayName);
        if ((count == 1 || count == 2) && same != byName.cend() && !same->isEmpty())
        {
            ZDContact* other = same->constFirst().second;
            ZD_LOG(ZD_LOG_DEBUG,
                   QStringLiteral("show email addr for contact with display name %1.").arg(other->displayName));
            other->duplicateName = false;
        }
    }
    // The name entry goes while the object still exists, because its displayName is needed for the
    // lookup.
    ForgetName(entry, entry->displayName);
    contacts.removeAt(at);
    delete entry;
    // A later copy of the same ID stays listed without an index entry.
    index.erase(Key(entityID));
}

bool ZDContactsModel::Contains(const QString& entityID) const
{
    return index.count(Key(entityID)) != 0;
}

ZDContact* ZDContactsModel::GetContact(int at) const
{
    return at >= 0 && at < contacts.size() ? contacts.at(at) : nullptr;
}

void ZDContactsModel::Clear()
{
    // Index and byName hold these same pointers without owning them, so both are emptied along
    // with the list.
    qDeleteAll(contacts);
    contacts.clear();
    index.clear();
    byName.clear();
}
