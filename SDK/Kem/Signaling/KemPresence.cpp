/*
 * Holds a presence record, made of an entity, notes and tuples that each have a contact and notes
 * of their own, and converts it to and from the presence package's document types. Records are
 * plain structures with explicit construct, copy, assign and destruct functions; each string and
 * vector owns its memory through an allocator. Operations that can fail report it by null or
 * false, and a constructor that fails leaves nothing to destruct. Larger values are built aside
 * first and then moved or copied into place. Conversion out stamps the tuples with one time, while
 * conversion in keeps the stamps found in the document.
 */
#include "Signaling/KemPresence.h"

#include "Os/KemLog.h"

KEM_VECTOR_IMPLEMENT_IN(KemPresenceContact, KemPresenceContact, "KemPresence");
KEM_VECTOR_IMPLEMENT_IN(KemPresenceNote, KemPresenceNote, "KemPresence");
KEM_VECTOR_IMPLEMENT_IN(KemPresenceTuple, KemPresenceTuple, "KemPresence");

namespace
{

// Lets the constructors and setters take a null text and store it as an empty string.
const char* OrEmpty(const char* text)
{
    return text ? text : "";
}

// Replaces s by a copy of text; false leaves s as it was.
bool AssignText(KemString* s, const char* text)
{
    // The copy is complete before the old string is released, so text may point into s itself, as
    // when a caller passes back what a getter returned.
    KemString copy;
    if (!KemStringConstructCStr(&copy, OrEmpty(text), s->allocator))
        return false;
    // The structure copy below hands the buffer over to s. The local copy must not be destructed
    // as well, or the buffer would be freed twice.
    KemStringDestruct(s);
    *s = copy;
    return true;
}

} // namespace

// ---- KemPresenceContact -----------------------------------------------------------------

KemPresenceContact* KemPresenceContactConstruct(KemPresenceContact* c, const char* uri, uint32_t priority,
                                                KemAllocator* allocator)
{
    // When this fails nothing has been built yet, so the caller must not destruct c.
    if (!KemStringConstructCStr(&c->uri, OrEmpty(uri), allocator))
        return nullptr;
    c->priority = priority;
    return c;
}

KemPresenceContact* KemPresenceContactConstructCopy(KemPresenceContact* c, const KemPresenceContact* source)
{
    if (!KemStringConstructCopy(&c->uri, &source->uri))
        return nullptr;
    c->priority = source->priority;
    return c;
}

KemPresenceContact* KemPresenceContactAssign(KemPresenceContact* c, const KemPresenceContact* source)
{
    if (c != source)
    {
        // The string goes first because only it can fail; on failure the old priority is kept.
        if (!KemStringAssign(&c->uri, &source->uri))
            return nullptr;
        c->priority = source->priority;
    }
    return c;
}

bool KemPresenceContactEqual(const KemPresenceContact* a, const KemPresenceContact* b)
{
    return a->priority == b->priority && KemStringEqual(&a->uri, &b->uri);
}

void KemPresenceContactDestruct(KemPresenceContact* c)
{
    KemStringDestruct(&c->uri);
    c->priority = 0;
}

const KemString* KemPresenceContactGetUri(const KemPresenceContact* c)
{
    // The getters accept a null contact. The setters dereference it, so they need a constructed
    // one.
    return c ? &c->uri : nullptr;
}

const char* KemPresenceContactGetUriCStr(const KemPresenceContact* c)
{
    return c ? KemStringGetCStr(&c->uri) : nullptr;
}

const KemString* KemPresenceContactSetUri(KemPresenceContact* c, const char* uri)
{
    // On failure the old uri stays in place and null is returned; a null uri stores an empty
    // string.
    return AssignText(&c->uri, uri) ? &c->uri : nullptr;
}

uint32_t KemPresenceContactGetPriority(const KemPresenceContact* c)
{
    // A null contact reads as 0, which a caller cannot tell from a stored priority of 0.
    return c ? c->priority : 0;
}

void KemPresenceContactSetPriority(KemPresenceContact* c, uint32_t priority)
{
    c->priority = priority;
}

// ---- KemPresenceNote --------------------------------------------------------------------

KemPresenceNote* KemPresenceNoteConstruct(KemPresenceNote* n, const char* text, uint32_t english,
                                          KemAllocator* allocator)
{
    if (!KemStringConstructCStr(&n->text, OrEmpty(text), allocator))
        return nullptr;
    // The number is stored as given. Conversion to a document marks just the value 1 as English
    // and writes others without a language.
    n->english = english;
    return n;
}

KemPresenceNote* KemPresenceNoteConstructCopy(KemPresenceNote* n, const KemPresenceNote* source)
{
    if (!KemStringConstructCopy(&n->text, &source->text))
        return nullptr;
    n->english = source->english;
    return n;
}

KemPresenceNote* KemPresenceNoteAssign(KemPresenceNote* n, const KemPresenceNote* source)
{
    // Without this test, assigning a note to itself would use one string as both source and
    // target.
    if (n != source)
    {
        if (!KemStringAssign(&n->text, &source->text))
            return nullptr;
        n->english = source->english;
    }
    return n;
}

bool KemPresenceNoteEqual(const KemPresenceNote* a, const KemPresenceNote* b)
{
    // The raw numbers are compared, so notes with english 0 and 2 differ although both convert to
    // a note without a language.
    return a->english == b->english && KemStringEqual(&a->text, &b->text);
}

void KemPresenceNoteDestruct(KemPresenceNote* n)
{
    KemStringDestruct(&n->text);
    n->english = 0;
}

const KemString* KemPresenceNoteGetText(const KemPresenceNote* n)
{
    return n ? &n->text : nullptr;
}

const char* KemPresenceNoteGetTextCStr(const KemPresenceNote* n)
{
    return n ? KemStringGetCStr(&n->text) : nullptr;
}

const KemString* KemPresenceNoteSetText(KemPresenceNote* n, const char* text)
{
    // The returned pointer is to the note's own string, not to a copy, and must not outlive the
    // note.
    return AssignText(&n->text, text) ? &n->text : nullptr;
}

uint32_t KemPresenceNoteGetEnglish(const KemPresenceNote* n)
{
    return n ? n->english : 0;
}

void KemPresenceNoteSetEnglish(KemPresenceNote* n, uint32_t english)
{
    n->english = english;
}

// ---- KemPresenceTuple -------------------------------------------------------------------

KemPresenceTuple* KemPresenceTupleConstructDefault(KemPresenceTuple* t, KemAllocator* allocator)
{
    t->open = 0;
    KemStringConstructDefault(&t->contact.uri, allocator);
    t->contact.priority = 0;
    KemVector_KemPresenceNoteConstructDefault(&t->notes, allocator);
    KemStringConstructDefault(&t->timestamp, allocator);
    KemStringConstructDefault(&t->id, allocator);
    return t;
}

KemPresenceTuple* KemPresenceTupleConstruct(KemPresenceTuple* t, const char* id, bool open, const char* contact,
                                            uint32_t priority, KemAllocator* allocator)
{
    KemPresenceTupleConstructDefault(t, allocator);
    t->open = open ? 1 : 0;
    t->contact.priority = priority;
    // Whichever assignment fails, the members are already constructed, so one destruct call cleans
    // up the whole tuple. Notes and timestamp stay empty in the tuple this returns.
    if (!KemStringAssignCStr(&t->id, OrEmpty(id)) || !KemStringAssignCStr(&t->contact.uri, OrEmpty(contact)))
    {
        KemPresenceTupleDestruct(t);
        return nullptr;
    }
    return t;
}

KemPresenceTuple* KemPresenceTupleConstructCopy(KemPresenceTuple* t, const KemPresenceTuple* source)
{
    // A tuple has no allocator field; its strings and notes are built on the same one, so the id's
    // stands for all.
    KemAllocator* allocator = source->id.allocator;
    KemPresenceTupleConstructDefault(t, allocator);
    t->open = source->open;
    if (!KemPresenceContactAssign(&t->contact, &source->contact) ||
        !KemVector_KemPresenceNoteAssign(&t->notes, &source->notes) ||
        !KemStringAssign(&t->timestamp, &source->timestamp) || !KemStringAssign(&t->id, &source->id))
    {
        KemPresenceTupleDestruct(t);
        return nullptr;
    }
    return t;
}

KemPresenceTuple* KemPresenceTupleAssign(KemPresenceTuple* t, const KemPresenceTuple* source)
{
    if (t == source)
        return t;
    // Copy first, then replace, so that a failure leaves t as it was; the copy is made on
    // t's allocator so that t keeps it.
    KemPresenceTuple copy;
    KemPresenceTupleConstructDefault(&copy, t->id.allocator);
    copy.open = source->open;
    if (!KemPresenceContactAssign(&copy.contact, &source->contact) ||
        !KemVector_KemPresenceNoteAssign(&copy.notes, &source->notes) ||
        !KemStringAssign(&copy.timestamp, &source->timestamp) || !KemStringAssign(&copy.id, &source->id))
    {
        KemPresenceTupleDestruct(&copy);
        return nullptr;
    }
    // Nothing can fail from here on. The old members are released and those of copy taken over by
    // a plain structure copy, so copy itself is not destructed.
    KemPresenceTupleDestruct(t);
    *t = copy;
    return t;
}

bool KemPresenceTupleEqual(const KemPresenceTuple* a, const KemPresenceTuple* b)
{
    // The open flags are compared as truth values, so different non-zero numbers are equal. The
    // timestamp takes part, so tuples that differ just in their stamp are unequal.
    return (a->open != 0) == (b->open != 0) && KemPresenceContactEqual(&a->contact, &b->contact) &&
           KemVector_KemPresenceNoteEqual(&a->notes, &b->notes) && KemStringEqual(&a->timestamp, &b->timestamp) &&
           KemStringEqual(&a->id, &b->id);
}

void KemPresenceTupleDestruct(KemPresenceTuple* t)
{
    KemStringDestruct(&t->id);
    KemStringDestruct(&t->timestamp);
    KemVector_KemPresenceNoteDestruct(&t->notes);
    KemPresenceContactDestruct(&t->contact);
    t->open = 0;
}

bool KemPresenceTupleGetOpen(const KemPresenceTuple* t)
{
    // A null tuple counts as closed.
    return t && t->open != 0;
}

void KemPresenceTupleSetOpen(KemPresenceTuple* t, bool open)
{
    t->open = open ? 1 : 0;
}

const KemPresenceContact* KemPresenceTupleGetContact(const KemPresenceTuple* t)
{
    return t ? &t->contact : nullptr;
}

KemPresenceContact* KemPresenceTupleGetContactMutable(KemPresenceTuple* t)
{
    // This is the tuple's own member, so edits through the pointer change the tuple directly, and
    // the pointer is good only while the tuple lives.
    return t ? &t->contact : nullptr;
}

const KemVector_KemPresenceNote* KemPresenceTupleGetNotes(const KemPresenceTuple* t)
{
    return t ? &t->notes : nullptr;
}

KemVector_KemPresenceNote* KemPresenceTupleGetNotesMutable(KemPresenceTuple* t)
{
    return t ? &t->notes : nullptr;
}

const KemString* KemPresenceTupleGetTimestamp(const KemPresenceTuple* t)
{
    return t ? &t->timestamp : nullptr;
}

const KemString* KemPresenceTupleSetTimestamp(KemPresenceTuple* t, const char* timestamp)
{
    // The text is stored unchecked. Conversion to a document does not read it, since the tuples
    // written there get the time of the conversion.
    return AssignText(&t->timestamp, timestamp) ? &t->timestamp : nullptr;
}

const KemString* KemPresenceTupleGetId(const KemPresenceTuple* t)
{
    return t ? &t->id : nullptr;
}

const char* KemPresenceTupleGetIdCStr(const KemPresenceTuple* t)
{
    return t ? KemStringGetCStr(&t->id) : nullptr;
}

const KemString* KemPresenceTupleSetId(KemPresenceTuple* t, const char* id)
{
    return AssignText(&t->id, id) ? &t->id : nullptr;
}

// ---- KemPresence ------------------------------------------------------------------------

KemPresence* KemPresenceConstruct(KemPresence* p, KemAllocator* allocator)
{
    KemVector_KemPresenceTupleConstructDefault(&p->tuples, allocator);
    KemVector_KemPresenceNoteConstructDefault(&p->notes, allocator);
    KemStringConstructDefault(&p->entity, allocator);
    // Kept in the record because copying, assigning and appending tuples later build their parts
    // on it.
    p->allocator = allocator;
    return p;
}

KemPresence* KemPresenceConstructFromUri(KemPresence* p, const KemUri* uri, KemAllocator* allocator)
{
    KemPresenceConstruct(p, allocator);
    // A null uri is refused in the same way as a failed append, and whatever part of the entity
    // was written is released with the record.
    if (!uri || !KemUriAppendToString(uri, &p->entity))
    {
        KemPresenceDestruct(p);
        return nullptr;
    }
    return p;
}

KemPresence* KemPresenceConstructCopy(KemPresence* p, const KemPresence* source)
{
    // The copy shares the source's allocator, so that allocator has to outlive both records.
    KemPresenceConstruct(p, source->allocator);
    if (!KemVector_KemPresenceTupleAssign(&p->tuples, &source->tuples) ||
        !KemVector_KemPresenceNoteAssign(&p->notes, &source->notes) || !KemStringAssign(&p->entity, &source->entity))
    {
        KemPresenceDestruct(p);
        return nullptr;
    }
    return p;
}

KemPresence* KemPresenceAssign(KemPresence* p, const KemPresence* source)
{
    if (p == source)
        return p;
    KemPresence copy;
    // Built on p's allocator, not the source's, so that p stays with its own after the assignment.
    // If a member cannot be copied, only the local record is released and p is unchanged.
    KemPresenceConstruct(&copy, p->allocator);
    if (!KemVector_KemPresenceTupleAssign(&copy.tuples, &source->tuples) ||
        !KemVector_KemPresenceNoteAssign(&copy.notes, &source->notes) ||
        !KemStringAssign(&copy.entity, &source->entity))
    {
        KemPresenceDestruct(&copy);
        return nullptr;
    }
    // The copy's members pass to p by structure copy, so copy is not destructed after this.
    KemPresenceDestruct(p);
    *p = copy;
    return p;
}

bool KemPresenceEqual(const KemPresence* a, const KemPresence* b)
{
    // The allocators are left out, so records on different allocators can be equal.
    return KemStringEqual(&a->entity, &b->entity) && KemVector_KemPresenceTupleEqual(&a->tuples, &b->tuples) &&
           KemVector_KemPresenceNoteEqual(&a->notes, &b->notes);
}

void KemPresenceDestruct(KemPresence* p)
{
    // The allocator field is left as it is, but p has to be constructed again before it is used.
    KemStringDestruct(&p->entity);
    KemVector_KemPresenceNoteDestruct(&p->notes);
    KemVector_KemPresenceTupleDestruct(&p->tuples);
}

const KemString* KemPresenceGetEntity(const KemPresence* p)
{
    return p ? &p->entity : nullptr;
}

const char* KemPresenceGetEntityCStr(const KemPresence* p)
{
    return p ? KemStringGetCStr(&p->entity) : nullptr;
}

const KemString* KemPresenceSetEntity(KemPresence* p, const char* entity)
{
    return AssignText(&p->entity, entity) ? &p->entity : nullptr;
}

const KemVector_KemPresenceTuple* KemPresenceGetTuples(const KemPresence* p)
{
    // Read-only view of the record's own vector; tuples are added through KemPresenceAppendTuple.
    return p ? &p->tuples : nullptr;
}

const KemVector_KemPresenceNote* KemPresenceGetNotes(const KemPresence* p)
{
    return p ? &p->notes : nullptr;
}

namespace
{

// Appends count notes to v; all or none.
bool AppendNotes(KemVector_KemPresenceNote* v, const char* const* texts, uint32_t count, uint32_t english)
{
    // No notes with a null array is a valid call that appends nothing; a null array with a count
    // above 0 is refused.
    if (count && !texts)
        return false;
    // Kept as a count, not a pointer, because appending may move the vector's storage. With 2
    // notes present and the third of 3 new ones failing, the erase starts at index 2 and the 2 old
    // notes remain.
    const uint32_t before = KemVector_KemPresenceNoteSize(v);
    for (uint32_t i = 0; i < count; ++i)
    {
        KemPresenceNote note;
        if (!KemPresenceNoteConstruct(&note, texts[i], english, v->allocator))
        {
            KemVector_KemPresenceNoteEraseRange(v, v->begin + before, v->end);
            return false;
        }
        const bool stored = KemVector_KemPresenceNotePushBack(v, &note);
        // The vector holds its own copy, so the local note is released whether or not it was
        // stored.
        KemPresenceNoteDestruct(&note);
        if (!stored)
        {
            KemVector_KemPresenceNoteEraseRange(v, v->begin + before, v->end);
            return false;
        }
    }
    return true;
}

} // namespace

bool KemPresenceAppendNote(KemPresence* p, const KemString* text, uint32_t english)
{
    // A null string object is refused here, whereas a null C string given to
    // KemPresenceAppendNoteCStr is stored as an empty note.
    if (!text)
        return false;
    return KemPresenceAppendNoteCStr(p, KemStringGetCStr(text), english);
}

bool KemPresenceAppendNoteCStr(KemPresence* p, const char* text, uint32_t english)
{
    // The address of the parameter serves as an array of one text.
    return AppendNotes(&p->notes, &text, 1, english);
}

bool KemPresenceAppendNotes(KemPresence* p, const char* const* texts, uint32_t count, uint32_t english)
{
    return AppendNotes(&p->notes, texts, count, english);
}

bool KemPresenceAppendTuple(KemPresence* p, const char* id, bool open, const char* contact, uint32_t priority,
                            const char* const* notes, uint32_t count, uint32_t english)
{
    // The tuple is put together outside the record, so a failure in its id, contact or notes
    // leaves p->tuples untouched.
    KemPresenceTuple tuple;
    if (!KemPresenceTupleConstruct(&tuple, id, open, contact, priority, p->allocator))
        return false;
    const bool stored =
        AppendNotes(&tuple.notes, notes, count, english) && KemVector_KemPresenceTuplePushBack(&p->tuples, &tuple);
    // Needed on both paths: the vector has its own copy after a successful append, and after a
    // failure the tuple is still owned here.
    KemPresenceTupleDestruct(&tuple);
    return stored;
}

// ---- Conversions ------------------------------------------------------------------------

namespace
{

// The package notes of a record's notes; false when memory runs out.
bool NotesToDocument(const KemVector_KemPresenceNote* notes, KemVector_KemPresencePackageNote* out,
                     KemAllocator* allocator)
{
    // On failure out may hold some of the notes; the callers destruct it in either case.
    if (!KemVector_KemPresencePackageNoteReserve(out, KemVector_KemPresenceNoteSize(notes)))
        return false;
    for (const KemPresenceNote* n = notes->begin; n != notes->end; ++n)
    {
        KemPresencePackageNote note;
        if (!KemPresencePackageNoteConstruct(&note, &n->text, allocator))
            return false;
        // Just the value 1 sets the language to en. For other values the first half is true and
        // the note goes out without a language.
        bool ok = n->english != 1 || KemPresencePackageNoteSetLangCStr(&note, "en");
        ok = ok && KemVector_KemPresencePackageNotePushBack(out, &note);
        KemPresencePackageNoteDestruct(&note);
        if (!ok)
            return false;
    }
    return true;
}

// Builds out from the record's tuple. The function itself destructs out when a later step fails,
// so a caller destructs it only after true.
bool TupleToDocument(const KemPresenceTuple* t, const char* timestamp, KemPresencePackageTuple* out,
                     KemAllocator* allocator)
{
    KemPresencePackageStatus status;
    KemPresencePackageStatusConstructDefault(&status, allocator);
    KemPresencePackageStatusSetBasic(&status, t->open ? KEMPRESENCEPACKAGEBASIC_open : KEMPRESENCEPACKAGEBASIC_closed);
    const bool constructed = KemPresencePackageTupleConstruct(out, &status, &t->id, allocator) != nullptr;
    // Released before the result is examined, so that the early return does not leak it.
    KemPresencePackageStatusDestruct(&status);
    if (!constructed)
        return false;

    KemPresencePackageContact contact;
    bool ok = KemPresencePackageContactConstruct(&contact, &t->contact.uri, allocator) != nullptr;
    if (ok)
    {
        // The contact is set even when its uri is empty and its priority 0, so each converted
        // tuple carries one.
        KemPresencePackageContactSetPriority(&contact, t->contact.priority);
        ok = KemPresencePackageTupleSetContact(out, &contact) != nullptr;
        KemPresencePackageContactDestruct(&contact);
    }
    // Without notes the document's note list is left unset instead of being set to an empty list.
    if (ok && KemVector_KemPresenceNoteSize(&t->notes))
    {
        KemVector_KemPresencePackageNote notes;
        KemVector_KemPresencePackageNoteConstructDefault(&notes, allocator);
        ok = NotesToDocument(&t->notes, &notes, allocator) && KemPresencePackageTupleSetNote(out, &notes);
        KemVector_KemPresencePackageNoteDestruct(&notes);
    }
    if (ok && timestamp)
        ok = KemPresencePackageTupleSetTimestampCStr(out, timestamp) != nullptr;
    if (!ok)
        KemPresencePackageTupleDestruct(out);
    return ok;
}

} // namespace

KemPresencePackagePresence* KemPresenceToDocument(const KemPresence* presence, KemPresencePackagePresence* document,
                                                  KemAllocator* allocator)
{
    // Takes the current time; a caller that needs a particular stamp uses KemPresenceToDocumentAt.
    return KemPresenceToDocumentAt(presence, KemTimeGetCurrentWallClockTime(), document, allocator);
}

KemPresencePackagePresence* KemPresenceToDocumentAt(const KemPresence* presence, KemTime wallClock,
                                                    KemPresencePackagePresence* document, KemAllocator* allocator)
{
    if (!presence || !document || !allocator)
        return nullptr;
    // One stamp for every tuple of the document.
    char stamp[32];
    KemLocalTime local;
    // Stays null if the time cannot be converted, and the document is then built without
    // timestamps instead of failing. Otherwise it refers to the stamp buffer, which lasts for the
    // whole conversion.
    const char* timestamp = nullptr;
    if (KemTimeToLocalSystemTime(wallClock, &local))
        timestamp = KemTimeFormatLocal(&local, stamp, sizeof stamp);

    // Failure here returns directly because there is no document to destruct yet; later failures
    // go through the common exit.
    if (!KemPresencePackagePresenceConstruct(document, &presence->entity, allocator))
        return nullptr;
    bool ok = true;
    if (KemVector_KemPresenceNoteSize(&presence->notes))
    {
        KemVector_KemPresencePackageNote notes;
        KemVector_KemPresencePackageNoteConstructDefault(&notes, allocator);
        ok = NotesToDocument(&presence->notes, &notes, allocator) && KemPresencePackagePresenceSetNote(document, &notes);
        KemVector_KemPresencePackageNoteDestruct(&notes);
    }
    if (ok && KemVector_KemPresenceTupleSize(&presence->tuples))
    {
        KemVector_KemPresencePackageTuple tuples;
        KemVector_KemPresencePackageTupleConstructDefault(&tuples, allocator);
        ok = KemVector_KemPresencePackageTupleReserve(&tuples, KemVector_KemPresenceTupleSize(&presence->tuples));
        // Having ok in the condition stops the loop at the first tuple that fails, and also skips
        // it when the reservation failed.
        for (const KemPresenceTuple* t = presence->tuples.begin; ok && t != presence->tuples.end; ++t)
        {
            KemPresencePackageTuple tuple;
            ok = TupleToDocument(t, timestamp, &tuple, allocator);
            // A tuple that failed to convert has already been destructed by TupleToDocument, so
            // only a successful one is released here.
            if (ok)
            {
                ok = KemVector_KemPresencePackageTuplePushBack(&tuples, &tuple);
                KemPresencePackageTupleDestruct(&tuple);
            }
        }
        ok = ok && KemPresencePackagePresenceSetTuple(document, &tuples);
        KemVector_KemPresencePackageTupleDestruct(&tuples);
    }
    // Common exit for failures after construction: the partly filled document is released, so
    // after null the caller has nothing to destruct.
    if (!ok)
    {
        KemPresencePackagePresenceDestruct(document);
        return nullptr;
    }
    return document;
}

namespace
{

// The reverse of NotesToDocument. Notes stored before a failure stay in out and are released with
// the tuple or record that owns it.
bool NotesFromDocument(const KemVector_KemPresencePackageNote* notes, KemVector_KemPresenceNote* out)
{
    if (!KemVector_KemPresenceNoteReserve(out, KemVector_KemPresencePackageNoteSize(notes)))
        return false;
    for (const KemPresencePackageNote* n = notes->begin; n != notes->end; ++n)
    {
        const KemString* lang = KemPresencePackageNoteGetLang(n);
        KemPresenceNote note;
        // A missing language or one other than en gives 0. A note stored with english 2 therefore
        // comes back from a document as 0.
        note.english = lang && KemStringEqualCStr(lang, "en") ? 1 : 0;
        // The note is filled in by hand, so when the copy fails there is only a number in it and
        // nothing to release.
        if (!KemStringConstructCopy(&note.text, &n->text))
            return false;
        // Room was reserved, so the append cannot fail; checked all the same.
        const bool stored = KemVector_KemPresenceNotePushBack(out, &note);
        KemPresenceNoteDestruct(&note);
        if (!stored)
            return false;
    }
    return true;
}

bool TupleFromDocument(const KemPresencePackageTuple* t, KemPresenceTuple* out, KemAllocator* allocator)
{
    KemPresenceTupleConstructDefault(out, allocator);
    const KemPresencePackageBasic* basic = KemPresencePackageStatusGetBasic(&t->status);
    // A status without a basic value is read as closed.
    out->open = basic && *basic == KEMPRESENCEPACKAGEBASIC_open ? 1 : 0;
    // From here ok gathers the results: after a failure the later copies are skipped, and the
    // single test at the end cleans up.
    bool ok = KemStringAssign(&out->id, &t->id);
    if (const KemPresencePackageContact* contact = KemPresencePackageTupleGetContact(t))
    {
        const uint32_t* priority = KemPresencePackageContactGetPriority(contact);
        // A contact without a priority gets 0, so a record cannot show whether the document gave 0
        // or nothing.
        out->contact.priority = priority ? *priority : 0;
        ok = ok && KemStringAssign(&out->contact.uri, &contact->address);
    }
    if (const KemVector_KemPresencePackageNote* notes = KemPresencePackageTupleGetNote(t))
        ok = ok && NotesFromDocument(notes, &out->notes);
    // The document's own stamp is kept as text; without one the timestamp stays empty.
    if (const KemString* timestamp = KemPresencePackageTupleGetTimestamp(t))
        ok = ok && KemStringAssign(&out->timestamp, timestamp);
    // As in TupleToDocument, a failed tuple is released here and the caller must not destruct it
    // again.
    if (!ok)
        KemPresenceTupleDestruct(out);
    return ok;
}

} // namespace

KemPresence* KemPresenceFromDocument(const KemPresencePackagePresence* document, KemPresence* presence,
                                     KemAllocator* allocator)
{
    if (!document || !presence || !allocator)
        return nullptr;
    // Makes every member valid first, so that the exit below can destruct the record however far
    // the conversion came.
    KemPresenceConstruct(presence, allocator);
    bool ok = KemStringAssign(&presence->entity, &document->entity);
    if (const KemVector_KemPresencePackageNote* notes = KemPresencePackagePresenceGetNote(document))
        ok = ok && NotesFromDocument(notes, &presence->notes);
    if (const KemVector_KemPresencePackageTuple* tuples = KemPresencePackagePresenceGetTuple(document))
    {
        // Reserving first avoids growing the storage tuple by tuple; if it fails, ok is false and
        // the loop does not start.
        ok = ok && KemVector_KemPresenceTupleReserve(&presence->tuples, KemVector_KemPresencePackageTupleSize(tuples));
        for (const KemPresencePackageTuple* t = tuples->begin; ok && t != tuples->end; ++t)
        {
            KemPresenceTuple tuple;
            ok = TupleFromDocument(t, &tuple, allocator);
            if (ok)
            {
                ok = KemVector_KemPresenceTuplePushBack(&presence->tuples, &tuple);
                // Releases the local tuple after the append, stored or not, as the vector keeps
                // its own copy.
                KemPresenceTupleDestruct(&tuple);
            }
        }
    }
    if (!ok)
    {
        // After null the caller's record is already destructed and has to be constructed again
        // before use.
        KemPresenceDestruct(presence);
        return nullptr;
    }
    return presence;
}
