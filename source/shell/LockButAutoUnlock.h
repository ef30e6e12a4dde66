// A guard whose owner takes the read or the write lock itself after building it on the lock; the
// guard's destructor unlocks whatever it holds. A null lock is allowed and does nothing.
#pragma once

#include <QReadWriteLock>

class LockButAutoUnlock
{
public:
    explicit LockButAutoUnlock(QReadWriteLock* lockToRelease) : lock(lockToRelease) {}
    virtual ~LockButAutoUnlock()
    {
        if (lock)
            lock->unlock();
    }
    LockButAutoUnlock(const LockButAutoUnlock&) = delete;
    LockButAutoUnlock& operator=(const LockButAutoUnlock&) = delete;

private:
    QReadWriteLock* lock;
};
