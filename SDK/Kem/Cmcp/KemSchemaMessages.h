// KemSchemaMessages: the counted start-up that the modules built on schema-bound messages
// (signalling, conference data, devices) list among their dependencies. It has no work of its
// own: it starts, in order, the media-description module, the operating-system layer, the XML
// parser's log category and the schema parser module, and stops them in reverse.
#pragma once

#include <cstddef>

#include "Os/KemInit.h"

#define KEM_SCHEMA_MESSAGES_DEPENDENCIES 4u

// First use: runs the dependencies' start-ups in order, undoing those already run (in
// reverse) and returning false when one fails; later uses only count.
bool KemSchemaMessagesInitialize();
// Last use: stops the dependencies in reverse order; an unbalanced call does nothing.
void KemSchemaMessagesUninitialize();

// The start-up table in its order (KEM_SCHEMA_MESSAGES_DEPENDENCIES entries) and the use
// count; tests watch or replace entries through it.
KemInitTableEntry* KemSchemaMessagesTable();
int KemSchemaMessagesUses();
