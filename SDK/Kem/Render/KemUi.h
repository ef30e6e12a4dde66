// KemUi: counted start-up of the user-interface modules (operating-system layer, video
// common module, the "KemUi" category, the renderer, the video windows, the label font and
// the screen manager's category), run from the thread that starts or stops the system.
#pragma once

#include <cstddef>

#include "Os/KemInit.h"

// Runs the table on the first use and counts uses; false (nothing left started, count
// unchanged) when one of its modules fails to start.
bool KemUiInitialize();
// Undoes the table in reverse on the last use; an unbalanced call does nothing.
void KemUiUninitialize();

// The table itself (eight pairs), for tests that check its order.
const KemInitTableEntry* KemUiGetInitTable(size_t* count);

// "KemUi"; registered by the start-up (-1 only when the category table is full).
int KemUiGetLogCategory();
