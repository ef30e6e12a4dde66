#include "Xml/KemXsdParser.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Os/KemLog.h"
#include "Xml/KemXsdWriter.h"

namespace
{

// Counters of the log lines only.
std::atomic<int> gStartCount{0};
std::atomic<int> gEndCount{0};
std::atomic<int> gAttributeCount{0};

int Category()
{
    return KemXsdGetLogCategory();
}

KemXsdParser* ReaderOf(KemXmlParser* tokenizer)
{
    return static_cast<KemXsdParser*>(KemXmlParserGetUserData(tokenizer));
}

KemXsdContext* Top(KemXsdParser* r)
{
    return r->depth ? r->stack[r->depth - 1] : nullptr;
}

KemXsdContext* Below(KemXsdParser* r)
{
    return r->depth >= 2 ? r->stack[r->depth - 2] : nullptr;
}

bool Repeats(const KemXsdElement* e)
{
    return e->maxOccurs > 1;
}

// Sets the tokenizer's error text (which the caller logs with line and column) and logs it.
void SetErrorTextV(KemXsdParser* r, const char* format, va_list args)
{
    char message[256];
    vsnprintf(message, sizeof(message), format, args);
    KEM_LOG_ERROR(Category(), "%s", message);
    KemString text;
    if (KemStringConstructCStr(&text, message, r->allocator))
    {
        KemXmlParserSetError(&r->tokenizer, &text);
        KemStringDestruct(&text);
    }
}

void SetErrorText(KemXsdParser* r, const char* format, ...) KEM_PRINTF_FORMAT(2, 3);
void SetErrorText(KemXsdParser* r, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    SetErrorTextV(r, format, args);
    va_end(args);
}

// Refuses the document: error text as above, error state 1.
void Refuse(KemXsdParser* r, const char* format, ...) KEM_PRINTF_FORMAT(2, 3);
void Refuse(KemXsdParser* r, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    SetErrorTextV(r, format, args);
    va_end(args);
    r->errorState = KemXsdParserFailed;
}

void OutOfMemory(KemXsdParser* r)
{
    KEM_LOG_ERROR(Category(), "Error in mem alloc.");
    if (r->errorState == KemXsdParserWorking)
    {
        Refuse(r, "Error in mem alloc.");
    }
}

// The name with everything up to and including the first ':' removed, cut to fit.
void LocalName(const KemString* name, char* out, size_t size)
{
    const char* text = KemStringGetCStr(name);
    const char* colon = static_cast<const char*>(memchr(text, ':', name->length));
    const char* local = colon ? colon + 1 : text;
    KemCStrLCopy(out, local, size);
}

// ---- Log lines of values ----------------------------------------------------------------------

bool DebugWanted()
{
    return KemLogMayWant(KemLogLevelDebug, Category());
}

// True when an open element of the document has a secret name.
bool InsideSecretElement(KemXsdParser* r)
{
    const KemVector_KemString* open = &r->tokenizer.openElements;
    for (const KemString* e = open->begin; e != open->end; ++e)
        if (KemXmlLogMaskIsSecretName(KemStringGetCStr(e), e->length))
            return true;
    return false;
}

// The form of an attribute value the log may show.
void MaskedAttributeValue(const KemString* name, const KemString* value, KemString* out)
{
    if (KemXmlLogMaskIsSecretName(KemStringGetCStr(name), name->length))
        KemStringAppendCStr(out, KEM_XML_LOG_MASK);
    else if (!KemXmlLogMaskText(KemStringGetCStr(value), value->length, out))
        KemStringClear(out); // never part of a masked text
}

// A text run ends at every tag: what the mask still held of it goes out.
void EndTextLog(KemXsdParser* r)
{
    if (KemXmlLogMaskStreamIsEmpty(&r->textLog))
    {
        KemXmlLogMaskStreamReset(&r->textLog);
        return;
    }
    KemString masked;
    KemStringConstructDefault(&masked, KemAllocatorGetDefault());
    if (KemXmlLogMaskStreamAppend(&r->textLog, "", 0, true, &masked) && masked.length)
        KEM_LOG_DEBUG(Category(), "Appended [%s]\n", KemStringGetCStr(&masked));
    KemStringDestruct(&masked);
    KemXmlLogMaskStreamReset(&r->textLog);
}

// ---- Contexts ---------------------------------------------------------------------------------

void ReleaseItem(KemXsdParser* r, KemXsdContext* c)
{
    if (c->item)
    {
        if (c->element->destroyItem)
            c->element->destroyItem(c->item, r->allocator);
        c->item = nullptr;
    }
}

// Store: a finished value goes into the vector (repeated particles) or is marked complete.
void Store(KemXsdParser* r, KemXsdContext* c)
{
    if (c->valuePending)
    {
        if (Repeats(c->element) && c->element->append && c->item)
        {
            if (!c->element->append(c->object, c->item))
                OutOfMemory(r);
            c->valuePending = false;
        }
        c->valueComplete = true;
    }
    ReleaseItem(r, c);
}

void Finish(KemXsdParser* r, KemXsdContext* c)
{
    if (c->closed)
        return;
    Store(r, c);
    KemStringClear(&c->text);
    ReleaseItem(r, c);
    c->closed = true;
}

void Reopen(KemXsdParser* r, KemXsdContext* c)
{
    if (!c->item && c->element->createItem && c->object)
    {
        c->item = c->element->createItem(r->allocator);
        if (!c->item)
            OutOfMemory(r);
        c->target = c->item;
    }
    c->closed = false;
    c->valuePending = false;
    c->basePending = true;
    c->justReopened = true;
}

// A new occurrence of a context still open finishes the previous one first; a context
// the start tag has just reopened is already fresh.
void CountOccurrence(KemXsdParser* r, KemXsdContext* c)
{
    if (c->occurrences > 0 && !c->closed && !c->justReopened)
    {
        Finish(r, c);
        Reopen(r, c);
    }
    c->justReopened = false;
    ++c->occurrences;
}

// Pushes a context for e on top of the current top; false (error state set) when the
// stack is full or a value cannot be made.
bool Push(KemXsdParser* r, const KemXsdElement* e)
{
    if (r->depth == KEM_XSD_MAX_CONTEXTS)
    {
        Refuse(r, "Maximum nesting of %u contexts exceeded", KEM_XSD_MAX_CONTEXTS);
        return false;
    }
    KemXsdContext* c = r->freeContexts;
    if (c)
        r->freeContexts = c->next;
    else
    {
        c = static_cast<KemXsdContext*>(KemAllocatorAllocate(r->allocator, (uint32_t)sizeof(KemXsdContext)));
        if (!c)
        {
            OutOfMemory(r);
            return false;
        }
        KemStringConstructDefault(&c->text, r->allocator);
        KemStringReserve(&c->text, 80);
    }
    KemXsdContext* p = Top(r);
    c->element = e;
    c->name[0] = 0;
    c->childIndex = -1;
    c->occurrences = 0;
    KemStringClear(&c->text);
    c->missingAttributes = 0;
    c->parentValue = c->object = c->item = c->target = nullptr;
    c->closed = c->valuePending = c->valueComplete = c->justReopened = false;
    c->basePending = true;
    c->insideChoice = e->kind == KemXsdKindChoice || (p && p->insideChoice);
    c->next = nullptr;
    r->stack[r->depth++] = c;
    if (e->create)
    {
        if (p)
        {
            c->parentValue = p->target;
            if (!p->target)
                KEM_LOG_ERROR(Category(), "Error in parent ptr calc");
        }
        c->object = e->create(r->allocator);
        if (!c->object)
        {
            OutOfMemory(r);
            return false;
        }
        c->target = c->object;
        if (e->createItem)
        {
            c->item = e->createItem(r->allocator);
            if (!c->item)
            {
                OutOfMemory(r);
                return false;
            }
            c->target = c->item;
        }
    }
    else if (p)
    {
        // Groups and extensions without create share their parent's value.
        c->object = (e->kind == KemXsdKindAll && Repeats(p->element)) ? p->item : p->object;
        c->target = p->target;
        c->parentValue = p->parentValue;
    }
    return true;
}

// Pops the top context; stores its value into its parent unless the reader is failing or
// being reset.
void Pop(KemXsdParser* r)
{
    KemXsdContext* c = r->stack[--r->depth];
    Finish(r, c);
    if (r->errorState == KemXsdParserWorking && c->valueComplete)
    {
        KemXsdContext* top = Top(r);
        if (top)
            top->valuePending = true;
        if (c->element->set && c->object)
        {
            if (!c->parentValue)
                Refuse(r, "Error in parent ptr calc");
            else if (!c->element->set(c->parentValue, c->object))
                OutOfMemory(r);
        }
    }
    if (c->element->destroy && c->object)
        c->element->destroy(c->object, r->allocator);
    c->object = nullptr;
    ReleaseItem(r, c);
    c->next = r->freeContexts;
    r->freeContexts = c;
}

void PopAll(KemXsdParser* r)
{
    while (r->depth)
        Pop(r);
}

void ReleaseResult(KemXsdParser* r)
{
    if (r->result)
    {
        const KemXsdElement* root = r->schemaRoot ? r->schemaRoot[0] : nullptr;
        if (root && root->destroy)
            root->destroy(r->result, r->allocator);
        r->result = nullptr;
    }
}

bool PushRoot(KemXsdParser* r)
{
    const KemXsdElement* root = r->schemaRoot ? r->schemaRoot[0] : nullptr;
    if (!root)
    {
        Refuse(r, "No root element found in schema.");
        return false;
    }
    if (!Push(r, root))
        return false;
    Top(r)->closed = true;
    return true;
}

// ---- Search ---------------------------------------------------------------------------------

void CheckMinimum(KemXsdParser* r, KemXsdContext* c, int* status)
{
    if (c->occurrences >= c->element->minOccurs || (c->insideChoice && c->occurrences == 0))
        return;
    *status = -1;
    SetErrorText(r, "Occurrences of %s < %d", c->element->name, c->element->minOccurs);
}

bool NameIs(const char* name, const KemXsdElement* e, const char** matched)
{
    if (strcmp(name, e->name) == 0)
    {
        *matched = e->name;
        return true;
    }
    if (e->shortNames && e->shortNames[0] && strcmp(name, e->shortNames[0]) == 0)
    {
        *matched = e->shortNames[0];
        return true;
    }
    return false;
}

const KemXsdElement* Find(KemXsdParser* r, const char* name, int* status);

const KemXsdElement* TryChildren(KemXsdParser* r, KemXsdContext* c, const char* name, int* status)
{
    const KemXsdElement* e = c->element;
    for (;;)
    {
        ++c->childIndex;
        if (c->childIndex >= (int32_t)e->childCount)
            return nullptr;
        if (!Push(r, e->children[c->childIndex]))
        {
            *status = -1;
            return nullptr;
        }
        const KemXsdElement* m = Find(r, name, status);
        if (m)
            return m;
        Pop(r);
        if (r->errorState != KemXsdParserWorking)
        {
            *status = -1;
            return nullptr;
        }
        if (*status == -2)
        {
            if (e->kind == KemXsdKindChoice)
            {
                *status = 1;
                continue;
            }
            *status = -1;
            return nullptr;
        }
        if (*status != 1)
            return nullptr;
    }
}

const KemXsdElement* Find(KemXsdParser* r, const char* name, int* status)
{
    if (*status != 1)
        return nullptr;
    KemXsdContext* c = Top(r);
    const KemXsdElement* e = c->element;
    switch (e->kind)
    {
    case KemXsdKindElement:
    {
        CountOccurrence(r, c);
        if (r->errorState != KemXsdParserWorking)
        {
            *status = -1;
            return nullptr;
        }
        const char* matched = nullptr;
        const bool fits = c->occurrences <= e->maxOccurs;
        if (fits && NameIs(name, e, &matched))
        {
            KemCStrLCopy(c->name, matched, sizeof(c->name));
            return e;
        }
        if (fits && e->keepRaw == KemXsdKeepRawAny)
        {
            KemCStrLCopy(c->name, name, sizeof(c->name));
            return e;
        }
        --c->occurrences;
        CheckMinimum(r, c, status);
        return nullptr;
    }
    case KemXsdKindSequence:
    case KemXsdKindAll:
    {
        const bool startedBefore = c->childIndex != -1;
        int counted = 0;
        if (c->childIndex == -1)
        {
            CountOccurrence(r, c);
            ++counted;
        }
        const KemXsdElement* m = TryChildren(r, c, name, status);
        if (!m && *status == 1 && startedBefore && c->occurrences < e->maxOccurs)
        {
            c->childIndex = -1;
            CountOccurrence(r, c);
            ++counted;
            m = TryChildren(r, c, name, status);
        }
        if (m && c->occurrences <= e->maxOccurs)
            return m;
        c->occurrences -= counted;
        if (*status == 1 || *status == -2)
        {
            if (c->childIndex != 0)
                CheckMinimum(r, c, status);
            else
                *status = -2;
        }
        return nullptr;
    }
    case KemXsdKindChoice:
    {
        c->childIndex = -1;
        CountOccurrence(r, c);
        const KemXsdElement* m = TryChildren(r, c, name, status);
        if (m && c->occurrences <= e->maxOccurs)
            return m;
        if (m)
        {
            // Matched beyond the choice's maximum: undo what the match pushed.
            while (Top(r) != c)
                Pop(r);
        }
        --c->occurrences;
        if (*status == 1)
            CheckMinimum(r, c, status);
        return nullptr;
    }
    default:
        return nullptr;
    }
}

// ---- Raw capture ----------------------------------------------------------------------------

bool AppendRaw(KemXsdParser* r, KemXsdContext* c, const char* a, const KemString* b = nullptr, const char* d = nullptr)
{
    const bool ok = KemStringAppendCStr(&c->text, a) && (!b || KemStringAppend(&c->text, b)) &&
                    (!d || KemStringAppendCStr(&c->text, d));
    if (!ok)
        OutOfMemory(r);
    return ok;
}

bool Capturing(const KemXsdParser* r, const KemXsdContext* c)
{
    return c->element->keepRaw != KemXsdKeepRawNone || (r->rawMode && r->rawDepth > 0);
}

bool StartsWithXmlns(const char* name)
{
    static const char kXmlns[] = "xmlns";
    for (int i = 0; i < 5; ++i)
        if (KemCharToLower((unsigned char)name[i]) != kXmlns[i])
            return false;
    return true;
}

// Remembers an attribute name of the current start tag; false when it was already there.
bool FirstTimeAttribute(KemXsdParser* r, const KemString* name)
{
    const char* seen = KemStringGetCStr(&r->scratch);
    const char* end = seen + r->scratch.length;
    while (seen < end)
    {
        const size_t n = strlen(seen);
        if (n == name->length && memcmp(seen, KemStringGetCStr(name), n) == 0)
            return false;
        seen += n + 1;
    }
    if (!KemStringAppend(&r->scratch, name) || !KemStringAppendChar(&r->scratch, '\0'))
        OutOfMemory(r);
    return true;
}

// ---- Tokenizer handlers ---------------------------------------------------------------------

bool StartElemHdlr(KemXmlParser* tokenizer, const KemString* documentName)
{
    KemXsdParser* r = ReaderOf(tokenizer);
    const char* docName = KemStringGetCStr(documentName);
    EndTextLog(r);
    KEM_LOG_INFO(Category(), "%d. Processing B<%s>", ++gStartCount, docName);
    if (r->errorState != KemXsdParserWorking)
    {
        KEM_LOG_ERROR(Category(), "Start<%s>:Parser already in error.", docName);
        return false;
    }
    char name[KEM_XML_MAX_NAME_LENGTH + 8];
    LocalName(documentName, name, sizeof(name));
    KEM_LOG_INFO(Category(), "Converted name = <%s>", name);
    KemStringClear(&r->scratch);
    KemXsdContext* m = Top(r);
    if (!m)
    {
        KEM_LOG_ERROR(Category(), "%s: NULL context.", "StartElemHdlr");
        Refuse(r, "Could not find element %s in schema", name);
        return false;
    }
    if (r->rawMode)
    {
        ++r->rawDepth;
    }
    else
    {
        KemXsdContext* s = m;
        if (s->closed)
            Reopen(r, s);
        else
        {
            const KemXsdType* t = s->element->type;
            if (!t)
            {
                KEM_LOG_ERROR(Category(), "Null Type from Context.");
                Refuse(r, "Could not find element %s in schema", name);
                return false;
            }
            if (s->basePending)
            {
                s->basePending = false;
                while (t && t->extension)
                {
                    if (!Push(r, t->extension))
                        return false;
                    t = t->extension->type;
                }
                const KemXsdElement* group = t ? (t->choiceContent ? t->choiceContent : t->allContent) : nullptr;
                if (group && !Push(r, group))
                    return false;
            }
        }
        if (r->errorState != KemXsdParserWorking)
            return false;
        int status = 1;
        const KemXsdElement* found = Find(r, name, &status);
        while (!found)
        {
            if (status == -1 || r->errorState != KemXsdParserWorking || r->depth == 0)
                break;
            const bool wasExtension = Top(r)->element->kind == KemXsdKindExtension;
            Pop(r);
            if (r->errorState != KemXsdParserWorking)
                break;
            // Extensions are climbed past; an element whose base content is exhausted goes
            // on with its own content group.
            bool reachedByExtension = wasExtension;
            while (r->depth && Top(r)->element->kind == KemXsdKindExtension)
            {
                Pop(r);
                reachedByExtension = true;
            }
            if (r->depth == 0 || r->errorState != KemXsdParserWorking)
                break;
            KemXsdContext* top = Top(r);
            if (reachedByExtension && top->element->kind == KemXsdKindElement && top->element->type)
            {
                const KemXsdType* t = top->element->type;
                const KemXsdElement* group = t->choiceContent ? t->choiceContent : t->allContent;
                if (group && !Push(r, group))
                    return false;
            }
            status = 1;
            found = Find(r, name, &status);
        }
        if (!found)
        {
            // A failure of its own (memory, nesting) keeps its message.
            if (r->errorState == KemXsdParserWorking)
                Refuse(r, "Could not find element %s in schema", name);
            return false;
        }
        m = Top(r);
    }
    if (!r->rawMode && m->element->type == &KemXsdTypeAnyType)
    {
        r->rawMode = true;
        r->rawDepth = 0;
    }
    if (Capturing(r, m))
        return AppendRaw(r, m, "<", documentName);
    const KemXsdType* t = m->element->type;
    if (t)
        for (uint32_t i = 0; i < t->attributeCount && i < 64; ++i)
            if (t->attributes[i]->use == KemXsdUseRequired)
                m->missingAttributes |= 1ull << i;
    return true;
}

bool AttrHdlr(KemXmlParser* tokenizer, const KemString* name, const KemString* value)
{
    KemXsdParser* r = ReaderOf(tokenizer);
    const char* text = KemStringGetCStr(name);
    KemString logged;
    KemStringConstructDefault(&logged, KemAllocatorGetDefault());
    if (DebugWanted())
    {
        MaskedAttributeValue(name, value, &logged);
        KEM_LOG_DEBUG(Category(), "%d. Processing A<%s>=<%s>", ++gAttributeCount, text, KemStringGetCStr(&logged));
    }
    KemXsdContext* c = Top(r);
    if (r->errorState != KemXsdParserWorking || !c)
    {
        KemStringDestruct(&logged);
        return false;
    }
    if (StartsWithXmlns(text))
    {
        KEM_LOG_DEBUG(Category(), "Ignoring the namespcae attr %s=%s", text, KemStringGetCStr(&logged));
        KemStringDestruct(&logged);
        return true;
    }
    KemStringDestruct(&logged);
    if (!FirstTimeAttribute(r, name))
    {
        Refuse(r, "Attribute \"%s\" repeated.", text);
        return false;
    }
    if (Capturing(r, c))
    {
        if (!AppendRaw(r, c, " ", name, "=\""))
            return false;
        if (!KemXsdWriteEscapedAttributeValue(KemStringGetCStr(value), value->length, &c->text))
        {
            Refuse(r, "Attribute \"%s\" holds a character XML does not allow.", text);
            return false;
        }
        return AppendRaw(r, c, "\"");
    }
    const KemXsdType* t = c->element->type;
    const KemXsdAttribute* found = nullptr;
    const KemXsdAttribute* catchAll = nullptr;
    uint32_t index = 0;
    for (uint32_t i = 0; t && i < t->attributeCount; ++i)
    {
        const KemXsdAttribute* a = t->attributes[i];
        if (a->use == KemXsdUseCatchAll)
            catchAll = a;
        else if (strcmp(a->name, text) == 0)
        {
            found = a;
            index = i;
            break;
        }
    }
    void* target = Repeats(c->element) ? c->item : c->object;
    if (!target)
    {
        KEM_LOG_ERROR(Category(), "Error in setting XML value");
        r->errorState = KemXsdParserFailed;
        return false;
    }
    if (!found)
    {
        if (!catchAll)
        {
            Refuse(r, "Attribute \"%s\" NOT FOUND.", text);
            return false;
        }
        // An undeclared attribute is kept with its name, as it will be written back.
        KemString kept;
        KemStringConstructDefault(&kept, r->allocator);
        const bool ok = KemStringAppendChar(&kept, ' ') && KemStringAppend(&kept, name) &&
                        KemStringAppendCStr(&kept, "=\"") &&
                        KemXsdWriteEscapedAttributeValue(KemStringGetCStr(value), value->length, &kept) &&
                        KemStringAppendChar(&kept, '"') && catchAll->setter(target, &kept, r->allocator);
        KemStringDestruct(&kept);
        if (!ok)
        {
            KEM_LOG_ERROR(Category(), "Error in setting XML value");
            Refuse(r, "Attribute \"%s\" could not be kept.", text);
            return false;
        }
    }
    else
    {
        const KemXsdSimpleTypeOps* ops = found->type ? found->type->ops : nullptr;
        if (!KemXsdNumberTextValid(ops, value))
        {
            Refuse(r, "Value of attribute %s is not a decimal %s number", text, ops->label);
            return false;
        }
        if (!found->setter(target, value, r->allocator))
        {
            KEM_LOG_ERROR(Category(), "Error in setting XML value");
            r->errorState = KemXsdParserFailed;
            return false;
        }
        if (index < 64)
            c->missingAttributes &= ~(1ull << index);
    }
    c->valuePending = true;
    return true;
}

bool EndOfStartElemHdlr(KemXmlParser* tokenizer, const KemString* elementName)
{
    KemXsdParser* r = ReaderOf(tokenizer);
    KemXsdContext* c = Top(r);
    if (r->errorState != KemXsdParserWorking || !c)
        return false;
    KemStringClear(&r->scratch);
    if (r->rawMode)
    {
        if (c->element->keepRaw != KemXsdKeepRawNone || r->rawDepth > 0)
            return AppendRaw(r, c, ">");
        return true;
    }
    if (c->missingAttributes)
    {
        KEM_LOG_ERROR(Category(), "Missing attributes for element <%s>:", KemStringGetCStr(elementName));
        const KemXsdType* t = c->element->type;
        for (uint32_t i = 0; t && i < t->attributeCount && i < 64; ++i)
            if (c->missingAttributes & (1ull << i))
                KEM_LOG_ERROR(Category(), "  \"%s\"", t->attributes[i]->name);
        Refuse(r, "Missing attributes for element <%s>", KemStringGetCStr(elementName));
        return false;
    }
    return true;
}

bool CharHdlr(KemXmlParser* tokenizer, const KemString* text)
{
    KemXsdParser* r = ReaderOf(tokenizer);
    KemXsdContext* c = Top(r);
    if (r->errorState != KemXsdParserWorking || !c || c->element->kind != KemXsdKindElement || c->closed)
        return true; // whitespace between elements, or a document already refused
    if (text->length == 0)
        return true;
    if (DebugWanted())
    {
        // Pieces of one text run are masked together: a secret element may be split
        // across them by references, comments or CDATA sections.
        KemString masked;
        KemStringConstructDefault(&masked, KemAllocatorGetDefault());
        if (InsideSecretElement(r))
        {
            KemXmlLogMaskStreamReset(&r->textLog);
            KEM_LOG_DEBUG(Category(), "Appended [%s]\n", KEM_XML_LOG_MASK);
        }
        else if (KemXmlLogMaskStreamAppend(&r->textLog, KemStringGetCStr(text), text->length, false, &masked) &&
                 masked.length)
            KEM_LOG_DEBUG(Category(), "Appended [%s]\n", KemStringGetCStr(&masked));
        KemStringDestruct(&masked);
    }
    if (Capturing(r, c))
    {
        if (!KemXsdWriteEscapedText(text, &c->text))
        {
            Refuse(r, "Text of %s holds a character XML does not allow.", c->name);
            return false;
        }
        return true;
    }
    if (!KemStringAppend(&c->text, text))
    {
        OutOfMemory(r);
        return false;
    }
    return true;
}

const KemXsdSimpleTypeOps* OpsOf(const KemXsdType* t)
{
    if (!t)
        return nullptr;
    if (t->ops)
        return t->ops;
    if (t->base)
        return t->base->ops;
    if (t->extension)
        return OpsOf(t->extension->type);
    return nullptr;
}

bool EndElemHdlr(KemXmlParser* tokenizer, const KemString* documentName)
{
    KemXsdParser* r = ReaderOf(tokenizer);
    const char* docName = KemStringGetCStr(documentName);
    EndTextLog(r);
    if (r->errorState != KemXsdParserWorking)
    {
        KEM_LOG_ERROR(Category(), "End<%s>:Parser is in error.", docName);
        return false;
    }
    KEM_LOG_INFO(Category(), "%d. Processing E<%s>", ++gEndCount, docName);
    while (r->depth && (Top(r)->element->kind != KemXsdKindElement || Top(r)->closed))
        Pop(r);
    KemXsdContext* c = Top(r);
    if (!c || r->errorState != KemXsdParserWorking)
    {
        KEM_LOG_ERROR(Category(), "%s: NULL context.", "EndElemHdlr");
        if (r->errorState == KemXsdParserWorking)
            Refuse(r, "Could not find element %s in schema", docName);
        return false;
    }
    if (r->rawMode)
    {
        if (r->rawDepth > 0)
        {
            --r->rawDepth;
            return AppendRaw(r, c, "</", documentName, ">");
        }
        r->rawMode = false;
    }
    if (c->element->keepRaw != KemXsdKeepRawNone && !AppendRaw(r, c, "</", documentName, ">"))
        return false;
    void* value = Repeats(c->element) ? c->item : c->object;
    const KemXsdType* t = c->element->type;
    const KemXsdSimpleTypeOps* ops = OpsOf(t);
    if (ops && value)
    {
        if (!KemXsdNumberTextValid(ops, &c->text))
        {
            Refuse(r, "Value of %s is not a decimal %s number", c->name, ops->label);
            return false;
        }
        if (!ops->convert(value, &c->text))
        {
            OutOfMemory(r);
            return false;
        }
        const KemXsdType* v = t;
        while (v && !v->ops && v->base && v->base != v)
            v = v->base;
        const KemXsdSimpleTypeOps* checker = (v && v->ops) ? v->ops : ops;
        if (checker->validate && !checker->validate(v ? v->facets : nullptr, value))
        {
            Refuse(r, "Validation failure for value of %s", c->name);
            return false;
        }
    }
    else
        c->valueComplete = true;
    // Every completed occurrence is a value, also an empty element of a record type.
    c->valuePending = true;
    Finish(r, c);
    if (r->errorState != KemXsdParserWorking)
        return false;
    KemXsdContext* below = Below(r);
    if (below && below->element->kind == KemXsdKindChoice && !Repeats(c->element))
    {
        // A choice closes with its single alternative; a repeated alternative stays open
        // for its next item.
        Pop(r);
        Finish(r, below);
        if (r->errorState != KemXsdParserWorking)
            return false;
    }
    if (r->depth == 1)
    {
        KemXsdContext* root = Top(r);
        void* object = root->object;
        root->object = nullptr;
        if (r->handler)
        {
            if (!r->handler(r, object, r->handlerData))
                KEM_LOG_ERROR(Category(), "In packet callback.");
            if (root->element->destroy)
                root->element->destroy(object, r->allocator);
            KemXsdParserReset(r);
        }
        else
        {
            ReleaseResult(r);
            r->result = object;
        }
    }
    return true;
}

void InstallHandlers(KemXsdParser* r)
{
    KemXmlParserSetStartElementHandler(&r->tokenizer, &StartElemHdlr);
    KemXmlParserSetEndElementHandler(&r->tokenizer, &EndElemHdlr);
    KemXmlParserSetAttributeHandler(&r->tokenizer, &AttrHdlr);
    KemXmlParserSetCharacterDataHandler(&r->tokenizer, &CharHdlr);
    KemXmlParserSetEndOfStartElementHandler(&r->tokenizer, &EndOfStartElemHdlr);
}

void FreeContexts(KemXsdParser* r)
{
    while (r->freeContexts)
    {
        KemXsdContext* c = r->freeContexts;
        r->freeContexts = c->next;
        KemStringDestruct(&c->text);
        KemAllocatorDeallocate(r->allocator, c, (uint32_t)sizeof(KemXsdContext));
    }
}

} // namespace

KemXsdParser* KemXsdParserConstruct(KemXsdParser* reader, const KemXsdElement* const* schemaRoot,
                                    KemAllocator* allocator)
{
    reader->errorState = KemXsdParserWorking;
    reader->depth = 0;
    reader->allocator = allocator;
    reader->result = nullptr;
    reader->handler = nullptr;
    reader->handlerData = nullptr;
    reader->schemaRoot = schemaRoot;
    reader->rawMode = false;
    reader->rawDepth = 0;
    reader->freeContexts = nullptr;
    KemStringConstructDefault(&reader->scratch, allocator);
    KemXmlLogMaskStreamReset(&reader->textLog);
    if (!KemXmlParserConstruct(&reader->tokenizer, 4, reader, allocator))
    {
        KemStringDestruct(&reader->scratch);
        return nullptr;
    }
    InstallHandlers(reader);
    if (!PushRoot(reader))
    {
        KemXsdParserDestruct(reader);
        return nullptr;
    }
    return reader;
}

void KemXsdParserDestruct(KemXsdParser* reader)
{
    reader->errorState = KemXsdParserResetting;
    reader->rawMode = false;
    PopAll(reader);
    ReleaseResult(reader);
    FreeContexts(reader);
    KemXmlParserDestruct(&reader->tokenizer);
    KemStringDestruct(&reader->scratch);
}

void KemXsdParserSetDocumentHandler(KemXsdParser* reader, KemXsdDocumentHandler handler, void* userData)
{
    reader->handler = handler;
    reader->handlerData = userData;
}

void KemXsdParserReset(KemXsdParser* reader)
{
    reader->errorState = KemXsdParserResetting;
    reader->rawMode = false;
    reader->rawDepth = 0;
    PopAll(reader);
    ReleaseResult(reader);
    KemStringClear(&reader->scratch);
    KemXmlLogMaskStreamReset(&reader->textLog);
    reader->errorState = KemXsdParserWorking;
    PushRoot(reader);
}

void* KemXsdParserTakeResult(KemXsdParser* reader)
{
    void* result = reader->result;
    reader->result = nullptr;
    return result;
}

bool KemXsdParserParse(KemXsdParser* reader, KemXmlCharSource* source)
{
    if (reader->errorState != KemXsdParserWorking || reader->depth == 0)
        KemXsdParserReset(reader);
    if (!KemXmlParserParse(&reader->tokenizer, source))
    {
        reader->errorState = KemXsdParserFailed;
        return false;
    }
    return true;
}

bool KemXsdParserParseBytes(KemXsdParser* reader, const char* bytes, uint32_t length, bool isLast)
{
    if (reader->errorState != KemXsdParserWorking || reader->depth == 0)
        KemXsdParserReset(reader);
    if (!KemXmlParserParseBytes(&reader->tokenizer, bytes, length, isLast))
    {
        reader->errorState = KemXsdParserFailed;
        return false;
    }
    return true;
}

void* KemXsdParserParseBuffer(const char* text, uint32_t length, const KemXsdElement* const* schemaRoot,
                              KemAllocator* allocator)
{
    if (!text || !allocator || !schemaRoot)
        return nullptr;
    KemXsdParser reader;
    if (!KemXsdParserConstruct(&reader, schemaRoot, allocator))
        return nullptr;
    void* result = nullptr;
    if (KemXsdParserParseBytes(&reader, text, length, true))
        result = KemXsdParserTakeResult(&reader);
    else
        KEM_LOG_ERROR(Category(), "Syntax Error: Line %u, Column %u. %s", reader.tokenizer.line,
                      reader.tokenizer.column, KemStringGetCStr(&reader.tokenizer.errorText));
    KemXsdParserDestruct(&reader);
    return result;
}

void* KemXsdParserParseCStr(const char* text, const KemXsdElement* const* schemaRoot, KemAllocator* allocator)
{
    return text ? KemXsdParserParseBuffer(text, (uint32_t)strlen(text), schemaRoot, allocator) : nullptr;
}
