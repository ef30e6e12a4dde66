// KemPresence: the presence of one entity as the application hands it to the signalling
// layers and receives it from them: a flat record of tuples (an id, open or closed, a
// contact with its priority, notes, a timestamp) and notes on the whole entity. The
// publication turns it into the presence package document (KemPresenceToDocument); a
// received package document becomes one again (KemPresenceFromDocument).
//
// Every record owns its strings and vectors; copies are deep and take the allocator of
// their source. Functions that can run out of memory return null or false and leave the
// record as it was, unless stated otherwise.
#pragma once

#include <cstdint>

#include "Os/KemString.h"
#include "Os/KemTime.h"
#include "Os/KemVector.h"
#include "ProtocolStack/KemUri.h"
#include "Signaling/KemPresencePackage.h"

// A contact address and its priority.
struct KemPresenceContact
{
    KemString uri;
    uint32_t priority;
};

// A note text and whether it is English (1 when its language is "en", else 0).
struct KemPresenceNote
{
    KemString text;
    uint32_t english;
};

// ---- KemPresenceContact -----------------------------------------------------------------

// From a URI text (null reads as empty) and a priority; null when the copy fails.
KemPresenceContact* KemPresenceContactConstruct(KemPresenceContact* c, const char* uri, uint32_t priority,
                                                KemAllocator* allocator);
// Deep copy on the source's allocator; null when the copy fails.
KemPresenceContact* KemPresenceContactConstructCopy(KemPresenceContact* c, const KemPresenceContact* source);
// Copies source over c; null when the copy fails (c unchanged).
KemPresenceContact* KemPresenceContactAssign(KemPresenceContact* c, const KemPresenceContact* source);
// URI texts and priorities equal.
bool KemPresenceContactEqual(const KemPresenceContact* a, const KemPresenceContact* b);
void KemPresenceContactDestruct(KemPresenceContact* c);
// The URI (text form: never null for a record), the priority; SetUri is null when the copy fails.
const KemString* KemPresenceContactGetUri(const KemPresenceContact* c);
const char* KemPresenceContactGetUriCStr(const KemPresenceContact* c);
const KemString* KemPresenceContactSetUri(KemPresenceContact* c, const char* uri);
uint32_t KemPresenceContactGetPriority(const KemPresenceContact* c);
void KemPresenceContactSetPriority(KemPresenceContact* c, uint32_t priority);

typedef KemElementOps<KemPresenceContact, &KemPresenceContactConstructCopy, &KemPresenceContactDestruct,
                      &KemPresenceContactAssign, &KemPresenceContactEqual, nullptr>
    KemPresenceContactOps;
KEM_VECTOR_DECLARE(KemPresenceContact, KemPresenceContact, KemPresenceContactOps);

// ---- KemPresenceNote --------------------------------------------------------------------

// From a text (null reads as empty) and an English flag; null when the copy fails.
KemPresenceNote* KemPresenceNoteConstruct(KemPresenceNote* n, const char* text, uint32_t english,
                                          KemAllocator* allocator);
KemPresenceNote* KemPresenceNoteConstructCopy(KemPresenceNote* n, const KemPresenceNote* source);
KemPresenceNote* KemPresenceNoteAssign(KemPresenceNote* n, const KemPresenceNote* source);
// Texts and English flags equal.
bool KemPresenceNoteEqual(const KemPresenceNote* a, const KemPresenceNote* b);
void KemPresenceNoteDestruct(KemPresenceNote* n);
const KemString* KemPresenceNoteGetText(const KemPresenceNote* n);
const char* KemPresenceNoteGetTextCStr(const KemPresenceNote* n);
const KemString* KemPresenceNoteSetText(KemPresenceNote* n, const char* text);
uint32_t KemPresenceNoteGetEnglish(const KemPresenceNote* n);
void KemPresenceNoteSetEnglish(KemPresenceNote* n, uint32_t english);

typedef KemElementOps<KemPresenceNote, &KemPresenceNoteConstructCopy, &KemPresenceNoteDestruct,
                      &KemPresenceNoteAssign, &KemPresenceNoteEqual, nullptr>
    KemPresenceNoteOps;
KEM_VECTOR_DECLARE(KemPresenceNote, KemPresenceNote, KemPresenceNoteOps);

// ---- KemPresenceTuple -------------------------------------------------------------------

// One presence source.
struct KemPresenceTuple
{
    uint32_t open; // nonzero: status "open", else "closed"
    KemPresenceContact contact;
    KemVector_KemPresenceNote notes;
    KemString timestamp; // empty when absent
    KemString id;
};

// Closed, empty contact (priority 0), no notes, empty timestamp and id; never fails.
KemPresenceTuple* KemPresenceTupleConstructDefault(KemPresenceTuple* t, KemAllocator* allocator);
// From an id, the open flag and a contact (texts may be null: empty); no notes, empty
// timestamp. Null when a copy fails.
KemPresenceTuple* KemPresenceTupleConstruct(KemPresenceTuple* t, const char* id, bool open, const char* contact,
                                            uint32_t priority, KemAllocator* allocator);
KemPresenceTuple* KemPresenceTupleConstructCopy(KemPresenceTuple* t, const KemPresenceTuple* source);
KemPresenceTuple* KemPresenceTupleAssign(KemPresenceTuple* t, const KemPresenceTuple* source);
// Every field equal (notes element by element).
bool KemPresenceTupleEqual(const KemPresenceTuple* a, const KemPresenceTuple* b);
void KemPresenceTupleDestruct(KemPresenceTuple* t);
bool KemPresenceTupleGetOpen(const KemPresenceTuple* t);
void KemPresenceTupleSetOpen(KemPresenceTuple* t, bool open);
const KemPresenceContact* KemPresenceTupleGetContact(const KemPresenceTuple* t);
KemPresenceContact* KemPresenceTupleGetContactMutable(KemPresenceTuple* t);
const KemVector_KemPresenceNote* KemPresenceTupleGetNotes(const KemPresenceTuple* t);
KemVector_KemPresenceNote* KemPresenceTupleGetNotesMutable(KemPresenceTuple* t);
const KemString* KemPresenceTupleGetTimestamp(const KemPresenceTuple* t);
const KemString* KemPresenceTupleSetTimestamp(KemPresenceTuple* t, const char* timestamp);
const KemString* KemPresenceTupleGetId(const KemPresenceTuple* t);
const char* KemPresenceTupleGetIdCStr(const KemPresenceTuple* t);
const KemString* KemPresenceTupleSetId(KemPresenceTuple* t, const char* id);

typedef KemElementOps<KemPresenceTuple, &KemPresenceTupleConstructCopy, &KemPresenceTupleDestruct,
                      &KemPresenceTupleAssign, &KemPresenceTupleEqual, nullptr>
    KemPresenceTupleOps;
KEM_VECTOR_DECLARE(KemPresenceTuple, KemPresenceTuple, KemPresenceTupleOps);

// ---- KemPresence ------------------------------------------------------------------------

struct KemPresence
{
    KemVector_KemPresenceTuple tuples;
    KemVector_KemPresenceNote notes;
    KemString entity; // the presentity URI text
    KemAllocator* allocator;
};

// No tuples, no notes, empty entity; never fails.
KemPresence* KemPresenceConstruct(KemPresence* p, KemAllocator* allocator);
// Empty, with the entity the text form of uri; null when uri is null or the text cannot be
// stored.
KemPresence* KemPresenceConstructFromUri(KemPresence* p, const KemUri* uri, KemAllocator* allocator);
KemPresence* KemPresenceConstructCopy(KemPresence* p, const KemPresence* source);
KemPresence* KemPresenceAssign(KemPresence* p, const KemPresence* source);
// Entities, tuples and notes equal.
bool KemPresenceEqual(const KemPresence* a, const KemPresence* b);
void KemPresenceDestruct(KemPresence* p);

const KemString* KemPresenceGetEntity(const KemPresence* p);
const char* KemPresenceGetEntityCStr(const KemPresence* p);
const KemString* KemPresenceSetEntity(KemPresence* p, const char* entity);
const KemVector_KemPresenceTuple* KemPresenceGetTuples(const KemPresence* p);
const KemVector_KemPresenceNote* KemPresenceGetNotes(const KemPresence* p);

// Appends a note on the whole entity; false when it cannot be stored.
bool KemPresenceAppendNote(KemPresence* p, const KemString* text, uint32_t english);
bool KemPresenceAppendNoteCStr(KemPresence* p, const char* text, uint32_t english);
// Appends count notes with one English flag; all or none (false: none appended).
bool KemPresenceAppendNotes(KemPresence* p, const char* const* texts, uint32_t count, uint32_t english);
// Appends a tuple (id, open, contact text and priority, count note texts with one English
// flag, empty timestamp); false, with nothing appended, when it cannot be stored.
bool KemPresenceAppendTuple(KemPresence* p, const char* id, bool open, const char* contact, uint32_t priority,
                            const char* const* notes, uint32_t count, uint32_t english);

// ---- Conversions ------------------------------------------------------------------------

// Constructs document on allocator from the record: entity; notes ("en" language where
// English) when there are any; per tuple status basic open/closed, id, contact with its
// priority, notes when there are any, and the local time of the call as timestamp
// ("YYYY-MM-DD hh:mm:ss.mmm", the same for every tuple). Null, nothing left allocated,
// when presence or document is null or memory runs out.
KemPresencePackagePresence* KemPresenceToDocument(const KemPresence* presence, KemPresencePackagePresence* document,
                                                  KemAllocator* allocator);
// The same with the timestamp taken from wallClock (nanoseconds since 1970 UTC). A time
// with no local calendar form leaves the tuples without timestamp.
KemPresencePackagePresence* KemPresenceToDocumentAt(const KemPresence* presence, KemTime wallClock,
                                                    KemPresencePackagePresence* document, KemAllocator* allocator);
// Constructs presence on allocator from a received document: entity; notes (English
// exactly when the language is "en"); per tuple open when the status basic is "open",
// contact text and priority (empty and 0 without contact; priority 0 when the contact has
// none), notes, id, timestamp text or empty. Null, nothing left allocated, when document or
// presence is null or memory runs out.
KemPresence* KemPresenceFromDocument(const KemPresencePackagePresence* document, KemPresence* presence,
                                     KemAllocator* allocator);
