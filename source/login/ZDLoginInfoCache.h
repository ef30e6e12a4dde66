// ZDLoginInfoCache: the portals the client library remembers (its portal history), as the login
// window offers them: one entry per remembered sign-in with the user name last used there. Built
// from one portal-history answer and not changed afterwards. The list is guarded by a read-write
// lock; a reader that keeps using an entry holds the read lock meanwhile (Lock()).
#pragma once

#include <QDateTime>
#include <QObject>
#include <QReadWriteLock>
#include <QString>
#include <QVector>

#include <memory>

class ZDRequestResponsePortalHistory;

struct ZDLoginInfoEntry
{
    QString userName;
    QString password;  // empty in every entry built from the portal history
    QString portal;
    QDateTime time;    // null in every entry built from the portal history
};

class ZDLoginInfoCache : public QObject
{
    Q_OBJECT

public:
    // history may be null (an empty cache); it is not kept.
    explicit ZDLoginInfoCache(const ZDRequestResponsePortalHistory* history, QObject* parent = nullptr);
    // Replaces the entries by those of history, in its order.
    void Load(const ZDRequestResponsePortalHistory* history);
    // Null for an index outside the list; valid until the next Load or the cache's end.
    const ZDLoginInfoEntry* EntryAt(int index) const;
    // The first entry whose user name, password and portal equal the given ones ignoring case,
    // else -1.
    int FindEntry(const QString& portal, const QString& userName, const QString& password) const;
    int Count() const;
    // The read lock, for a caller that uses an entry after EntryAt.
    QReadWriteLock& Lock() const { return lock; }

private:
    mutable QReadWriteLock lock{QReadWriteLock::Recursive};
    QVector<std::shared_ptr<ZDLoginInfoEntry>> entries;
};
