// KemXsd: the schema descriptors that drive the XML reader (KemXsdParser) and the
// built-in simple types they refer to. Every message family is described by constant
// tables of these records, emitted by the binding generator (tools/bindgen) from the
// family's schema file; the reader knows nothing about any family and only walks the
// tables, calling the generated callbacks to create, fill, append and store records.
//
// Values move, they are not copied: a set or append callback takes over what the
// object holds (strings, vectors, nested records) and leaves the object empty, so the
// following destroy callback only releases the block. Records, strings, vectors and data
// buffers are relocatable (none points into itself), which makes a move a byte copy.
#pragma once

#include <cstdint>
#include <cstring>

#include "Os/KemAllocator.h"
#include "Os/KemDataBuffer.h"
#include "Os/KemString.h"
#include "Os/KemVector.h"

struct KemXsdElement;
struct KemXsdType;
struct KemXsdAttribute;

// Particle kinds.
enum KemXsdKind : uint32_t
{
    KemXsdKindSequence = 1,
    KemXsdKindChoice = 2,
    KemXsdKindAll = 3,
    KemXsdKindExtension = 4, // the base part of a derived type
    KemXsdKindElement = 5
};

// Maximum occurrences standing for "unbounded".
#define KEM_XSD_UNBOUNDED 0x1FFFFFFF

// How an element keeps raw XML.
enum KemXsdKeepRaw : uint8_t
{
    KemXsdKeepRawNone = 0,
    KemXsdKeepRawAny = 1,   // the catch-all "unparsed": matches any element name
    KemXsdKeepRawNamed = 2  // matches its own names only, kept whole as raw XML
};

// Attribute uses.
enum KemXsdUse : uint32_t
{
    KemXsdUseRequired = 1,
    KemXsdUseOptional = 3,
    KemXsdUseCatchAll = 4 // "unparsedAttr": receives every undeclared attribute
};

// Value reserved in every enumeration for a text that matches none of its literals.
#define KEM_XSD_ENUM_INVALID 0xFFFFFFFFu

// Generated callbacks. create / createItem return null when memory runs out; set and
// append move the object (or item) into the parent value (or vector) and return false
// only when the parent cannot take it (a vector that cannot grow); destroy / destroyItem
// release what create made.
typedef void* (*KemXsdCreateFunc)(KemAllocator* allocator);
typedef bool (*KemXsdSetFunc)(void* parent, void* object);
typedef void (*KemXsdDestroyFunc)(void* object, KemAllocator* allocator);
typedef bool (*KemXsdAppendFunc)(void* object, void* item);
// Attribute setter: converts text into the attribute of the record at value. The
// catch-all setter receives the attribute already written as XML (' name="value"',
// escaped) and appends it to what the record keeps. False when memory runs out.
typedef bool (*KemXsdAttributeSetFunc)(void* value, const KemString* text, KemAllocator* allocator);

struct KemXsdElement
{
    uint32_t kind;                   // KemXsdKind
    const char* name;                // long name; "" for groups and extensions
    int32_t minOccurs;
    int32_t maxOccurs;               // KEM_XSD_UNBOUNDED for unbounded
    uint32_t schemaLine;             // line of the declaration in the schema file
    uint8_t keepRaw;                 // KemXsdKeepRaw
    const KemXsdType* type;          // element type or extension base; null for groups
    const KemXsdElement* reference;  // element referred to, or null
    const char* const* shortNames;   // first entry: the compact name; or null
    uint32_t childCount;
    const KemXsdElement* const* children;
    KemXsdCreateFunc create;
    KemXsdSetFunc set;
    KemXsdCreateFunc createItem;
    KemXsdDestroyFunc destroy;
    KemXsdAppendFunc append;
    KemXsdDestroyFunc destroyItem;
};

// Simple-type operations. convert returns false when memory runs out or, for the number
// kinds, when the text is not a decimal number within the kind's range (the reader checks
// numbers first with KemXsdNumberTextValid, so that it can say which); any other text
// converts by the type's own rule.
struct KemXsdSimpleTypeOps
{
    const char* label;
    bool (*validate)(const void* facets, const void* value);
    bool (*convert)(void* value, const KemString* text);
    bool (*initialise)(void* value, KemAllocator* allocator);
};

struct KemXsdType
{
    const char* name;
    const KemXsdElement* extension;     // kind 4 element whose type is the base, or null
    const KemXsdElement* choiceContent; // kind 2, or null
    const KemXsdElement* allContent;    // kind 3 (or 1), or null
    uint32_t attributeCount;
    const KemXsdAttribute* const* attributes;
    const void* facets;                 // handed to validate (enumeration tables)
    const KemXsdType* base;             // restricted type; enumerations point to themselves
    const KemXsdSimpleTypeOps* ops;     // null for complex types
    const KemXsdType* substitute;       // null in every table of this system
};

struct KemXsdAttribute
{
    const char* name;
    const KemXsdType* type;
    uint32_t use;        // KemXsdUse
    uint32_t hasDefault;
    const char* defaultText;
    uint32_t schemaLine;
    KemXsdAttributeSetFunc setter;
};

// Facets of an enumeration: its literals in schema order; a value is the index of its
// literal, or, for a numeric enumeration, the number the literal spells.
struct KemXsdEnumFacets
{
    uint32_t count;
    const char* const* literals;
    const uint32_t* values;
};

// The value of the literal equal to text (exact, case-sensitive, in schema order), or
// KEM_XSD_ENUM_INVALID when none matches.
uint32_t KemXsdEnumFromText(const KemXsdEnumFacets* facets, const char* text, uint32_t length);
// The literal of value, or null when value belongs to no literal.
const char* KemXsdEnumToText(const KemXsdEnumFacets* facets, uint32_t value);
// The literal, or the empty text for a value without one (families that write such a
// value as an empty element).
inline const char* KemXsdEnumTextOrEmpty(const char* literal)
{
    return literal ? literal : "";
}
// Validate operation of enumerations: true for KEM_XSD_ENUM_INVALID too, since an
// unknown literal is accepted by the reader (the writer refuses it).
bool KemXsdEnumValidate(const void* facets, const void* value);

// ---- Built-in simple types ---------------------------------------------------------------

extern const KemXsdSimpleTypeOps KemXsdStringOps;  // KemString
extern const KemXsdSimpleTypeOps KemXsdIntOps;     // int32_t, decimal
extern const KemXsdSimpleTypeOps KemXsdUintOps;    // uint32_t, decimal
extern const KemXsdSimpleTypeOps KemXsdUint16Ops;  // uint16_t, decimal
extern const KemXsdSimpleTypeOps KemXsdInt64Ops;   // int64_t, decimal
extern const KemXsdSimpleTypeOps KemXsdUint64Ops;  // uint64_t, decimal
extern const KemXsdSimpleTypeOps KemXsdBoolOps;    // uint8_t 0 / 1
extern const KemXsdSimpleTypeOps KemXsdBase64Ops;  // KemDataBuffer

extern const KemXsdType KemXsdTypeString;
extern const KemXsdType KemXsdTypeNormalizedString;
extern const KemXsdType KemXsdTypeAnyURI;
extern const KemXsdType KemXsdTypeAnyType; // an element of this type is captured raw
extern const KemXsdType KemXsdTypeBoolean;
extern const KemXsdType KemXsdTypeDuration;
extern const KemXsdType KemXsdTypeInt;     // positiveInteger / integer held signed
extern const KemXsdType KemXsdTypeUint;    // positiveInteger held unsigned
extern const KemXsdType KemXsdTypeInt64;
extern const KemXsdType KemXsdTypeUint16;  // unsignedShort
extern const KemXsdType KemXsdTypeUint64;
extern const KemXsdType KemXsdTypeBase64Binary;
extern const KemXsdType KemXsdTypeNmToken;

// Conversions of the built-in operations (value, text). The string and data-buffer forms
// return false when memory runs out ("Error in data conversion to string."); a base64
// text that does not decode logs "Error while decoding base64Binary" and leaves an empty
// buffer. A number is read as decimal only: XML white space around it, a "-" for the
// signed kinds, digits (leading zeros included) and nothing else, within the kind's range;
// any other text (hexadecimal, "+", a sign on an unsigned kind, trailing characters, a
// value out of range, nothing) makes the conversion return false with the value 0. A
// boolean is true for "true" in any case
// and for "1" (XML Schema), surrounding whitespace ignored.
bool KemStringConvXml2C(void* value, const KemString* text);
bool KemIntConvXml2C(void* value, const KemString* text);
bool KemUintConvXml2C(void* value, const KemString* text);
bool KemUint16ConvXml2C(void* value, const KemString* text);
bool KemInt64ConvXml2C(void* value, const KemString* text);
bool KemUint64ConvXml2C(void* value, const KemString* text);
bool KemBoolConvXml2C(void* value, const KemString* text);
bool KemDataBufferConvXml2C(void* value, const KemString* text);
// The byte is 0 or 1.
bool KemBoolValidate(const void* facets, const void* value);
// True for the operations of the five number kinds.
bool KemXsdIsNumberOps(const KemXsdSimpleTypeOps* ops);
// False when ops is a number kind and the text is not a decimal number in its range;
// true otherwise (other kinds are not looked at).
bool KemXsdNumberTextValid(const KemXsdSimpleTypeOps* ops, const KemString* text);

// The "KemXsdParser" log category (registered on first use).
int KemXsdGetLogCategory();

// ---- Helpers for the generated callbacks -------------------------------------------------

// A block of sizeof(T) bytes from allocator, zero-filled; null when it cannot be had.
template <class T>
inline T* KemXsdAllocate(KemAllocator* allocator)
{
    void* p = KemAllocatorAllocate(allocator, (uint32_t)sizeof(T));
    if (p)
        memset(p, 0, sizeof(T));
    return static_cast<T*>(p);
}

template <class T>
inline void KemXsdFree(T* object, KemAllocator* allocator)
{
    if (object)
        KemAllocatorDeallocate(allocator, object, (uint32_t)sizeof(T));
}

// Moves *from into *to by bytes and leaves *from zeroed (an empty value of every kind).
template <class T>
inline void KemXsdMove(T* to, T* from)
{
    memcpy((void*)to, (const void*)from, sizeof(T));
    memset((void*)from, 0, sizeof(T));
}

// Moves *item onto the end of the vector, growing it to twice its size (at least 2) when
// full; the item is left zeroed. False, nothing changed, when the vector cannot grow.
template <class T>
inline bool KemXsdVectorMoveBack(KemVectorT<T>* v, T* item)
{
    if (v->end == v->capacityEnd)
    {
        const uint32_t size = (uint32_t)(v->end - v->begin);
        const uint64_t grown = size ? 2ull * size : 2ull;
        const uint32_t bytes = kem_container::StorageBytes(v->allocator, grown, sizeof(T));
        if (!bytes)
            return false;
        T* storage = static_cast<T*>(KemAllocatorAllocate(v->allocator, bytes));
        if (!storage)
            return false;
        if (size)
            memcpy((void*)storage, (const void*)v->begin, (size_t)size * sizeof(T));
        kem_container::FreeElements(v->allocator, v->begin, (uint64_t)(v->capacityEnd - v->begin));
        v->begin = storage;
        v->end = storage + size;
        v->capacityEnd = storage + grown;
    }
    KemXsdMove(v->end, item);
    ++v->end;
    return true;
}

// Callbacks shared by every generated table: make and release one value of a kind.
template <class T>
void* KemXsdCreatePlain(KemAllocator* allocator)
{
    return KemXsdAllocate<T>(allocator);
}

template <class T>
void KemXsdDestroyPlain(void* object, KemAllocator* allocator)
{
    KemXsdFree(static_cast<T*>(object), allocator);
}

// A record (string, message record, union) made with its ConstructDefault.
template <class T, auto ConstructDefaultF>
void* KemXsdCreateRecord(KemAllocator* allocator)
{
    T* object = KemXsdAllocate<T>(allocator);
    if (object)
        ConstructDefaultF(object, allocator);
    return object;
}

template <class T, auto DestructF>
void KemXsdDestroyRecord(void* object, KemAllocator* allocator)
{
    if (!object)
        return;
    DestructF(static_cast<T*>(object));
    KemXsdFree(static_cast<T*>(object), allocator);
}

// An empty vector of T on the allocator.
template <class T>
void* KemXsdCreateVector(KemAllocator* allocator)
{
    KemVectorT<T>* v = KemXsdAllocate<KemVectorT<T>>(allocator);
    if (v)
        v->allocator = allocator;
    return v;
}

template <class T, auto DestructF>
void KemXsdDestroyVector(void* object, KemAllocator* allocator)
{
    if (!object)
        return;
    DestructF(static_cast<KemVectorT<T>*>(object));
    KemXsdFree(static_cast<KemVectorT<T>*>(object), allocator);
}

template <class T>
bool KemXsdAppendVector(void* object, void* item)
{
    return KemXsdVectorMoveBack(static_cast<KemVectorT<T>*>(object), static_cast<T*>(item));
}

// The byte-wise equality and order that vector element families of message records
// carry (no message type has a member-wise one).
template <class T>
bool KemXsdBytesEqual(const T* a, const T* b)
{
    return memcmp(a, b, sizeof(T)) == 0;
}

template <class T>
bool KemXsdBytesLess(const T* a, const T* b)
{
    return memcmp(a, b, sizeof(T)) < 0;
}

// Exchanges two values byte for byte.
template <class T>
inline void KemXsdSwap(T* a, T* b)
{
    unsigned char tmp[sizeof(T)];
    memcpy(tmp, (const void*)a, sizeof(T));
    memcpy((void*)a, (const void*)b, sizeof(T));
    memcpy((void*)b, tmp, sizeof(T));
}

// The prefix to write in an end tag: only when prefix and namespace are both given.
inline const char* KemXsdQualifiedPrefix(const char* prefix, const char* ns)
{
    return (prefix && *prefix && ns && *ns) ? prefix : nullptr;
}
