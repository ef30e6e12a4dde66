/*
 * Converts media descriptions between SCEL records and the generic media records, in both
 * directions and level by level, from capabilities through connections and sources down to keys,
 * payload formats and addresses. Each construct function fills raw storage from its caller and
 * returns null on failure with nothing left constructed, which the list helpers depend on. A
 * failure climbs from an element through its list to the whole record, except that a transport
 * address that does not convert is just left out. Optional SCEL values come from getters that give
 * null when absent; the generic side uses flags, presence bits or zero.
 */
#include "Signaling/KemScelTranslation.h"

#include <cstring>

#include "Os/KemLog.h"
#include "Os/KemMemory.h"
#include "Transport/KemBase64.h"

namespace
{

KEM_LOG_CATEGORY(Category, "KemScel", "SCEL Translation")

// Destroys a constructed record at scope exit unless released.
template <class T, void (*Destroy)(T*)>
class Built
{
  public:
    // The object must already be constructed: the guard runs Destroy on it but does not free its
    // storage, which belongs to the caller. Declared right after a successful construct, it lets
    // every later early return simply return.
    explicit Built(T* object) : object_(object) {}
    ~Built()
    {
        if (object_)
            Destroy(object_);
    }
    // Disarms the guard, so its destructor then does nothing. Call it only once no step can fail
    // any more, or a failure return would leave the record constructed.
    T* Release()
    {
        T* o = object_;
        object_ = nullptr;
        return o;
    }
    // A copy would hold the same pointer and destroy the record twice.
    Built(const Built&) = delete;
    Built& operator=(const Built&) = delete;

  private:
    T* object_;
};

// A list counts as present when its getter gave a pointer or it has elements, so a list that was
// given but is empty stays distinct from one that was not given.
bool HasList(uint32_t size, const void* presence)
{
    return presence != nullptr || size != 0;
}

// Converts every element of [first, last) with convert(Item*, const In*) into a temporary
// and appends it with push(list, const Item*), which copies it; false at the first failure,
// leaving what was appended before for the caller to discard with its record.
template <class Item, class In, class List, class Convert, class Push>
bool AppendConverted(const In* first, const In* last, List* list, Convert convert, Push push,
                     void (*destroy)(Item*))
{
    for (const In* p = first; p != last; ++p)
    {
        // Raw storage, whose type is deduced from the destroy argument. A failing convert must
        // clean up after itself, because the item is not destroyed on that path.
        Item item;
        if (!convert(&item, p))
            return false;
        // The result is kept until the temporary has been destroyed, so a failed push does not
        // leak it.
        const bool ok = push(list, &item);
        destroy(&item);
        if (!ok)
            return false;
    }
    return true;
}

// The converter for AppendConverted of a construct function taking (out, in, allocator).
template <class Out, class In>
auto WithAllocator(Out* (*construct)(Out*, const In*, KemAllocator*), KemAllocator* allocator)
{
    // The construct functions report success by a non-null pointer, while AppendConverted expects
    // a bool. Both values are captured by copy, so the lambda may outlive this call.
    return [construct, allocator](Out* out, const In* in)
    { return construct(out, in, allocator) != nullptr; };
}

// A string that borrows bytes, for copy sources only.
KemString Borrow(const char* bytes, uint32_t length)
{
    // The result has no allocator and does not own its bytes, so it must not be destructed or
    // changed, and the bytes must outlive it.
    KemString s = {nullptr, const_cast<char*>(bytes), length, 0};
    return s;
}

bool EqualNoCase(const KemString* s, const char* text)
{
    // The length test rejects text with an embedded NUL, which the C string compare would read
    // only up to the NUL: "AES", NUL, "x" has length 5, but strlen of "AES" is 3.
    return s->length == strlen(text) && KemCStrCompareNoCase(KemStringGetCStr(s), text) == 0;
}

// Name/value pairs to SCEL properties and back.
bool PairsToProperties(const KemVector_KemPair_KemString__KemString* pairs, KemVector_KemScelProperty* out,
                       KemAllocator* allocator)
{
    return AppendConverted(
        pairs->begin, pairs->end, out,
        [allocator](KemScelProperty* property, const KemPair_KemString__KemString* p)
        { return KemScelPropertyConstruct(property, &p->first, &p->second, allocator) != nullptr; },
        KemVector_KemScelPropertyPushBack, KemScelPropertyDestruct);
}

bool PropertiesToPairs(const KemVector_KemScelProperty* properties, KemVector_KemPair_KemString__KemString* out,
                       KemAllocator* allocator)
{
    if (!KemVector_KemPair_KemString__KemStringReserve(out, KemVector_KemScelPropertySize(properties)))
        return false;
    for (const KemScelProperty* p = properties->begin; p != properties->end; ++p)
    {
        KemPair_KemString__KemString pair;
        if (!KemStringConstructCStrLen(&pair.first, KemStringGetCStr(&p->name), p->name.length, allocator))
            return false;
        if (!KemStringConstructCStrLen(&pair.second, KemStringGetCStr(&p->value), p->value.length, allocator))
        {
            // Only first exists at this point; destroying the whole pair would destruct a second
            // that was never constructed.
            KemStringDestruct(&pair.first);
            return false;
        }
        const bool ok = KemVector_KemPair_KemString__KemStringPushBack(out, &pair);
        KemPair_KemString__KemStringOps::Destroy(&pair);
        // Pairs pushed earlier stay in out; the callers discard them together with the record that
        // owns the list.
        if (!ok)
            return false;
    }
    return true;
}

// Decodes Base64 text into a byte string; false when the text is not Base64.
bool DecodeBase64(const KemString* text, KemAllocator* allocator, KemString* bytes)
{
    // An embedded NUL would end the decoder's text early.
    if (strlen(KemStringGetCStr(text)) != text->length)
        return false;
    // The decoder writes straight into the string's buffer, so room for the largest possible
    // result is made first and cut down when the real size is known. For example, 24 characters
    // can hold up to 18 bytes, but with two padding characters they give 16.
    const uint32_t room = KemBase64DecodedMaxSize(text->length);
    // The caller receives a constructed string only when the function returns true; the failure
    // paths destruct it here.
    if (!KemStringConstructDefault(bytes, allocator) || !KemStringResize(bytes, room, 0))
    {
        KemStringDestruct(bytes);
        return false;
    }
    uint32_t decoded = 0;
    if (!KemBase64Decode(KemStringGetCStr(text), bytes->data, &decoded))
    {
        // The decoder may have written part of a key before it failed, so the buffer is wiped and
        // not just released.
        KemStringDestructWiped(bytes);
        return false;
    }
    KemStringResize(bytes, decoded, 0);
    return true;
}

// Base64 text of bytes in a buffer from allocator; null when it cannot be had. The caller
// wipes and frees it with FreeText.
char* EncodeBase64(const KemString* bytes, KemAllocator* allocator, uint32_t* size)
{
    *size = KemBase64EncodedSize(bytes->length);
    // The size is set even when the allocation fails. FreeText needs the same value again, both to
    // wipe the buffer and to give it back.
    char* text = static_cast<char*>(KemAllocatorAllocate(allocator, *size));
    if (text)
        KemBase64Encode(bytes->data, bytes->length, text);
    return text;
}

// Accepts null, so a caller can free its texts after a failed step without checking which of them
// exist. The wipe has to come before the deallocation, since the memory may not be touched
// afterwards.
void FreeText(char* text, uint32_t size, KemAllocator* allocator)
{
    if (!text)
        return;
    KemMemoryWipe(text, size);
    KemAllocatorDeallocate(allocator, text, size);
}

// The SRTP suite of the connection's encryption ("AES" in counter mode) fixes the master
// key length (key length in bits / 8) and the salt length (14 bytes); keys that do not fit
// would be read past their end when the SRTP layer keys its cipher from them.
bool MasterKeysFitCipher(const KemConnection* c)
{
    if (!c->srtp)
        return true;
    for (const KemComponent* comp = c->components.begin; comp != c->components.end; ++comp)
    {
        const KemEncryption* e = comp->encryption;
        // Components without encryption, or with another algorithm or mode, put no condition on
        // the keys. Case does not matter, so "aes" with "cm" is checked too.
        if (!e || !EqualNoCase(&e->algorithm, "AES") || !e->hasMode || !EqualNoCase(&e->mode, "CM"))
            continue;
        // The key length is in bits and must be a whole, nonzero number of bytes: 128 passes and
        // asks for 16 byte keys, while 0 and 100 are refused.
        if (e->keyLength == 0 || e->keyLength % 8 != 0)
        {
            KEM_LOG_ERROR(Category(), "Invalid SRTP cipher key length %u", e->keyLength);
            return false;
        }
        // The keys belong to the connection and not to one component, so all of them must fit each
        // matching component. With 128 bits, a 16 byte key with a 14 byte salt passes and a 32
        // byte key does not. An empty key list passes.
        for (const KemMasterKey* k = c->srtp->masterKeys.begin; k != c->srtp->masterKeys.end; ++k)
        {
            if (k->key.length != e->keyLength / 8 || k->salt.length != 14)
            {
                KEM_LOG_ERROR(Category(), "SRTP master key of %u bytes and salt of %u bytes do not fit AES/CM/%u",
                              k->key.length, k->salt.length, e->keyLength);
                return false;
            }
        }
    }
    return true;
}

} // namespace

// ---- Encryption and authentication ----------------------------------------------------------------

KemEncryption* KemEncryptionConstructFromScel(KemEncryption* out, const KemScelEncryption* scel, KemAllocator* allocator)
{
    // From here on out is constructed, so the later step that can fail destructs it before
    // returning null. An absent mode or key length leaves what this constructor set.
    if (!KemEncryptionConstructFromString(out, &scel->method, allocator))
        return nullptr;
    if (const KemString* mode = KemScelEncryptionGetMode(scel))
    {
        if (!KemEncryptionSetModeFromString(out, mode))
        {
            KemEncryptionDestruct(out);
            return nullptr;
        }
    }
    if (const uint32_t* kl = KemScelEncryptionGetKeyLength(scel))
        out->keyLength = *kl;
    return out;
}

KemScelEncryption* KemScelEncryptionConstructFromGeneric(KemScelEncryption* out, const KemEncryption* encryption,
                                                         KemAllocator* allocator)
{
    if (!KemScelEncryptionConstruct(out, &encryption->algorithm, allocator))
        return nullptr;
    // The flag decides and not the text, so a mode that was given but is empty is still written.
    if (encryption->hasMode && !KemScelEncryptionSetMode(out, &encryption->mode))
    {
        KemScelEncryptionDestruct(out);
        return nullptr;
    }
    // Zero stands for "no key length" on the generic side, so the optional SCEL value then stays
    // absent.
    if (encryption->keyLength)
        KemScelEncryptionSetKeyLength(out, encryption->keyLength);
    return out;
}

KemAuthentication* KemAuthenticationConstructFromScel(KemAuthentication* out, const KemScelAuthentication* scel,
                                                      KemAllocator* allocator)
{
    // Works like the encryption conversion, with the tag length as one more optional value: absent
    // values keep what the constructor set, and a mode that cannot be stored undoes the
    // construction.
    if (!KemAuthenticationConstructFromString(out, &scel->method, allocator))
        return nullptr;
    if (const KemString* mode = KemScelAuthenticationGetMode(scel))
    {
        if (!KemAuthenticationSetModeFromString(out, mode))
        {
            KemAuthenticationDestruct(out);
            return nullptr;
        }
    }
    if (const uint32_t* kl = KemScelAuthenticationGetKeyLength(scel))
        out->keyLength = *kl;
    if (const uint32_t* tl = KemScelAuthenticationGetTagLength(scel))
        out->tagLength = *tl;
    return out;
}

KemScelAuthentication* KemScelAuthenticationConstructFromGeneric(KemScelAuthentication* out,
                                                                 const KemAuthentication* authentication,
                                                                 KemAllocator* allocator)
{
    if (!KemScelAuthenticationConstruct(out, &authentication->algorithm, allocator))
        return nullptr;
    if (authentication->hasMode && !KemScelAuthenticationSetMode(out, &authentication->mode))
    {
        KemScelAuthenticationDestruct(out);
        return nullptr;
    }
    // Key length and tag length are each left absent when zero, as for the encryption.
    if (authentication->keyLength)
        KemScelAuthenticationSetKeyLength(out, authentication->keyLength);
    if (authentication->tagLength)
        KemScelAuthenticationSetTagLength(out, authentication->tagLength);
    return out;
}

// ---- SRTP master keys ---------------------------------------------------------------------------

KemMasterKey* KemMasterKeyConstructFromScel(KemMasterKey* out, const KemScelMasterKey* scel, KemAllocator* allocator)
{
    // Each string is raw until DecodeBase64 returns true. From then on every path has to end in
    // KemStringDestructWiped, because a plain destruct could leave key bytes behind in freed
    // memory.
    KemString salt, key;
    if (!DecodeBase64(&scel->salt, allocator, &salt))
    {
        KEM_LOG_ERROR(Category(), "SRTP master salt is not Base64");
        return nullptr;
    }
    if (!DecodeBase64(&scel->key, allocator, &key))
    {
        KEM_LOG_ERROR(Category(), "SRTP master key is not Base64");
        KemStringDestructWiped(&salt);
        return nullptr;
    }
    // The result is tested only after both decoded strings are wiped, so a failed construct cannot
    // skip the wiping.
    KemMasterKey* made = KemMasterKeyConstruct(out, salt.data, salt.length, key.data, key.length, allocator);
    KemStringDestructWiped(&salt);
    KemStringDestructWiped(&key);
    if (!made)
        return nullptr;
    if (const KemScelMasterKeyMki* mki = KemScelMasterKeyGetMki(scel))
    {
        // The length of the identifier is a field of its own, separate from the length of its
        // text, so both are handed over.
        if (!KemMasterKeySetMki(out, KemStringGetCStr(&mki->mki), mki->length))
        {
            KemMasterKeyDestruct(out);
            return nullptr;
        }
    }
    // These three values are optional; when absent, the field keeps what KemMasterKeyConstruct
    // set.
    if (const uint32_t* v = KemScelMasterKeyGetLifeTime(scel))
        out->lifeTime = *v;
    if (const uint32_t* v = KemScelMasterKeyGetKeyDerivationRate(scel))
        out->keyDerivationRate = *v;
    if (const uint32_t* v = KemScelMasterKeyGetReplayWindowSize(scel))
        out->replayWindowSize = *v;
    return out;
}

KemScelMasterKey* KemScelMasterKeyConstructFromGeneric(KemScelMasterKey* out, const KemMasterKey* key,
                                                       KemAllocator* allocator)
{
    uint32_t saltSize = 0, keySize = 0;
    char* saltText = EncodeBase64(&key->salt, allocator, &saltSize);
    // Each step runs only if the one before it worked. Without a salt text, keyText is null and
    // its size 0, which FreeText accepts. A 14 byte salt becomes 20 Base64 characters and a 16
    // byte key 24.
    char* keyText = saltText ? EncodeBase64(&key->key, allocator, &keySize) : nullptr;
    KemScelMasterKey* made = keyText ? KemScelMasterKeyConstructCStr(out, saltText, keyText, allocator) : nullptr;
    // Freed before the result is tested, so the readable key texts are wiped on success and on
    // failure alike.
    FreeText(saltText, saltSize, allocator);
    FreeText(keyText, keySize, allocator);
    if (!made)
        return nullptr;
    Built<KemScelMasterKey, &KemScelMasterKeyDestruct> guard(out);
    if (key->hasMki)
    {
        KemScelMasterKeyMki mki;
        if (!KemScelMasterKeyMkiConstruct(&mki, &key->mki, key->mkiLength, allocator))
            return nullptr;
        // The local identifier is destructed before the result is looked at, so neither outcome
        // leaks it.
        const bool ok = KemScelMasterKeySetMki(out, &mki) != nullptr;
        KemScelMasterKeyMkiDestruct(&mki);
        if (!ok)
            return nullptr;
    }
    // Zero counts as not set for these three, and the SCEL value then stays absent.
    if (key->lifeTime)
        KemScelMasterKeySetLifeTime(out, key->lifeTime);
    if (key->keyDerivationRate)
        KemScelMasterKeySetKeyDerivationRate(out, key->keyDerivationRate);
    if (key->replayWindowSize)
        KemScelMasterKeySetReplayWindowSize(out, key->replayWindowSize);
    return guard.Release();
}

// ---- Transport addresses ------------------------------------------------------------------------

namespace
{

// What became of one address: an address that does not convert is left out of its
// component, while running out of memory fails the component.
enum class AddressResult
{
    Converted,
    LeftOut,
    OutOfMemory
};

// Constructs out only when the result is Converted; after the other two results it is raw and must
// not be destructed. A null manager makes every address LeftOut, as no transport can be looked up.
AddressResult ToTransportAddress(KemTransportAddress* out, const KemScelAddress* scel, KemTransportManager* manager,
                                 KemAllocator* allocator)
{
    const char* transportName = KemScelAddressGetTransportCStr(scel);
    if (!transportName || !manager)
        return AddressResult::LeftOut;
    KemTransport* transport = KemTransportManagerGetTransport(manager, transportName);
    if (!transport)
        return AddressResult::LeftOut;
    // The text is parsed for the transport found above, which is why the lookup comes first. A
    // value that does not parse drops this address only.
    if (!KemTransportAddressConstructFromString(out, transport, KemStringGetCStr(&scel->value), scel->value.length))
        return AddressResult::LeftOut;
    Built<KemTransportAddress, &KemTransportAddressDestruct> guard(out);
    if (const KemString* foundation = KemScelAddressGetFoundation(scel))
    {
        // The presence bit tells whether the foundation string exists, since parsing may already
        // have made one. An existing string is assigned to; constructing over it would lose its
        // memory, and assigning to a raw one would read garbage.
        if (out->presence & KEM_TRANSPORT_ADDRESS_FOUNDATION)
        {
            if (!KemStringAssign(&out->foundation, foundation))
                return AddressResult::OutOfMemory;
        }
        else
        {
            if (!KemStringConstructCStrLen(&out->foundation, KemStringGetCStr(foundation), foundation->length,
                                           allocator))
                return AddressResult::OutOfMemory;
            // Set only after the string is constructed, so that code going by the bit never
            // touches a raw string.
            out->presence |= KEM_TRANSPORT_ADDRESS_FOUNDATION;
        }
    }
    if (const uint32_t* priority = KemScelAddressGetPriority(scel))
    {
        out->priority = *priority;
        out->presence |= KEM_TRANSPORT_ADDRESS_PRIORITY;
    }
    if (const char* type = KemScelAddressGetTypeCStr(scel))
    {
        int32_t value = 0;
        // An unknown name drops the address instead of falling back to some type. The guard
        // destructs the partly filled address on this return as on the others.
        if (!KemTransportAddressTypeFromName(type, &value))
            return AddressResult::LeftOut;
        out->type = value;
        out->presence |= KEM_TRANSPORT_ADDRESS_TYPE;
    }
    if (const KemString* related = KemScelAddressGetRelated(scel))
    {
        if (!KemSocketAddressConstructFromStringLen(&out->relatedAddress, KemStringGetCStr(related), related->length))
            return AddressResult::LeftOut;
        out->presence |= KEM_TRANSPORT_ADDRESS_RELATED_ADDRESS;
    }
    if (const KemScelConnectionMode* mode = KemScelAddressGetConnectionMode(scel))
    {
        // The modes are mapped one by one, so the two enumerations need not share their numbers. A
        // value outside these three drops the address.
        switch (*mode)
        {
        case KEMSCELCONNECTIONMODE_Passive:
            out->connectionMode = KemTransportAddressConnectionModePassive;
            break;
        case KEMSCELCONNECTIONMODE_Active:
            out->connectionMode = KemTransportAddressConnectionModeActive;
            break;
        case KEMSCELCONNECTIONMODE_Simultaneous_Open:
            out->connectionMode = KemTransportAddressConnectionModeSimultaneous;
            break;
        default:
            return AddressResult::LeftOut;
        }
        out->presence |= KEM_TRANSPORT_ADDRESS_CONNECTION_MODE;
    }
    if (const uint8_t* isDefault = KemScelAddressGetDefaultAddr(scel))
    {
        // An explicit 0 clears the bit even if parsing had set it, while an absent value leaves
        // the bit alone.
        if (*isDefault)
            out->presence |= KEM_TRANSPORT_ADDRESS_DEFAULT_ADDRESS;
        else
            out->presence &= ~KEM_TRANSPORT_ADDRESS_DEFAULT_ADDRESS;
    }
    guard.Release();
    return AddressResult::Converted;
}

// The reverse of ToTransportAddress: each presence bit that is set yields one optional SCEL value.
// Here too, out is constructed only when the result is Converted.
AddressResult ToScelAddress(KemScelAddress* out, const KemTransportAddress* address, KemAllocator* allocator)
{
    char text[256];
    // A result of 256 or more is taken as a text that did not fit, so 255 characters plus the
    // terminator are the most that is accepted. A shortened address could name another endpoint,
    // so it is left out instead.
    if (KemTransportAddressGetAddressAsStr(address, text, sizeof(text)) >= sizeof(text))
        return AddressResult::LeftOut;
    if (!KemScelAddressConstructCStr(out, text, allocator))
        return AddressResult::OutOfMemory;
    Built<KemScelAddress, &KemScelAddressDestruct> guard(out);
    if (!KemScelAddressSetTransportCStr(out, KemTransportAddressGetTransportName(address)))
        return AddressResult::OutOfMemory;
    const uint32_t p = address->presence;
    if ((p & KEM_TRANSPORT_ADDRESS_FOUNDATION) && !KemScelAddressSetFoundation(out, &address->foundation))
        return AddressResult::OutOfMemory;
    if (p & KEM_TRANSPORT_ADDRESS_PRIORITY)
        KemScelAddressSetPriority(out, address->priority);
    if ((p & KEM_TRANSPORT_ADDRESS_TYPE) && !KemScelAddressSetTypeCStr(out, KemTransportAddressTypeGetName(address->type)))
        return AddressResult::OutOfMemory;
    if (p & KEM_TRANSPORT_ADDRESS_RELATED_ADDRESS)
    {
        // The buffer is used a second time, which is possible because out was already built from
        // the first text. A related address that does not fit drops the whole address.
        if (KemSocketAddressToStringWithPort(&address->relatedAddress, text, sizeof(text)) >= sizeof(text))
            return AddressResult::LeftOut;
        if (!KemScelAddressSetRelatedCStr(out, text))
            return AddressResult::OutOfMemory;
    }
    if (p & KEM_TRANSPORT_ADDRESS_CONNECTION_MODE)
    {
        switch (address->connectionMode)
        {
        case KemTransportAddressConnectionModeActive:
            KemScelAddressSetConnectionMode(out, KEMSCELCONNECTIONMODE_Active);
            break;
        case KemTransportAddressConnectionModePassive:
            KemScelAddressSetConnectionMode(out, KEMSCELCONNECTIONMODE_Passive);
            break;
        case KemTransportAddressConnectionModeSimultaneous:
            KemScelAddressSetConnectionMode(out, KEMSCELCONNECTIONMODE_Simultaneous_Open);
            break;
        default:
            return AddressResult::LeftOut;
        }
    }
    // Only a set bit is written; otherwise the optional value stays absent and is not written as
    // 0.
    if (p & KEM_TRANSPORT_ADDRESS_DEFAULT_ADDRESS)
        KemScelAddressSetDefaultAddr(out, 1);
    guard.Release();
    return AddressResult::Converted;
}

} // namespace

// Reports an address that was left out and a lack of memory alike as false; the component
// conversion calls ToTransportAddress directly because it has to tell them apart. Destruct out
// only after true.
bool KemScelTranslateToTransportAddress(KemTransportAddress* out, const KemScelAddress* scel,
                                        KemTransportManager* manager, KemAllocator* allocator)
{
    return ToTransportAddress(out, scel, manager, allocator) == AddressResult::Converted;
}


// False covers both other results here too, among them an address text too long for the buffer in
// ToScelAddress.
bool KemScelAddressConstructFromGeneric(KemScelAddress* out, const KemTransportAddress* address,
                                        KemAllocator* allocator)
{
    return ToScelAddress(out, address, allocator) == AddressResult::Converted;
}

// ---- Components ---------------------------------------------------------------------------------

KemComponent* KemComponentConstructFromScel(KemComponent* out, const KemScelComponent* scel,
                                            KemTransportManager* manager, KemAllocator* allocator)
{
    // Two type names are known. Any other fails the component and with it the whole connection,
    // unlike an address that does not convert.
    uint32_t id;
    if (KemStringEqualCStr(&scel->type, "RTP"))
        id = KemComponentRtp;
    else if (KemStringEqualCStr(&scel->type, "RTCP/AVPF"))
        id = KemComponentRtcp;
    else
    {
        KEM_LOG_ERROR(Category(), "Unknown component type %s", KemStringGetCStr(&scel->type));
        return nullptr;
    }
    // The return above leaves out untouched; from here on the guard destructs it on every failure.
    KemComponentConstruct(out, id, nullptr, allocator);
    Built<KemComponent, &KemComponentDestruct> guard(out);
    if (const KemScelAuthentication* a = KemScelComponentGetAuthentication(scel))
    {
        KemAuthentication* made = static_cast<KemAuthentication*>(
            KemAllocatorAllocate(allocator, (uint32_t)sizeof(KemAuthentication)));
        if (!made)
            return nullptr;
        if (!KemAuthenticationConstructFromScel(made, a, allocator))
        {
            // The guard cannot reach this block yet, as it is not attached to out, so it is given
            // back by hand with the size it was allocated with.
            KemAllocatorDeallocate(allocator, made, (uint32_t)sizeof(KemAuthentication));
            return nullptr;
        }
        // Attached only when fully constructed, so destructing out never meets raw storage.
        out->authentication = made;
    }
    if (const KemScelEncryption* e = KemScelComponentGetEncryption(scel))
    {
        // The same order as for the authentication: allocate, construct, then attach.
        KemEncryption* made =
            static_cast<KemEncryption*>(KemAllocatorAllocate(allocator, (uint32_t)sizeof(KemEncryption)));
        if (!made)
            return nullptr;
        if (!KemEncryptionConstructFromScel(made, e, allocator))
        {
            KemAllocatorDeallocate(allocator, made, (uint32_t)sizeof(KemEncryption));
            return nullptr;
        }
        out->encryption = made;
    }
    for (const KemScelAddress* a = scel->address.begin; a != scel->address.end; ++a)
    {
        KemTransportAddress address;
        const AddressResult r = ToTransportAddress(&address, a, manager, allocator);
        // Lack of memory fails the component, while an address that was left out is skipped. Even
        // if no address converts, the component is still returned, just without addresses.
        if (r == AddressResult::OutOfMemory)
            return nullptr;
        if (r == AddressResult::LeftOut)
            continue;
        const bool ok = KemVector_KemTransportAddressPushBack(&out->addresses, &address);
        KemTransportAddressDestruct(&address);
        if (!ok)
            return nullptr;
    }
    return guard.Release();
}

KemScelComponent* KemScelComponentConstructFromGeneric(KemScelComponent* out, const KemComponent* component,
                                                       KemAllocator* allocator)
{
    // Any other id gives a null type; the || below then skips the construct and the function
    // returns null.
    const char* type = component->id == KemComponentRtp    ? "RTP"
                       : component->id == KemComponentRtcp ? "RTCP/AVPF"
                                                            : nullptr;
    if (!type || !KemScelComponentConstructCStr(out, type, allocator))
        return nullptr;
    Built<KemScelComponent, &KemScelComponentDestruct> guard(out);
    if (component->encryption)
    {
        KemScelEncryption e;
        if (!KemScelEncryptionConstructFromGeneric(&e, component->encryption, allocator))
            return nullptr;
        // Each optional part passes through a local that is destructed before the result is
        // tested, so a failed setter does not leak it.
        const bool ok = KemScelComponentSetEncryption(out, &e) != nullptr;
        KemScelEncryptionDestruct(&e);
        if (!ok)
            return nullptr;
    }
    if (component->authentication)
    {
        KemScelAuthentication a;
        if (!KemScelAuthenticationConstructFromGeneric(&a, component->authentication, allocator))
            return nullptr;
        const bool ok = KemScelComponentSetAuthentication(out, &a) != nullptr;
        KemScelAuthenticationDestruct(&a);
        if (!ok)
            return nullptr;
    }
    // The guard covers only out, so every early return in the loop has to destruct this list
    // itself.
    KemVector_KemScelAddress addresses;
    KemVector_KemScelAddressConstructDefault(&addresses, allocator);
    for (const KemTransportAddress* a = component->addresses.begin; a != component->addresses.end; ++a)
    {
        KemScelAddress address;
        const AddressResult r = ToScelAddress(&address, a, allocator);
        if (r == AddressResult::OutOfMemory)
        {
            KemVector_KemScelAddressDestruct(&addresses);
            return nullptr;
        }
        // ToScelAddress has already cleaned up an address that it leaves out, so there is nothing
        // to destruct here.
        if (r == AddressResult::LeftOut)
            continue;
        const bool ok = KemVector_KemScelAddressPushBack(&addresses, &address);
        KemScelAddressDestruct(&address);
        if (!ok)
        {
            KemVector_KemScelAddressDestruct(&addresses);
            return nullptr;
        }
    }
    const bool set = KemScelComponentSetAddress(out, &addresses) != nullptr;
    KemVector_KemScelAddressDestruct(&addresses);
    // When the setter failed, the guard is still armed and destructs out on the way out.
    return set ? guard.Release() : nullptr;
}

// ---- Payload formats, feedback, header extensions -------------------------------------------------

KemMediaFeedback* KemMediaFeedbackConstructFromScel(KemMediaFeedback* out, const KemScelFeedbackMessage* scel,
                                                    KemAllocator* allocator)
{
    // The fields are constructed one after the other. Until the name exists only the attributes
    // may be destructed; after that the full KemMediaFeedbackDestruct is the right cleanup.
    out->allocator = allocator;
    KemVector_KemPair_KemString__KemStringConstructDefault(&out->attributes, allocator);
    if (!KemStringConstructCStrLen(&out->name, KemStringGetCStr(&scel->name), scel->name.length, allocator))
    {
        KemVector_KemPair_KemString__KemStringDestruct(&out->attributes);
        return nullptr;
    }
    if (!PropertiesToPairs(&scel->attributes, &out->attributes, allocator))
    {
        KemMediaFeedbackDestruct(out);
        return nullptr;
    }
    return out;
}

KemScelFeedbackMessage* KemScelFeedbackMessageConstructFromGeneric(KemScelFeedbackMessage* out,
                                                                   const KemMediaFeedback* feedback,
                                                                   KemAllocator* allocator)
{
    if (!KemScelFeedbackMessageConstruct(out, &feedback->name, allocator))
        return nullptr;
    KemVector_KemScelProperty attributes;
    KemVector_KemScelPropertyConstructDefault(&attributes, allocator);
    // The || stops at the first failure, so the setter never sees a partly converted list. The
    // local list is destructed on both paths.
    if (!PairsToProperties(&feedback->attributes, &attributes, allocator) ||
        !KemScelFeedbackMessageSetAttributes(out, &attributes))
    {
        KemVector_KemScelPropertyDestruct(&attributes);
        KemScelFeedbackMessageDestruct(out);
        return nullptr;
    }
    KemVector_KemScelPropertyDestruct(&attributes);
    return out;
}

KemMedia* KemMediaConstructFromScel(KemMedia* out, const KemScelMedia* scel, KemAllocator* allocator)
{
    // Only 0-127 are RTP payload types; a larger one would break every later user.
    if (scel->id >= 128)
    {
        KEM_LOG_ERROR(Category(), "Invalid payload type %u for %s", scel->id, KemStringGetCStr(&scel->name));
        return nullptr;
    }
    const KemString* name = &scel->name;
    // Constructed with an empty name first, because the constructor takes no length; the real name
    // then follows by pointer and length.
    if (!KemMediaConstruct(out, scel->id, "", allocator))
        return nullptr;
    Built<KemMedia, &KemMediaDestruct> guard(out);
    if (!KemStringAssignCStrLen(&out->name, KemStringGetCStr(name), name->length))
        return nullptr;
    // The flag follows the getter and not the size, so bindings that were given but are empty
    // still count as given.
    if (const KemVector_KemUint* bindings = KemScelMediaGetBindings(scel))
    {
        if (!KemVector_KemUintAssign(&out->bindings, bindings))
            return nullptr;
        out->hasBindings = 1;
    }
    // Reserved for the known count, so the pushes need not grow the list step by step.
    if (!KemVector_KemMediaFeedbackReserve(&out->feedbackMessages,
                                           KemVector_KemScelFeedbackMessageSize(&scel->feedbackMessages)))
        return nullptr;
    if (!AppendConverted(scel->feedbackMessages.begin, scel->feedbackMessages.end, &out->feedbackMessages,
                         WithAllocator(KemMediaFeedbackConstructFromScel, allocator),
                         KemVector_KemMediaFeedbackPushBack, KemMediaFeedbackDestruct))
        return nullptr;
    if (!PropertiesToPairs(&scel->properties, &out->properties, allocator))
        return nullptr;
    // The SCEL clock rate is signed and the generic one unsigned; a usual rate such as 90000 is
    // the same in both.
    if (const int32_t* clockRate = KemScelMediaGetClockRate(scel))
        out->clockRate = (uint32_t)*clockRate;
    if (const uint32_t* channels = KemScelMediaGetChannels(scel))
        out->channels = *channels;
    // Needs a flag beside the value, because 0 can be a given value too.
    if (const uint32_t* apt = KemScelMediaGetApt(scel))
    {
        out->apt = *apt;
        out->hasApt = 1;
    }
    return guard.Release();
}

KemScelMedia* KemScelMediaConstructFromGeneric(KemScelMedia* out, const KemMedia* media, KemAllocator* allocator)
{
    // The same limit as on the way in: 127 passes and 128 is refused.
    if (KemMediaGetPayloadType(media) >= 128)
    {
        KEM_LOG_ERROR(Category(), "Invalid payload type %u for %s", media->payloadType, KemStringGetCStr(&media->name));
        return nullptr;
    }
    if (!KemScelMediaConstruct(out, media->payloadType, &media->name, allocator))
        return nullptr;
    Built<KemScelMedia, &KemScelMediaDestruct> guard(out);
    if (media->hasBindings && !KemScelMediaSetBindings(out, &media->bindings))
        return nullptr;
    KemVector_KemScelFeedbackMessage feedback;
    KemVector_KemScelFeedbackMessageConstructDefault(&feedback, allocator);
    // The flag takes the place of early returns, so each local list is constructed and destructed
    // exactly once on every path. Once it is false, the && skips the conversions that remain.
    bool ok = AppendConverted(media->feedbackMessages.begin, media->feedbackMessages.end, &feedback,
                              WithAllocator(KemScelFeedbackMessageConstructFromGeneric, allocator),
                              KemVector_KemScelFeedbackMessagePushBack, KemScelFeedbackMessageDestruct);
    ok = ok && KemScelMediaSetFeedbackMessages(out, &feedback);
    KemVector_KemScelFeedbackMessageDestruct(&feedback);
    KemVector_KemScelProperty properties;
    KemVector_KemScelPropertyConstructDefault(&properties, allocator);
    ok = ok && PairsToProperties(&media->properties, &properties, allocator) &&
         KemScelMediaSetProperties(out, &properties);
    KemVector_KemScelPropertyDestruct(&properties);
    if (!ok)
        return nullptr;
    if (media->clockRate)
        KemScelMediaSetClockRate(out, (int32_t)media->clockRate);
    // One channel is left out just like zero; only counts from 2 up are written.
    if (media->channels > 1)
        KemScelMediaSetChannels(out, media->channels);
    if (media->hasApt)
        KemScelMediaSetApt(out, media->apt);
    return guard.Release();
}

KemMediaExtensionHeader* KemMediaExtensionHeaderConstructFromScel(KemMediaExtensionHeader* out,
                                                                  const KemScelRtpExtensionHeader* scel,
                                                                  KemAllocator* allocator)
{
    // An absent direction gives Inactive, while one outside the known range gives SendRecv. A
    // value in range is taken over by number, so both direction enumerations must keep the same
    // numbering.
    KemMediaDirection direction = KemMediaDirectionInactive;
    if (const KemScelDirection* d = KemScelRtpExtensionHeaderGetDirection(scel))
        direction = (*d >= KemMediaDirectionInactive && *d <= KemMediaDirectionSendOnly) ? *d : KemMediaDirectionSendRecv;
    out->id = scel->id;
    out->direction = direction;
    // The URI is the only part constructed here that owns memory. It comes last, so a failure
    // needs no cleanup.
    if (!KemStringConstructCStrLen(&out->uri, KemStringGetCStr(&scel->uri), scel->uri.length, allocator))
        return nullptr;
    return out;
}

KemScelRtpExtensionHeader* KemScelRtpExtensionHeaderConstructFromGeneric(KemScelRtpExtensionHeader* out,
                                                                         const KemMediaExtensionHeader* header,
                                                                         KemAllocator* allocator)
{
    if (!KemScelRtpExtensionHeaderConstruct(out, &header->uri, header->id, allocator))
        return nullptr;
    const KemMediaDirection d = header->direction;
    // The direction is written in every case, Inactive included, because an absent one is not the
    // same as SendRecv to the reader above. Values outside the range become SendRecv, as on the
    // way in.
    KemScelRtpExtensionHeaderSetDirection(
        out, (d >= KemMediaDirectionInactive && d <= KemMediaDirectionSendOnly) ? d : KemMediaDirectionSendRecv);
    return out;
}

// ---- Sources ------------------------------------------------------------------------------------

KemMediaSource* KemMediaSourceConstructFromScel(KemMediaSource* out, const KemScelSource* scel, KemAllocator* allocator)
{
    KemMediaType type;
    // The name lookup gets a C string and so cannot see past an embedded NUL. Comparing lengths
    // rejects such text: "x", NUL, "y" has strlen 1 but length 3.
    if (!KemMediaTypeFromString(KemStringGetCStr(&scel->type), &type) || strlen(KemStringGetCStr(&scel->type)) != scel->type.length)
    {
        KEM_LOG_ERROR(Category(), "Unknown source type %s", KemStringGetCStr(&scel->type));
        return nullptr;
    }
    KemMediaSourceConstruct(out, type, scel->id, allocator);
    Built<KemMediaSource, &KemMediaSourceDestruct> guard(out);
    if (const KemString* name = KemScelSourceGetName(scel))
    {
        if (!KemStringAssign(&out->name, name))
            return nullptr;
    }
    // Any nonzero byte becomes 1; an absent value keeps what KemMediaSourceConstruct set.
    if (const uint8_t* enabled = KemScelSourceGetEnabled(scel))
        out->enabled = *enabled ? 1 : 0;
    if (const uint32_t* secondary = KemScelSourceGetSecondaryId(scel))
    {
        out->secondaryId = *secondary;
        out->hasSecondaryId = 1;
    }
    if (!PropertiesToPairs(&scel->properties, &out->properties, allocator))
        return nullptr;
    return guard.Release();
}

KemScelSource* KemScelSourceConstructFromGeneric(KemScelSource* out, const KemMediaSource* source,
                                                 KemAllocator* allocator)
{
    // A media type without a name gives null and fails the source before anything is constructed.
    const char* type = KemMediaTypeToString(source->type);
    if (!type || !KemScelSourceConstructCStr(out, source->id, type, allocator))
        return nullptr;
    Built<KemScelSource, &KemScelSourceDestruct> guard(out);
    // Written without a condition, so an empty name goes out as a name that is present but empty.
    if (!KemScelSourceSetName(out, &source->name))
        return nullptr;
    if (source->enabled)
        KemScelSourceSetEnabled(out, 1);
    if (source->hasSecondaryId)
        KemScelSourceSetSecondaryId(out, source->secondaryId);
    KemVector_KemScelProperty properties;
    KemVector_KemScelPropertyConstructDefault(&properties, allocator);
    const bool ok = PairsToProperties(&source->properties, &properties, allocator) &&
                    KemScelSourceSetProperties(out, &properties);
    KemVector_KemScelPropertyDestruct(&properties);
    return ok ? guard.Release() : nullptr;
}

// ---- Connections ----------------------------------------------------------------------------------

KemConnection* KemConnectionConstructFromScel(KemConnection* out, const KemScelConnection* scel,
                                              KemTransportManager* manager, KemAllocator* allocator)
{
    KemMediaType type;
    // The same check as for a source type, with the length compared because of embedded NULs.
    if (!KemMediaTypeFromString(KemStringGetCStr(&scel->type), &type) || strlen(KemStringGetCStr(&scel->type)) != scel->type.length)
    {
        KEM_LOG_ERROR(Category(), "Unknown connection type %s", KemStringGetCStr(&scel->type));
        return nullptr;
    }
    // Every profile other than AVPF is read as AVP, so an unexpected value does not fail the
    // connection.
    const uint32_t profile = scel->profile == KEMSCELPROFILE_AVPF ? KemConnectionProfileAvpf : KemConnectionProfileAvp;
    KemConnectionConstruct(out, scel->id, type, profile, allocator);
    Built<KemConnection, &KemConnectionDestruct> guard(out);
    if (const KemScelSrtp* srtp = KemScelConnectionGetSrtp(scel))
    {
        // The keys are collected in a local that is destructed before the result is tested. One
        // key that does not decode fails the whole connection, so a connection never comes out
        // with only some of its keys.
        KemSrtp keys;
        KemSrtpConstruct(&keys, allocator);
        bool ok =
            KemVector_KemMasterKeyReserve(&keys.masterKeys, KemVector_KemScelMasterKeySize(&srtp->keys)) &&
            AppendConverted(srtp->keys.begin, srtp->keys.end, &keys,
                            WithAllocator(KemMasterKeyConstructFromScel, allocator), KemSrtpAddMasterKey,
                            KemMasterKeyDestruct);
        ok = ok && KemConnectionSetSrtp(out, &keys);
        KemSrtpDestruct(&keys);
        if (!ok)
            return nullptr;
    }
    if (!KemVector_KemComponentReserve(&out->components, KemVector_KemScelComponentSize(&scel->component)))
        return nullptr;
    // A component needs the transport manager besides the allocator, so WithAllocator does not fit
    // and a lambda carries both pointers.
    if (!AppendConverted(
            scel->component.begin, scel->component.end, out,
            [=](KemComponent* component, const KemScelComponent* c)
            { return KemComponentConstructFromScel(component, c, manager, allocator) != nullptr; },
            KemConnectionAddComponent, KemComponentDestruct))
        return nullptr;
    // For this list and the two after it, the flag is set only when the whole list has been
    // converted, and also when the list is present but empty. Later code can thus tell "no
    // formats" from "nothing said about formats".
    if (HasList(KemVector_KemScelMediaSize(&scel->receiveMedia), KemScelConnectionGetReceiveMedia(scel)))
    {
        if (!KemVector_KemMediaReserve(&out->receiveMedia, KemVector_KemScelMediaSize(&scel->receiveMedia)))
            return nullptr;
        if (!AppendConverted(scel->receiveMedia.begin, scel->receiveMedia.end, &out->receiveMedia,
                             WithAllocator(KemMediaConstructFromScel, allocator), KemVector_KemMediaPushBack,
                             KemMediaDestruct))
            return nullptr;
        out->hasReceiveMedia = 1;
    }
    if (HasList(KemVector_KemScelFeedbackMessageSize(&scel->feedbackMessages), KemScelConnectionGetFeedbackMessages(scel)))
    {
        if (!AppendConverted(scel->feedbackMessages.begin, scel->feedbackMessages.end, &out->feedbackMessages,
                             WithAllocator(KemMediaFeedbackConstructFromScel, allocator),
                             KemVector_KemMediaFeedbackPushBack, KemMediaFeedbackDestruct))
            return nullptr;
        out->hasFeedbackMessages = 1;
    }
    if (HasList(KemVector_KemScelRtpExtensionHeaderSize(&scel->extHeaders), KemScelConnectionGetExtHeaders(scel)))
    {
        if (!AppendConverted(scel->extHeaders.begin, scel->extHeaders.end, &out->extHeaders,
                             WithAllocator(KemMediaExtensionHeaderConstructFromScel, allocator),
                             KemVector_KemMediaExtensionHeaderPushBack, KemMediaExtensionHeaderDestruct))
            return nullptr;
        out->hasExtHeaders = 1;
        // A given list also turns the header extensions on; without one, both fields keep their
        // constructed values.
        out->extHeadersEnabled = 1;
    }
    // For user name and password alike, the flag is set only after the copy succeeded. An empty
    // text that was given still counts as present.
    if (const KemString* username = KemScelConnectionGetUsername(scel))
    {
        if (!KemStringAssign(&out->username, username))
            return nullptr;
        out->hasUsername = 1;
    }
    if (const KemString* password = KemScelConnectionGetPassword(scel))
    {
        if (!KemStringAssign(&out->password, password))
            return nullptr;
        out->hasPassword = 1;
    }
    // Has to come after the keys and the components are in place, because it compares the two.
    // Keys that do not fit refuse the whole connection instead of being dropped from it.
    if (!MasterKeysFitCipher(out))
        return nullptr;
    return guard.Release();
}

namespace
{

// Converts every element of a media-side list with convert and sets the SCEL list with set.
template <class In, class OutT, class OutV, OutT* (*Convert)(OutT*, const In*, KemAllocator*),
          void (*DestroyItem)(OutT*), void (*ConstructList)(OutV*, KemAllocator*), bool (*Push)(OutV*, const OutT*),
          void (*DestroyList)(OutV*)>
bool ConvertList(const In* first, const In* last, KemAllocator* allocator, OutV* list)
{
    // On failure the list is destructed again before returning, so a caller may use or destruct it
    // only after true.
    ConstructList(list, allocator);
    if (AppendConverted(first, last, list, WithAllocator(Convert, allocator), Push, DestroyItem))
        return true;
    DestroyList(list);
    return false;
}

// Builds the SCEL list with ConvertList and hands it to set, which copies it.
template <class In, class OutT, class OutV, OutT* (*Convert)(OutT*, const In*, KemAllocator*),
          void (*DestroyItem)(OutT*), void (*ConstructList)(OutV*, KemAllocator*),
          bool (*Push)(OutV*, const OutT*), void (*DestroyList)(OutV*), class Set>
bool ConvertListInto(const In* first, const In* last, KemAllocator* allocator, Set set)
{
    OutV list;
    if (!ConvertList<In, OutT, OutV, Convert, DestroyItem, ConstructList, Push, DestroyList>(
            first, last, allocator, &list))
        return false;
    // The setter runs while the converted list is alive, and its result is held until the list has
    // been destructed.
    const bool ok = set(&list);
    DestroyList(&list);
    return ok;
}

// This and the following wrappers give each vector's default constructor the type void (OutV*,
// KemAllocator*), which the templates above take as an argument. A function pointer used as a
// template argument must match that type exactly.
void ConstructScelMediaList(KemVector_KemScelMedia* v, KemAllocator* a)
{
    KemVector_KemScelMediaConstructDefault(v, a);
}
void ConstructScelFeedbackList(KemVector_KemScelFeedbackMessage* v, KemAllocator* a)
{
    KemVector_KemScelFeedbackMessageConstructDefault(v, a);
}
void ConstructScelHeaderList(KemVector_KemScelRtpExtensionHeader* v, KemAllocator* a)
{
    KemVector_KemScelRtpExtensionHeaderConstructDefault(v, a);
}
void ConstructScelComponentList(KemVector_KemScelComponent* v, KemAllocator* a)
{
    KemVector_KemScelComponentConstructDefault(v, a);
}
void ConstructScelKeyList(KemVector_KemScelMasterKey* v, KemAllocator* a)
{
    KemVector_KemScelMasterKeyConstructDefault(v, a);
}
void ConstructScelConnectionList(KemVector_KemScelConnection* v, KemAllocator* a)
{
    KemVector_KemScelConnectionConstructDefault(v, a);
}
void ConstructScelSourceList(KemVector_KemScelSource* v, KemAllocator* a)
{
    KemVector_KemScelSourceConstructDefault(v, a);
}

} // namespace

KemScelConnection* KemScelConnectionConstructFromGeneric(KemScelConnection* out, const KemConnection* connection,
                                                         KemAllocator* allocator)
{
    const char* type = KemMediaTypeToString(connection->type);
    // As on the way in, anything that is not AVPF becomes AVP.
    const KemScelProfile profile =
        connection->profile == KemConnectionProfileAvpf ? KEMSCELPROFILE_AVPF : KEMSCELPROFILE_AVP;
    if (!type || !KemScelConnectionConstructCStr(out, connection->id, type, profile, allocator))
        return nullptr;
    Built<KemScelConnection, &KemScelConnectionDestruct> guard(out);
    if (connection->srtp)
    {
        KemScelSrtp srtp;
        KemScelSrtpConstruct(&srtp, allocator);
        // The lambda puts the keys into srtp and srtp into out while the converted list still
        // exists. If the first step fails, the && skips the second, and srtp is destructed either
        // way.
        const bool ok =
            ConvertListInto<KemMasterKey, KemScelMasterKey, KemVector_KemScelMasterKey,
                            &KemScelMasterKeyConstructFromGeneric, &KemScelMasterKeyDestruct, &ConstructScelKeyList,
                            &KemVector_KemScelMasterKeyPushBack, &KemVector_KemScelMasterKeyDestruct>(
                connection->srtp->masterKeys.begin, connection->srtp->masterKeys.end, allocator,
                [&](const KemVector_KemScelMasterKey* keys)
                { return KemScelSrtpSetKeys(&srtp, keys) && KemScelConnectionSetSrtp(out, &srtp); });
        KemScelSrtpDestruct(&srtp);
        if (!ok)
            return nullptr;
    }
    // Components are written without a condition, even as an empty list, while the lists below
    // depend on their flags.
    if (!ConvertListInto<KemComponent, KemScelComponent, KemVector_KemScelComponent,
                         &KemScelComponentConstructFromGeneric, &KemScelComponentDestruct,
                         &ConstructScelComponentList, &KemVector_KemScelComponentPushBack,
                         &KemVector_KemScelComponentDestruct>(
            connection->components.begin, connection->components.end, allocator,
            [out](const KemVector_KemScelComponent* list)
            { return KemScelConnectionSetComponent(out, list) != nullptr; }))
        return nullptr;
    // The flag decides and not the size, so a list that is present but empty is written as such.
    if (connection->hasReceiveMedia)
    {
        if (!ConvertListInto<KemMedia, KemScelMedia, KemVector_KemScelMedia,
                             &KemScelMediaConstructFromGeneric, &KemScelMediaDestruct,
                             &ConstructScelMediaList, &KemVector_KemScelMediaPushBack,
                             &KemVector_KemScelMediaDestruct>(
                connection->receiveMedia.begin, connection->receiveMedia.end, allocator,
                [out](const KemVector_KemScelMedia* list)
                { return KemScelConnectionSetReceiveMedia(out, list) != nullptr; }))
            return nullptr;
    }
    if (connection->hasFeedbackMessages)
    {
        if (!ConvertListInto<KemMediaFeedback, KemScelFeedbackMessage, KemVector_KemScelFeedbackMessage,
                             &KemScelFeedbackMessageConstructFromGeneric, &KemScelFeedbackMessageDestruct,
                             &ConstructScelFeedbackList, &KemVector_KemScelFeedbackMessagePushBack,
                             &KemVector_KemScelFeedbackMessageDestruct>(
                connection->feedbackMessages.begin, connection->feedbackMessages.end, allocator,
                [out](const KemVector_KemScelFeedbackMessage* list)
                { return KemScelConnectionSetFeedbackMessages(out, list) != nullptr; }))
            return nullptr;
    }
    if (connection->hasExtHeaders)
    {
        if (!ConvertListInto<
                KemMediaExtensionHeader, KemScelRtpExtensionHeader, KemVector_KemScelRtpExtensionHeader,
                &KemScelRtpExtensionHeaderConstructFromGeneric, &KemScelRtpExtensionHeaderDestruct,
                &ConstructScelHeaderList, &KemVector_KemScelRtpExtensionHeaderPushBack,
                &KemVector_KemScelRtpExtensionHeaderDestruct>(
                connection->extHeaders.begin, connection->extHeaders.end, allocator,
                [out](const KemVector_KemScelRtpExtensionHeader* list)
                { return KemScelConnectionSetExtHeaders(out, list) != nullptr; }))
            return nullptr;
    }
    // The setter runs only when the flag is set; its failure then fails the connection, and the
    // guard cleans up.
    if (connection->hasUsername && !KemScelConnectionSetUsername(out, &connection->username))
        return nullptr;
    if (connection->hasPassword && !KemScelConnectionSetPassword(out, &connection->password))
        return nullptr;
    return guard.Release();
}

// ---- Capabilities ---------------------------------------------------------------------------------

KemMediaCapabilities* KemMediaCapabilitiesConstructFromScel(KemMediaCapabilities* out, const KemScelCapabilities* scel,
                                                            KemTransportManager* manager, KemAllocator* allocator)
{
    // The one record checked for null here, and out is left untouched.
    if (!scel)
        return nullptr;
    KemMediaCapabilitiesConstruct(out, allocator);
    Built<KemMediaCapabilities, &KemMediaCapabilitiesDestruct> guard(out);
    // If the connections are neither given nor filled, hasConnections keeps its constructed value;
    // if they are given but empty, it is set.
    if (HasList(KemVector_KemScelConnectionSize(&scel->connections), KemScelCapabilitiesGetConnections(scel)))
    {
        if (!KemVector_KemConnectionReserve(&out->connections, KemVector_KemScelConnectionSize(&scel->connections)))
            return nullptr;
        if (!AppendConverted(
                scel->connections.begin, scel->connections.end, &out->connections,
                [=](KemConnection* connection, const KemScelConnection* c)
                { return KemConnectionConstructFromScel(connection, c, manager, allocator) != nullptr; },
                KemVector_KemConnectionPushBack, KemConnectionDestruct))
            return nullptr;
        out->hasConnections = 1;
    }
    if (!KemVector_KemMediaSourceReserve(&out->sources, KemVector_KemScelSourceSize(&scel->sources)))
        return nullptr;
    if (!AppendConverted(scel->sources.begin, scel->sources.end, &out->sources,
                         WithAllocator(KemMediaSourceConstructFromScel, allocator),
                         KemVector_KemMediaSourcePushBack, KemMediaSourceDestruct))
        return nullptr;
    // Set even when there are no sources, unlike the flag for connections.
    out->hasSources = 1;
    if (const KemScelExtension* extensions = KemScelCapabilitiesGetExtensions(scel))
    {
        for (const KemScelCategory* item = extensions->items.begin; item != extensions->items.end; ++item)
        {
            // Only bodies name an extension command; commands, algorithms and unknown items
            // carry nothing the media side uses.
            const KemScelBody* body = KemScelCategoryGetBody(item);
            // The id of a body becomes the command name. An item without a body is passed over and
            // is no failure.
            if (body && !KemVector_KemStringPushBack(&out->extensionCommands, &body->id))
                return nullptr;
        }
        // Also set when the extension named no command at all.
        out->hasExtensionCommands = 1;
    }
    const uint32_t* bandwidth = KemScelCapabilitiesGetBandwidth(scel);
    // An absent bandwidth and one given as 0 end up the same.
    out->bandwidth = bandwidth ? *bandwidth : 0;
    // Neither of these two is read from the SCEL record; every converted record gets the same
    // fixed values.
    out->numericField = 0xFFFFFFFFu;
    out->showRequests = 1;
    return guard.Release();
}

KemScelCapabilities* KemScelCapabilitiesConstructFromGeneric(KemScelCapabilities* out, const KemMediaCapabilities* caps,
                                                             KemAllocator* allocator)
{
    KemScelCapabilitiesConstruct(out, allocator);
    Built<KemScelCapabilities, &KemScelCapabilitiesDestruct> guard(out);
    if (caps->hasConnections)
    {
        if (!ConvertListInto<KemConnection, KemScelConnection, KemVector_KemScelConnection,
                             &KemScelConnectionConstructFromGeneric, &KemScelConnectionDestruct,
                             &ConstructScelConnectionList, &KemVector_KemScelConnectionPushBack,
                             &KemVector_KemScelConnectionDestruct>(
                caps->connections.begin, caps->connections.end, allocator,
                [out](const KemVector_KemScelConnection* list)
                { return KemScelCapabilitiesSetConnections(out, list) != nullptr; }))
            return nullptr;
    }
    if (caps->hasSources)
    {
        if (!ConvertListInto<KemMediaSource, KemScelSource, KemVector_KemScelSource,
                             &KemScelSourceConstructFromGeneric, &KemScelSourceDestruct,
                             &ConstructScelSourceList, &KemVector_KemScelSourcePushBack,
                             &KemVector_KemScelSourceDestruct>(
                caps->sources.begin, caps->sources.end, allocator,
                [out](const KemVector_KemScelSource* list)
                { return KemScelCapabilitiesSetSources(out, list) != nullptr; }))
            return nullptr;
    }
    // An empty command list writes no extension, even though its flag is set, so the flag does not
    // survive a conversion there and back.
    if (caps->hasExtensionCommands && !KemVector_KemStringEmpty(&caps->extensionCommands))
    {
        KemVector_KemScelCategory items;
        KemVector_KemScelCategoryConstructDefault(&items, allocator);
        bool ok = true;
        for (const KemString* name = caps->extensionCommands.begin; ok && name != caps->extensionCommands.end; ++name)
        {
            KemScelBody body;
            // Each name goes into a body of its own with this fixed command text, and the opposite
            // conversion takes the names from the body ids. The string only borrows a literal of 4
            // bytes, so it is not destructed.
            KemString command = Borrow("info", 4);
            ok = KemScelBodyConstruct(&body, &command, name, allocator) != nullptr;
            if (!ok)
                break;
            KemScelCategory item;
            ok = KemScelCategoryConstructBody(&item, &body, allocator) != nullptr;
            // The body is destructed whether or not the item was made from it, while the item
            // exists only when that worked.
            KemScelBodyDestruct(&body);
            if (ok)
            {
                ok = KemVector_KemScelCategoryPushBack(&items, &item);
                KemScelCategoryDestruct(&item);
            }
        }
        KemScelExtension extension;
        // The extension is raw unless this construct runs and succeeds, so it may be destructed
        // only beyond the test below. The items are no longer needed after this line and are
        // destructed in either case.
        ok = ok && KemScelExtensionConstruct(&extension, items.begin, KemVector_KemScelCategorySize(&items), allocator);
        KemVector_KemScelCategoryDestruct(&items);
        if (!ok)
            return nullptr;
        ok = KemScelCapabilitiesSetExtensions(out, &extension) != nullptr;
        KemScelExtensionDestruct(&extension);
        if (!ok)
            return nullptr;
    }
    // Written in every case, 0 included, which reads back the same as an absent bandwidth.
    KemScelCapabilitiesSetBandwidth(out, caps->bandwidth);
    return guard.Release();
}
