#include "Os/KemCondition.h"

#include "Os/KemLog.h"
#include "Os/KemMutex.h"

namespace
{
void LogOperation(const char* function, int line, KemCondition* c)
{
    int category = KemMutexGetLogCategory();
    if (KemLogIsEnabled(KemLogLevelDebug, category))
        KemLog(KemLogLevelDebug, category, "KemConditionInline", line, function, "x=%p, waiterCount=%d", (void*)c,
               c->waiterCount);
}

void NotifyAll(KemCondition* c)
{
    KemSemaphoreMutex* m = c->mutex;
    ++m->urgentCount;
    while (c->waiterCount > 0)
    {
        KemSemaphorePost(&c->semaphore);
        KemSemaphoreWait(&m->urgent);
    }
    --m->urgentCount;
}
} // namespace

KemCondition* KemConditionConstruct(KemCondition* condition, KemSemaphoreMutex* mutex)
{
    condition->mutex = mutex;
    condition->waiterCount = 0;
    if (!KemSemaphoreConstruct(&condition->semaphore, 0))
        return nullptr;
    return condition;
}

void KemConditionWait(KemCondition* condition)
{
    LogOperation("KemConditionWait", 138, condition);
    ++condition->waiterCount;
    KemSemaphoreMutexUnlock(condition->mutex);
    KemSemaphoreWait(&condition->semaphore);
    // The notifier handed the monitor over and is asleep on the urgent semaphore.
    --condition->waiterCount;
}

void KemConditionNotify(KemCondition* condition)
{
    LogOperation("KemConditionNotify", 148, condition);
    KemSemaphoreMutex* m = condition->mutex;
    ++m->urgentCount;
    if (condition->waiterCount > 0)
    {
        KemSemaphorePost(&condition->semaphore);
        KemSemaphoreWait(&m->urgent);
    }
    --m->urgentCount;
}

void KemConditionNotifyAll(KemCondition* condition)
{
    LogOperation("KemConditionNotifyAll", 168, condition);
    NotifyAll(condition);
}

void KemConditionNotifyAllQuiet(KemCondition* condition)
{
    NotifyAll(condition);
}
