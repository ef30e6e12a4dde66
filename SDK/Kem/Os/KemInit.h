// KemInit: counted module start-up over constant tables of {initialise, uninitialise}
// pairs. A module's table lists the modules it depends on first and its own set-up last,
// so starting a module starts everything below it once, in a fixed order, and stopping
// it undoes that in reverse. Tables are run from the thread that starts or stops the
// system; nothing here is locked and counters are plain integers.
#pragma once

#include <cstddef>

typedef bool (*KemInitFunc)();
typedef void (*KemUninitFunc)();

struct KemInitTableEntry
{
    KemInitFunc initialize;     // null counts as success
    KemUninitFunc uninitialize; // null is skipped
};

// Runs the initialisers in table order. When entry i fails, runs the uninitialisers of
// entries i-1 down to 0 (not the failing entry's own) and returns false.
bool KemInitTableInitialize(const KemInitTableEntry* table, size_t count);

// Runs the uninitialisers from the last entry to the first.
void KemInitTableUninitialize(const KemInitTableEntry* table, size_t count);

// Counted form: the table runs only when *counter is 0 or less; on failure the counter is
// left unchanged and false is returned, otherwise the counter goes up by 1.
bool KemInitTableInitializeCounted(const KemInitTableEntry* table, size_t count, int* counter);

// Counted form: takes 1 from the counter and runs the uninitialisers when it was 1.
// A counter already at 0 or below is left alone (an unbalanced call does nothing).
void KemInitTableUninitializeCounted(const KemInitTableEntry* table, size_t count, int* counter);
