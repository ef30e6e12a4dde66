/*
 * Builds, copies, compares and destroys the records that describe a media connection, from cipher
 * settings and master keys up to the connection itself. The structs are plain data, so ownership
 * is kept by the functions: construct calls fill raw storage, and destruct calls must end each
 * record that was built. Assignment makes a full copy on the source's allocator before it gives up
 * the old contents. A connection owns its components and an optional SRTP record; a component owns
 * its optional cipher and authentication records. Failure is reported as null or false, and
 * multi-step copies undo the parts already built.
 */
#include "MediaDescription/KemConnection.h"

#include <cstring>

// The header binds each of these lists to an ops type made of this file's copy, destruct, assign
// and equality functions, so a change to one of those functions also changes how lists of that
// record behave.
KEM_VECTOR_IMPLEMENT_IN(KemComponent, KemComponent, "KemConnection");
KEM_VECTOR_IMPLEMENT_IN(KemMasterKey, KemMasterKey, "KemConnection");
KEM_VECTOR_IMPLEMENT_IN(KemConnection, KemConnection, "KemConnection");

namespace
{

// Constructs into raw storage, so dst must not already hold a live string. The copy goes by
// src->length and not by a terminator, which lets salts and keys with zero bytes inside come
// through whole.
bool CopyString(KemString* dst, const KemString* src, KemAllocator* allocator)
{
    return KemStringConstructCStrLen(dst, KemStringGetCStr(src), src->length, allocator) != nullptr;
}

// Unlike CopyString, this needs a dst that is already constructed. Null text gives false with dst
// untouched.
bool AssignText(KemString* dst, const char* text)
{
    return text && KemStringAssignCStr(dst, text) != nullptr;
}

// Copy-then-replace assignment shared by the records: the target is only touched once the
// copy is complete, so a failed assignment leaves it as it was.
template <class T, T* (*Copy)(T*, const T*), void (*Destroy)(T*)>
T* AssignByCopy(T* dst, const T* src)
{
    // Self-assignment returns before any allocation, so it cannot fail.
    if (dst == src)
        return dst;
    // This local is filled by Copy and then handed over bitwise. It must not be passed to Destroy
    // after the memcpy, or dst and the local would both release the same storage.
    T copy;
    if (!Copy(&copy, src))
        return nullptr;
    // Destroying only after the copy is made also lets src be something that dst itself owns.
    Destroy(dst);
    // The bitwise move works only while T holds no pointer into itself. The allocator field moves
    // too, so dst is on the source's allocator from here on.
    memcpy((void*)dst, (const void*)&copy, sizeof(T));
    return dst;
}

// Returns raw storage with no field set; a construct function has to succeed on it before anything
// reads or destructs it.
template <class T>
T* Allocate(KemAllocator* allocator)
{
    return static_cast<T*>(KemAllocatorAllocate(allocator, (uint32_t)sizeof(T)));
}

// Gives back the record's storage only. The caller destructs the contents first and passes the
// same allocator that Allocate was given.
template <class T>
void Free(T* p, KemAllocator* allocator)
{
    KemAllocatorDeallocate(allocator, p, (uint32_t)sizeof(T));
}

// A new record copied from src on allocator, or null.
template <class T, T* (*Copy)(T*, const T*)>
T* NewCopy(const T* src, KemAllocator* allocator)
{
    // Only the record itself is placed through the allocator argument. The encryption and
    // authentication copies put their strings on the allocator stored in src.
    T* p = Allocate<T>(allocator);
    if (!p)
        return nullptr;
    if (!Copy(p, src))
    {
        // A failed Copy has already undone its own parts, so the bare storage is all that is left
        // to release; calling a destruct function here would work on parts that are already gone.
        Free(p, allocator);
        return nullptr;
    }
    return p;
}

} // namespace

// ---- KemEncryption ------------------------------------------------------------------------------

KemEncryption* KemEncryptionConstruct(KemEncryption* e, const char* algorithm, KemAllocator* allocator)
{
    if (!algorithm)
        return nullptr;
    // A borrowed string header over the caller's text, made without allocating. It is only read as
    // the source of a copy, so the const_cast never leads to a write, and it must not be
    // destructed because it does not own the text.
    KemString text = {allocator, const_cast<char*>(algorithm), (uint32_t)strlen(algorithm), 0};
    return KemEncryptionConstructFromString(e, &text, allocator);
}

// Expects raw storage. If it returns null, mode has not been constructed, so the caller must not
// pass e to KemEncryptionDestruct.
KemEncryption* KemEncryptionConstructFromString(KemEncryption* e, const KemString* algorithm, KemAllocator* allocator)
{
    if (!CopyString(&e->algorithm, algorithm, allocator))
        return nullptr;
    KemStringConstructDefault(&e->mode, allocator);
    e->hasMode = 0;
    e->keyLength = 0;
    e->allocator = allocator;
    return e;
}

KemEncryption* KemEncryptionConstructCopy(KemEncryption* e, const KemEncryption* other)
{
    if (!CopyString(&e->algorithm, &other->algorithm, other->allocator))
        return nullptr;
    if (!CopyString(&e->mode, &other->mode, other->allocator))
    {
        // Here the algorithm is the only part built so far; without this step a failed mode copy
        // would leak it.
        KemStringDestruct(&e->algorithm);
        return nullptr;
    }
    e->hasMode = other->hasMode;
    e->keyLength = other->keyLength;
    e->allocator = other->allocator;
    return e;
}

KemEncryption* KemEncryptionAssign(KemEncryption* e, const KemEncryption* other)
{
    return AssignByCopy<KemEncryption, &KemEncryptionConstructCopy, &KemEncryptionDestruct>(e, other);
}

void KemEncryptionDestruct(KemEncryption* e)
{
    KemStringDestruct(&e->algorithm);
    KemStringDestruct(&e->mode);
    // With hasMode cleared, the mode getters return null for a destructed record instead of
    // reaching into the released string.
    e->hasMode = 0;
}

bool KemEncryptionSetAlgorithm(KemEncryption* e, const KemString* algorithm)
{
    return algorithm && KemStringAssign(&e->algorithm, algorithm) != nullptr;
}

bool KemEncryptionSetAlgorithmCStr(KemEncryption* e, const char* algorithm)
{
    return AssignText(&e->algorithm, algorithm);
}

bool KemEncryptionSetMode(KemEncryption* e, const char* mode)
{
    if (!AssignText(&e->mode, mode))
        return false;
    // Set only after the text is in place, so a failed call leaves the earlier flag as it was. No
    // setter clears hasMode again; a record loses its mode by being assigned from one without a
    // mode, or by being destructed.
    e->hasMode = 1;
    return true;
}

bool KemEncryptionSetModeFromString(KemEncryption* e, const KemString* mode)
{
    if (!mode || !KemStringAssign(&e->mode, mode))
        return false;
    e->hasMode = 1;
    return true;
}

// Stores the value with no range check, zero included, and so returns true for every input.
bool KemEncryptionSetKeyLength(KemEncryption* e, uint32_t keyLength)
{
    e->keyLength = keyLength;
    return true;
}

const KemString* KemEncryptionGetAlgorithm(const KemEncryption* e)
{
    return &e->algorithm;
}

// The text belongs to the record. Setting the algorithm, assigning the record or destructing it
// can invalidate the pointer, so callers that need it longer must copy it.
const char* KemEncryptionGetAlgorithmCStr(const KemEncryption* e)
{
    return KemStringGetCStr(&e->algorithm);
}

// Null means that no mode was set, which keeps that case apart from a mode that is present.
const KemString* KemEncryptionGetMode(const KemEncryption* e)
{
    return e->hasMode ? &e->mode : nullptr;
}

const char* KemEncryptionGetModeCStr(const KemEncryption* e)
{
    return e->hasMode ? KemStringGetCStr(&e->mode) : nullptr;
}

uint32_t KemEncryptionGetKeyLength(const KemEncryption* e)
{
    return e->keyLength;
}

// ---- KemAuthentication --------------------------------------------------------------------------

KemAuthentication* KemAuthenticationConstruct(KemAuthentication* a, const char* algorithm, KemAllocator* allocator)
{
    if (!algorithm)
        return nullptr;
    // Borrowed header as in KemEncryptionConstruct: it is read once for the copy and never
    // destructed.
    KemString text = {allocator, const_cast<char*>(algorithm), (uint32_t)strlen(algorithm), 0};
    return KemAuthenticationConstructFromString(a, &text, allocator);
}

// Follows the same steps and the same failure rule as the encryption record: after a null return
// nothing in a may be destructed.
KemAuthentication* KemAuthenticationConstructFromString(KemAuthentication* a, const KemString* algorithm,
                                                        KemAllocator* allocator)
{
    if (!CopyString(&a->algorithm, algorithm, allocator))
        return nullptr;
    KemStringConstructDefault(&a->mode, allocator);
    a->keyLength = 0;
    a->tagLength = 0;
    a->hasMode = 0;
    a->allocator = allocator;
    return a;
}

KemAuthentication* KemAuthenticationConstructCopy(KemAuthentication* a, const KemAuthentication* other)
{
    if (!CopyString(&a->algorithm, &other->algorithm, other->allocator))
        return nullptr;
    if (!CopyString(&a->mode, &other->mode, other->allocator))
    {
        KemStringDestruct(&a->algorithm);
        return nullptr;
    }
    // Every field has to be carried over here by hand. KemAuthenticationAssign and
    // KemComponentConstructCopy both go through this function, so a field added to the struct but
    // not to this list would be lost in those too.
    a->keyLength = other->keyLength;
    a->tagLength = other->tagLength;
    a->hasMode = other->hasMode;
    a->allocator = other->allocator;
    return a;
}

KemAuthentication* KemAuthenticationAssign(KemAuthentication* a, const KemAuthentication* other)
{
    return AssignByCopy<KemAuthentication, &KemAuthenticationConstructCopy, &KemAuthenticationDestruct>(a, other);
}

void KemAuthenticationDestruct(KemAuthentication* a)
{
    KemStringDestruct(&a->algorithm);
    KemStringDestruct(&a->mode);
    a->hasMode = 0;
}

bool KemAuthenticationSetAlgorithm(KemAuthentication* a, const KemString* algorithm)
{
    return algorithm && KemStringAssign(&a->algorithm, algorithm) != nullptr;
}

bool KemAuthenticationSetAlgorithmCStr(KemAuthentication* a, const char* algorithm)
{
    return AssignText(&a->algorithm, algorithm);
}

bool KemAuthenticationSetMode(KemAuthentication* a, const char* mode)
{
    if (!AssignText(&a->mode, mode))
        return false;
    a->hasMode = 1;
    return true;
}

bool KemAuthenticationSetModeFromString(KemAuthentication* a, const KemString* mode)
{
    if (!mode || !KemStringAssign(&a->mode, mode))
        return false;
    a->hasMode = 1;
    return true;
}

bool KemAuthenticationSetKeyLength(KemAuthentication* a, uint32_t keyLength)
{
    a->keyLength = keyLength;
    return true;
}

bool KemAuthenticationSetTagLength(KemAuthentication* a, uint32_t tagLength)
{
    a->tagLength = tagLength;
    return true;
}

const KemString* KemAuthenticationGetAlgorithm(const KemAuthentication* a)
{
    return &a->algorithm;
}

const char* KemAuthenticationGetAlgorithmCStr(const KemAuthentication* a)
{
    return KemStringGetCStr(&a->algorithm);
}

const KemString* KemAuthenticationGetMode(const KemAuthentication* a)
{
    return &a->mode;
}

const char* KemAuthenticationGetModeCStr(const KemAuthentication* a)
{
    return KemStringGetCStr(&a->mode);
}

uint32_t KemAuthenticationGetKeyLength(const KemAuthentication* a)
{
    return a->keyLength;
}

uint32_t KemAuthenticationGetTagLength(const KemAuthentication* a)
{
    return a->tagLength;
}

// ---- KemComponent -------------------------------------------------------------------------------

KemComponent* KemComponentConstruct(KemComponent* c, uint32_t id, const KemVector_KemTransportAddress* addresses,
                                    KemAllocator* allocator)
{
    // The owned pointers are nulled before anything can fail, because KemComponentDestruct and the
    // settings calls use null to tell that there is no record.
    c->id = id;
    c->authentication = nullptr;
    c->encryption = nullptr;
    c->allocator = allocator;
    if (!addresses)
    {
        // A null list is valid input and gives a component without addresses, to be filled later
        // by KemComponentSetAddresses or KemComponentAddAddress.
        KemVector_KemTransportAddressConstructDefault(&c->addresses, allocator);
        return c;
    }
    // The list is built on this component's allocator first and then assigned, so the addresses do
    // not depend on the allocator of the caller's list.
    if (!KemVector_KemTransportAddressConstructDefault(&c->addresses, allocator) ||
        !KemVector_KemTransportAddressAssign(&c->addresses, addresses))
    {
        KemVector_KemTransportAddressDestruct(&c->addresses);
        return nullptr;
    }
    return c;
}

KemComponent* KemComponentConstructCopy(KemComponent* c, const KemComponent* other)
{
    // Allocator, both pointers and the address list are put in a destructible state first.
    // KemComponentDestruct can then undo a copy that stops part way, since it skips null records
    // and frees through c->allocator.
    KemAllocator* a = other->allocator;
    c->allocator = a;
    c->authentication = nullptr;
    c->encryption = nullptr;
    // The list takes this component's allocator, also when the source list had another.
    KemVector_KemTransportAddressConstructDefault(&c->addresses, a);
    if (other->authentication)
    {
        c->authentication = NewCopy<KemAuthentication, &KemAuthenticationConstructCopy>(other->authentication, a);
        if (!c->authentication)
            return nullptr;
    }
    if (other->encryption)
    {
        c->encryption = NewCopy<KemEncryption, &KemEncryptionConstructCopy>(other->encryption, a);
        if (!c->encryption)
        {
            // Releases the authentication copy, if one was made, together with the still empty
            // address list.
            KemComponentDestruct(c);
            return nullptr;
        }
    }
    c->id = other->id;
    if (!KemVector_KemTransportAddressAssign(&c->addresses, &other->addresses))
    {
        KemComponentDestruct(c);
        return nullptr;
    }
    return c;
}

KemComponent* KemComponentAssign(KemComponent* c, const KemComponent* other)
{
    return AssignByCopy<KemComponent, &KemComponentConstructCopy, &KemComponentDestruct>(c, other);
}

void KemComponentDestruct(KemComponent* c)
{
    // Each settings record is destructed before it is freed, since its strings have storage of
    // their own. Free must get the component's allocator, which is where NewCopy and the settings
    // calls took the record from. Nulling the pointers makes the component read as having no
    // settings.
    if (c->authentication)
    {
        KemAuthenticationDestruct(c->authentication);
        Free(c->authentication, c->allocator);
        c->authentication = nullptr;
    }
    if (c->encryption)
    {
        KemEncryptionDestruct(c->encryption);
        Free(c->encryption, c->allocator);
        c->encryption = nullptr;
    }
    KemVector_KemTransportAddressDestruct(&c->addresses);
}

uint32_t KemComponentGetId(const KemComponent* c)
{
    return c->id;
}

bool KemComponentSetId(KemComponent* c, uint32_t id)
{
    c->id = id;
    return true;
}

bool KemComponentSetAddresses(KemComponent* c, const KemVector_KemTransportAddress* addresses)
{
    return KemVector_KemTransportAddressAssign(&c->addresses, addresses);
}

// Appends without looking for duplicates, so adding the same address twice is not filtered here.
bool KemComponentAddAddress(KemComponent* c, const KemTransportAddress* address)
{
    return KemVector_KemTransportAddressPushBack(&c->addresses, address);
}

// Works as create or update. Starting from no record, ("AES", "CM", 128) creates one with that
// mode and length; a following ("AES", null, 256) updates the same record, keeps "CM" and changes
// the length to 256. With a null mode on the very first call, hasMode stays 0 and the mode getters
// return null.
bool KemComponentSetEncryptionFromStrings(KemComponent* c, const KemString* algorithm, const KemString* mode,
                                          uint32_t keyLength)
{
    if (!algorithm)
        return false;
    if (!c->encryption)
    {
        KemEncryption* e = Allocate<KemEncryption>(c->allocator);
        if (!e)
            return false;
        if (!KemEncryptionConstructFromString(e, algorithm, c->allocator))
        {
            Free(e, c->allocator);
            return false;
        }
        // The record is attached only once it is fully constructed, so c->encryption is either
        // null or usable, and the failure paths above leave the component as it was.
        c->encryption = e;
    }
    else if (!KemEncryptionSetAlgorithm(c->encryption, algorithm))
        return false;
    if (mode)
        KemEncryptionSetModeFromString(c->encryption, mode);
    c->encryption->keyLength = keyLength;
    return true;
}

bool KemComponentSetEncryption(KemComponent* c, const char* algorithm, const char* mode, uint32_t keyLength)
{
    if (!algorithm)
        return false;
    // Both headers borrow the caller's text for the length of this call; the callee copies what it
    // keeps.
    KemString a = {c->allocator, const_cast<char*>(algorithm), (uint32_t)strlen(algorithm), 0};
    KemString m = {c->allocator, const_cast<char*>(mode ? mode : ""), mode ? (uint32_t)strlen(mode) : 0u, 0};
    // A null mode has to be passed on as a null pointer, not as m, because the callee takes null
    // as "keep the mode there is". When mode is null, m is therefore never read.
    return KemComponentSetEncryptionFromStrings(c, &a, mode ? &m : nullptr, keyLength);
}

// Same create-or-update scheme as for encryption, with a tag length in addition. Both lengths are
// overwritten on each successful call, so a caller that wants to change only one must pass the
// current value of the other.
bool KemComponentSetAuthenticationFromStrings(KemComponent* c, const KemString* algorithm, const KemString* mode,
                                              uint32_t keyLength, uint32_t tagLength)
{
    if (!algorithm)
        return false;
    if (!c->authentication)
    {
        KemAuthentication* a = Allocate<KemAuthentication>(c->allocator);
        if (!a)
            return false;
        if (!KemAuthenticationConstructFromString(a, algorithm, c->allocator))
        {
            Free(a, c->allocator);
            return false;
        }
        // Attached last, for the same reason as the encryption record: a failed construction must
        // not leave a pointer to freed storage in the component.
        c->authentication = a;
    }
    else if (!KemAuthenticationSetAlgorithm(c->authentication, algorithm))
        return false;
    c->authentication->keyLength = keyLength;
    c->authentication->tagLength = tagLength;
    if (mode)
        KemAuthenticationSetModeFromString(c->authentication, mode);
    return true;
}

bool KemComponentSetAuthentication(KemComponent* c, const char* algorithm, const char* mode, uint32_t keyLength,
                                   uint32_t tagLength)
{
    if (!algorithm)
        return false;
    KemString a = {c->allocator, const_cast<char*>(algorithm), (uint32_t)strlen(algorithm), 0};
    KemString m = {c->allocator, const_cast<char*>(mode ? mode : ""), mode ? (uint32_t)strlen(mode) : 0u, 0};
    return KemComponentSetAuthenticationFromStrings(c, &a, mode ? &m : nullptr, keyLength, tagLength);
}

// Hands out the owned record itself, or null. The pointer ends with the component, and also when
// KemComponentAssign replaces its contents.
const KemEncryption* KemComponentGetEncryption(const KemComponent* c)
{
    return c->encryption;
}

const KemAuthentication* KemComponentGetAuthentication(const KemComponent* c)
{
    return c->authentication;
}

const char* KemComponentGetEncryptionAlgorithm(const KemComponent* c)
{
    return c->encryption ? KemStringGetCStr(&c->encryption->algorithm) : nullptr;
}

const KemString* KemComponentGetEncryptionMode(const KemComponent* c)
{
    return c->encryption ? KemEncryptionGetMode(c->encryption) : nullptr;
}

const char* KemComponentGetEncryptionModeCStr(const KemComponent* c)
{
    return c->encryption ? KemEncryptionGetModeCStr(c->encryption) : nullptr;
}

// A result of 0 can mean either no record or a stored length of 0; KemComponentGetEncryption tells
// the two apart.
uint32_t KemComponentGetEncryptionKeyLength(const KemComponent* c)
{
    return c->encryption ? c->encryption->keyLength : 0;
}

const char* KemComponentGetAuthenticationAlgorithm(const KemComponent* c)
{
    return c->authentication ? KemStringGetCStr(&c->authentication->algorithm) : nullptr;
}

const KemString* KemComponentGetAuthenticationMode(const KemComponent* c)
{
    return c->authentication ? &c->authentication->mode : nullptr;
}

const char* KemComponentGetAuthenticationModeCStr(const KemComponent* c)
{
    return c->authentication ? KemStringGetCStr(&c->authentication->mode) : nullptr;
}

uint32_t KemComponentGetAuthenticationKeyLength(const KemComponent* c)
{
    return c->authentication ? c->authentication->keyLength : 0;
}

uint32_t KemComponentGetAuthenticationTagLength(const KemComponent* c)
{
    return c->authentication ? c->authentication->tagLength : 0;
}

// The encryption and authentication records are left out, so a difference in cipher settings alone
// does not make two components differ.
bool KemComponentListEqualOp(const KemComponent* a, const KemComponent* b)
{
    return a->id == b->id && KemVector_KemTransportAddressEqual(&a->addresses, &b->addresses);
}

// ---- KemMasterKey -------------------------------------------------------------------------------

KemMasterKey* KemMasterKeyConstruct(KemMasterKey* k, const void* saltBytes, uint32_t saltLength, const void* keyBytes,
                                    uint32_t keyLength, KemAllocator* allocator)
{
    // Salt and key are raw bytes, so they are copied by count; a zero byte inside them does not
    // end the copy.
    if (!KemStringConstructCStrLen(&k->salt, static_cast<const char*>(saltBytes), saltLength, allocator))
        return nullptr;
    if (!KemStringConstructCStrLen(&k->key, static_cast<const char*>(keyBytes), keyLength, allocator))
    {
        KemStringDestruct(&k->salt);
        return nullptr;
    }
    // From here nothing can return null, so the remaining fields are set without any undo step.
    // Zero in the rate, window and lifetime fields stands for "not given".
    KemStringConstructDefault(&k->mki, allocator);
    k->saltLength = saltLength;
    k->keyLength = keyLength;
    k->keyDerivationRate = 0;
    k->hasMki = 0;
    k->mkiLength = 0;
    k->replayWindowSize = 0;
    k->lifeTime = 0;
    k->allocator = allocator;
    return k;
}

KemMasterKey* KemMasterKeyConstructCopy(KemMasterKey* k, const KemMasterKey* other)
{
    KemAllocator* a = other->allocator;
    if (!CopyString(&k->salt, &other->salt, a))
        return nullptr;
    if (!CopyString(&k->key, &other->key, a))
    {
        KemStringDestruct(&k->salt);
        return nullptr;
    }
    if (!CopyString(&k->mki, &other->mki, a))
    {
        // Each failure step undoes exactly the strings built before it: none for the salt, the
        // salt for the key, and both for the MKI.
        KemStringDestruct(&k->key);
        KemStringDestruct(&k->salt);
        return nullptr;
    }
    // The recorded lengths are copied as they stand, not recomputed from the strings, so a copy
    // matches its source even after KemMasterKeySetSalt or KemMasterKeySetKey changed the bytes.
    k->saltLength = other->saltLength;
    k->keyLength = other->keyLength;
    k->keyDerivationRate = other->keyDerivationRate;
    k->hasMki = other->hasMki;
    k->mkiLength = other->mkiLength;
    k->replayWindowSize = other->replayWindowSize;
    k->lifeTime = other->lifeTime;
    k->allocator = a;
    return k;
}

KemMasterKey* KemMasterKeyAssign(KemMasterKey* k, const KemMasterKey* other)
{
    return AssignByCopy<KemMasterKey, &KemMasterKeyConstructCopy, &KemMasterKeyDestruct>(k, other);
}

void KemMasterKeyDestruct(KemMasterKey* k)
{
    // The key material is wiped before its storage goes back.
    KemStringDestructWiped(&k->salt);
    KemStringDestructWiped(&k->key);
    KemStringDestruct(&k->mki);
    k->hasMki = 0;
}

bool KemMasterKeySetSalt(KemMasterKey* k, const void* bytes, uint32_t length)
{
    return KemStringAssignCStrLen(&k->salt, static_cast<const char*>(bytes), length) != nullptr;
}

bool KemMasterKeySetKey(KemMasterKey* k, const void* bytes, uint32_t length)
{
    return KemStringAssignCStrLen(&k->key, static_cast<const char*>(bytes), length) != nullptr;
}

const KemString* KemMasterKeyGetSalt(const KemMasterKey* k)
{
    return &k->salt;
}

// Reads the string's own length, not the saltLength field. If a key is constructed with a 14-byte
// salt and then given a 12-byte one, the field still says 14 while this returns 12.
uint32_t KemMasterKeyGetSaltLength(const KemMasterKey* k)
{
    return k->salt.length;
}

const KemString* KemMasterKeyGetKey(const KemMasterKey* k)
{
    return &k->key;
}

uint32_t KemMasterKeyGetKeyLength(const KemMasterKey* k)
{
    return k->key.length;
}

bool KemMasterKeySetMki(KemMasterKey* k, const char* text, uint32_t length)
{
    // The length is recorded independently of the text, which is copied up to its terminator. With
    // text "1" and length 4, the stored string is "1" and KemMasterKeyGetMkiLength returns 4.
    k->mkiLength = length;
    k->hasMki = 1;
    return AssignText(&k->mki, text);
}

const KemString* KemMasterKeyGetMki(const KemMasterKey* k)
{
    return k->hasMki ? &k->mki : nullptr;
}

const char* KemMasterKeyGetMkiCStr(const KemMasterKey* k)
{
    return k->hasMki ? KemStringGetCStr(&k->mki) : nullptr;
}

uint32_t KemMasterKeyGetMkiLength(const KemMasterKey* k)
{
    return k->hasMki ? k->mkiLength : 0;
}

bool KemMasterKeySetKeyDerivationRate(KemMasterKey* k, uint32_t rate)
{
    k->keyDerivationRate = rate;
    return true;
}

uint32_t KemMasterKeyGetKeyDerivationRate(const KemMasterKey* k)
{
    return k->keyDerivationRate;
}

bool KemMasterKeySetReplayWindowSize(KemMasterKey* k, uint32_t size)
{
    k->replayWindowSize = size;
    return true;
}

uint32_t KemMasterKeyGetReplayWindowSize(const KemMasterKey* k)
{
    return k->replayWindowSize;
}

bool KemMasterKeySetLifeTime(KemMasterKey* k, uint32_t lifeTime)
{
    k->lifeTime = lifeTime;
    return true;
}

uint32_t KemMasterKeyGetLifeTime(const KemMasterKey* k)
{
    return k->lifeTime;
}

// MKI, derivation rate, window size and lifetime are ignored: two records with the same salt and
// key are equal even if one has lifeTime 0 and the other 5.
bool KemMasterKeyEqual(const KemMasterKey* a, const KemMasterKey* b)
{
    return KemStringEqual(&a->salt, &b->salt) && KemStringEqual(&a->key, &b->key);
}

// ---- KemSrtp ------------------------------------------------------------------------------------

KemSrtp* KemSrtpConstruct(KemSrtp* srtp, KemAllocator* allocator)
{
    KemVector_KemMasterKeyConstructDefault(&srtp->masterKeys, allocator);
    srtp->allocator = allocator;
    return srtp;
}

KemSrtp* KemSrtpConstructCopy(KemSrtp* srtp, const KemSrtp* other)
{
    if (!KemVector_KemMasterKeyConstructCopy(&srtp->masterKeys, &other->masterKeys))
        return nullptr;
    srtp->allocator = other->allocator;
    return srtp;
}

KemSrtp* KemSrtpAssign(KemSrtp* srtp, const KemSrtp* other)
{
    return AssignByCopy<KemSrtp, &KemSrtpConstructCopy, &KemSrtpDestruct>(srtp, other);
}

void KemSrtpDestruct(KemSrtp* srtp)
{
    KemVector_KemMasterKeyDestruct(&srtp->masterKeys);
    srtp->allocator = nullptr;
}

// The list keeps its own copy, so the caller still owns masterKey and must destruct it.
bool KemSrtpAddMasterKey(KemSrtp* srtp, const KemMasterKey* masterKey)
{
    return KemVector_KemMasterKeyPushBack(&srtp->masterKeys, masterKey);
}

uint32_t KemSrtpGetMasterKeyCount(const KemSrtp* srtp)
{
    return KemVector_KemMasterKeySize(&srtp->masterKeys);
}

// Plain pointer arithmetic with no bounds check; test the index against KemSrtpGetMasterKeyCount
// first. The pointer refers to the list's own storage, so do not hold it across a
// KemSrtpAddMasterKey call.
const KemMasterKey* KemSrtpGetMasterKey(const KemSrtp* srtp, uint32_t index)
{
    return srtp->masterKeys.begin + index;
}

const KemVector_KemMasterKey* KemSrtpGetMasterKeys(const KemSrtp* srtp)
{
    return &srtp->masterKeys;
}

// ---- KemConnection ------------------------------------------------------------------------------

namespace
{

// Shared by both constructors so that each list and string is valid, though empty, before anything
// is assigned to it or destructed. A new list or string member must be added here as well as in
// KemConnectionDestruct.
void ConstructLists(KemConnection* c, KemAllocator* allocator)
{
    KemVector_KemComponentConstructDefault(&c->components, allocator);
    KemVector_KemMediaConstructDefault(&c->receiveMedia, allocator);
    KemVector_KemMediaFeedbackConstructDefault(&c->feedbackMessages, allocator);
    KemVector_KemMediaExtensionHeaderConstructDefault(&c->extHeaders, allocator);
    KemStringConstructDefault(&c->username, allocator);
    KemStringConstructDefault(&c->password, allocator);
}

void DestroySrtp(KemConnection* c)
{
    if (c->srtp)
    {
        KemSrtpDestruct(c->srtp);
        // The storage must go back to the connection's allocator, not the one in the record:
        // KemSrtpDestruct has just nulled srtp->allocator, and after KemConnectionSetSrtp it may
        // have been the source's.
        Free(c->srtp, c->allocator);
        c->srtp = nullptr;
    }
}

} // namespace

KemConnection* KemConnectionConstruct(KemConnection* c, uint32_t id, KemMediaType type, uint32_t profile,
                                      KemAllocator* allocator)
{
    c->id = id;
    c->type = type;
    c->lite = 0;
    c->profile = profile;
    c->srtp = nullptr;
    c->oldAbaFeedback = 0;
    c->extHeadersEnabled = 1;
    c->hasExtHeaders = 0;
    c->hasFeedbackMessages = 0;
    c->hasReceiveMedia = 0;
    c->hasUsername = 0;
    c->hasPassword = 0;
    c->allocator = allocator;
    ConstructLists(c, allocator);
    return c;
}

KemConnection* KemConnectionConstructCopy(KemConnection* c, const KemConnection* other)
{
    KemAllocator* a = other->allocator;
    // These three steps come first because the failure path calls KemConnectionDestruct, which
    // reads srtp and allocator and destructs every list and string.
    c->allocator = a;
    c->srtp = nullptr;
    ConstructLists(c, a);
    // The chain stops at the first failed copy. Members after it stay empty but constructed, so
    // one destruct call handles a stop at any point.
    bool ok = KemVector_KemComponentAssign(&c->components, &other->components) &&
              KemVector_KemMediaAssign(&c->receiveMedia, &other->receiveMedia) &&
              KemVector_KemMediaFeedbackAssign(&c->feedbackMessages, &other->feedbackMessages) &&
              KemVector_KemMediaExtensionHeaderAssign(&c->extHeaders, &other->extHeaders) &&
              KemStringAssign(&c->username, &other->username) && KemStringAssign(&c->password, &other->password);
    if (ok && other->srtp)
    {
        c->srtp = NewCopy<KemSrtp, &KemSrtpConstructCopy>(other->srtp, a);
        ok = c->srtp != nullptr;
    }
    if (!ok)
    {
        KemConnectionDestruct(c);
        return nullptr;
    }
    // Nothing can fail from here on. Each plain field is listed by hand, and KemConnectionAssign
    // relies on this list too, so a new field must be added here to survive copying.
    c->oldAbaFeedback = other->oldAbaFeedback;
    c->extHeadersEnabled = other->extHeadersEnabled;
    c->hasExtHeaders = other->hasExtHeaders;
    c->hasFeedbackMessages = other->hasFeedbackMessages;
    c->hasReceiveMedia = other->hasReceiveMedia;
    c->hasUsername = other->hasUsername;
    c->hasPassword = other->hasPassword;
    c->profile = other->profile;
    c->type = other->type;
    c->lite = other->lite;
    c->id = other->id;
    return c;
}

KemConnection* KemConnectionAssign(KemConnection* c, const KemConnection* other)
{
    return AssignByCopy<KemConnection, &KemConnectionConstructCopy, &KemConnectionDestruct>(c, other);
}

void KemConnectionDestruct(KemConnection* c)
{
    // Has to run while c->allocator is still set, since the SRTP record is freed through it.
    DestroySrtp(c);
    KemVector_KemComponentDestruct(&c->components);
    KemVector_KemMediaDestruct(&c->receiveMedia);
    KemVector_KemMediaFeedbackDestruct(&c->feedbackMessages);
    KemVector_KemMediaExtensionHeaderDestruct(&c->extHeaders);
    KemStringDestruct(&c->username);
    KemStringDestructWiped(&c->password); // the connectivity-check password
}

// Ids are not kept unique by KemConnectionAddComponent, and the first match wins: with ids 0, 1, 1
// a search for 1 gives the second element and never the third. An empty list gives null. The
// result points into the list, so clearing or replacing the components ends its use.
KemComponent* KemConnectionFindComponent(KemConnection* c, uint32_t id)
{
    for (KemComponent* p = c->components.begin; p != c->components.end; ++p)
        if (p->id == id)
            return p;
    return nullptr;
}

const KemSrtp* KemConnectionGetSrtp(const KemConnection* c)
{
    return c->srtp;
}

// srtp must point to a constructed record; null is not a way to remove the one held. The caller
// keeps its own record, as only a copy is stored.
bool KemConnectionSetSrtp(KemConnection* c, const KemSrtp* srtp)
{
    // An existing record is refilled in place, so the address that KemConnectionGetSrtp returned
    // stays the same while the keys behind it are replaced. If the copy fails, the old keys
    // remain.
    if (c->srtp)
        return KemSrtpAssign(c->srtp, srtp) != nullptr;
    c->srtp = NewCopy<KemSrtp, &KemSrtpConstructCopy>(srtp, c->allocator);
    return c->srtp != nullptr;
}

bool KemConnectionSetReceiveMedia(KemConnection* c, const KemVector_KemMedia* list)
{
    if (!KemVector_KemMediaAssign(&c->receiveMedia, list))
        return false;
    // The byte is set for an empty list as well, so "given but empty" differs from "never given".
    // It also takes part in KemConnectionListEqualOp.
    c->hasReceiveMedia = 1;
    return true;
}

bool KemConnectionSetFeedbackMessages(KemConnection* c, const KemVector_KemMediaFeedback* list)
{
    if (!KemVector_KemMediaFeedbackAssign(&c->feedbackMessages, list))
        return false;
    c->hasFeedbackMessages = 1;
    return true;
}

bool KemConnectionSetExtHeaders(KemConnection* c, const KemVector_KemMediaExtensionHeader* list)
{
    if (!KemVector_KemMediaExtensionHeaderAssign(&c->extHeaders, list))
        return false;
    c->hasExtHeaders = 1;
    return true;
}

// Components have no presence byte, unlike the three lists above; an empty list is the only sign
// that there are none.
bool KemConnectionSetComponents(KemConnection* c, const KemVector_KemComponent* list)
{
    return KemVector_KemComponentAssign(&c->components, list);
}

// Appends a deep copy even if a component with that id exists. To change an existing one, find it
// with KemConnectionFindComponent and edit it in place.
bool KemConnectionAddComponent(KemConnection* c, const KemComponent* component)
{
    return KemVector_KemComponentPushBack(&c->components, component);
}

bool KemConnectionClearComponents(KemConnection* c)
{
    KemVector_KemComponentClear(&c->components);
    return true;
}

bool KemConnectionListEqualOp(const KemConnection* a, const KemConnection* b)
{
    // Plain fields are tested first, so most of the string and list comparisons are skipped when
    // these already differ.
    if (a->id != b->id || a->lite != b->lite || a->type != b->type || !a->profile || !b->profile)
        return false;
    if (a->oldAbaFeedback != b->oldAbaFeedback || a->extHeadersEnabled != b->extHeadersEnabled ||
        a->hasExtHeaders != b->hasExtHeaders || a->hasFeedbackMessages != b->hasFeedbackMessages ||
        a->hasReceiveMedia != b->hasReceiveMedia || a->hasUsername != b->hasUsername ||
        a->hasPassword != b->hasPassword)
        return false;
    // Both strings are compared even when hasUsername and hasPassword are 0, so text left in an
    // unflagged string still makes two connections differ.
    if (!KemStringEqual(&a->username, &b->username) || !KemStringEqual(&a->password, &b->password))
        return false;
    if (!KemVector_KemMediaExtensionHeaderEqual(&a->extHeaders, &b->extHeaders) ||
        !KemVector_KemMediaFeedbackEqual(&a->feedbackMessages, &b->feedbackMessages))
        return false;
    if (!KemVector_KemMediaEqual(&a->receiveMedia, &b->receiveMedia))
        return false;
    return KemVector_KemComponentEqual(&a->components, &b->components);
}
