/*
 * Runs module tables forwards to start and backwards to stop, with a user counter so that only the
 * first start and the last stop run the table.
 */
#include "Os/KemInit.h"

bool KemInitTableInitialize(const KemInitTableEntry* table, size_t count)
{
    for (size_t i = 0; i < count; ++i)
    {
        if (table[i].initialize && !table[i].initialize())
        {
            // i still names the failed entry and the decrement skips it: a failure at 2 stops 1,
            // then 0.
            while (i-- > 0)
                if (table[i].uninitialize)
                    table[i].uninitialize();
            return false;
        }
    }
    return true;
}

void KemInitTableUninitialize(const KemInitTableEntry* table, size_t count)
{
    while (count-- > 0)
        if (table[count].uninitialize)
            table[count].uninitialize();
}

bool KemInitTableInitializeCounted(const KemInitTableEntry* table, size_t count, int* counter)
{
    if (*counter <= 0)
    {
        if (!KemInitTableInitialize(table, count))
            return false;
        // A counter left negative by an earlier fault restarts from the first user.
        *counter = 0;
    }
    ++*counter;
    return true;
}

void KemInitTableUninitializeCounted(const KemInitTableEntry* table, size_t count, int* counter)
{
    if (*counter <= 0)
        return;
    // Going from 2 to 1 only lowers the count; going from 1 to 0 stops the table.
    if ((*counter)-- == 1)
        KemInitTableUninitialize(table, count);
}
