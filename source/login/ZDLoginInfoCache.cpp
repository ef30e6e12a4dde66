/*
 * Copies the remembered sign-ins of one portal-history answer into a list under the write lock,
 * and answers lookups by index, by content and by count under the read lock.
 */
#include "source/login/ZDLoginInfoCache.h"

#include "source/messages/ZDRequestResponseSignIn.h"

ZDLoginInfoCache::ZDLoginInfoCache(const ZDRequestResponsePortalHistory* history, QObject* parent) : QObject(parent)
{
    if (history)
        Load(history);
}

void ZDLoginInfoCache::Load(const ZDRequestResponsePortalHistory* history)
{
    QWriteLocker guard(&lock);
    entries.clear();
    if (!history)
        return;
    for (const auto& remembered : history->entries) {
        // Null items are left out, so an index here can be lower than the place in the history: of
        // A, null, B the last gets index 1.
        if (!remembered)
            continue;
        auto entry = std::make_shared<ZDLoginInfoEntry>();
        entry->userName = remembered->userName;
        entry->portal = remembered->portal;
        entries.append(entry);
    }
}

const ZDLoginInfoEntry* ZDLoginInfoCache::EntryAt(int index) const
{
    QReadLocker guard(&lock);
    if (index < 0 || index >= entries.size())
        return nullptr;
    // The guard ends with this return; it covers the lookup, not the caller's use of the entry.
    return entries[index].get();
}

int ZDLoginInfoCache::FindEntry(const QString& portal, const QString& userName, const QString& password) const
{
    QReadLocker guard(&lock);
    for (int i = 0; i < entries.size(); ++i) {
        const ZDLoginInfoEntry& entry = *entries[i];
        if (entry.userName.toLower() == userName.toLower() && entry.password.toLower() == password.toLower() &&
            entry.portal.toLower() == portal.toLower())
            return i;
    }
    return -1;
}

int ZDLoginInfoCache::Count() const
{
    QReadLocker guard(&lock);
    return entries.size();
}
