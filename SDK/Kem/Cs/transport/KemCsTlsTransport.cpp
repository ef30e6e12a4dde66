/*
 * Implements a TLS transport layered over another transport: its addresses, sockets and
 * connections each wrap one of the lower transport, and callers reach them through the plug-in
 * tables that KemCsTlsTransportConstruct fills in. Settings travel from an address into the
 * SSL_CTX of the socket created from it, and from there into one SSL session per connection.
 * Incoming connections are put on the transport's accept list, where a timer, or the teardown of
 * their socket or transport, destroys those still in handshake. The module must be initialised
 * before a transport is constructed, and sockets must be destroyed before their transport.
 */
#include "Cs/transport/KemCsTlsTransport.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>
#include <new>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "Os/KemInit.h"
#include "Os/KemLog.h"
#include "Os/KemMemory.h"
#include "Os/KemOs.h"
#include "Os/KemTime.h"
#include "Os/KemUtils.h"
#include "Transport/KemBase64.h"
#include "Cs/transport/KemCsTlsCert.h"
#include "Cs/transport/KemCsTlsTransportInternal.h"
#include "Cs/transport/KemCsUtils.h"
#include "Transport/KemTransport.h"

namespace
{

// Shared by KemCsTlsTransportInitialize and KemCsTlsTransportUninitialize through the counted
// table calls, so each successful start needs exactly one matching stop.
int g_moduleCounter = 0;

// Each row pairs a start-up function with the one that undoes it, so rows are added or removed as
// a whole. The KemCsUtils row is the one that brings up OpenSSL, which the code below calls
// without any set-up of its own.
const KemInitTableEntry kModuleTable[] = {
    {KemUtilsInitialize, KemUtilsUninitialize},
    {KemOsInitialize, KemOsUninitialize},
    {KemTransportInitialize, KemTransportUninitialize},
    {KemCsUtilsInitialize, KemCsUtilsUninitialize},
};

int Cat() { return KemCsTlsTransportGetLogCategory(); }

// A 4096-bit safe prime generated for generator 5 (checked with the library's parameter
// check), shared by every server session.
const unsigned char kDhPrime[512] = {
#include "Cs/transport/KemCsTlsDhPrime.inc"
};
const unsigned kDhGenerator = 5;

// ---- Small helpers ------------------------------------------------------------------------

void KeyRelease(KemDataBuffer* key)
{
    // The whole capacity is wiped, not just the current length, so bytes left from a longer
    // earlier key go as well. A buffer whose storage is shared is left as it is, because wiping it
    // would destroy the key under its other holders.
    if (key->storage && KemDataBufferIsUnique(key))
        KemMemoryWipe(KemDataBufferImplGetBytes(key->storage), key->storage->capacity);
    KemDataBufferDestruct(key);
}

// Gives key an own copy of the source's bytes (an empty source empties it).
bool KeyCopy(KemDataBuffer* key, const KemDataBuffer* source, KemAllocator* allocator)
{
    // The old key is released before the source is read, so key must already be constructed and
    // must not be the source itself. On success the two share no storage, which lets each be wiped
    // without harming the other.
    KeyRelease(key);
    if (source->length == 0)
        return true;
    if (!KemDataBufferConstruct(key, source->length, allocator))
    {
        // Puts an empty buffer back after the failed construction, so that the owner can still
        // pass key to KeyRelease when it cleans up.
        KemDataBufferConstruct(key, 0, allocator);
        return false;
    }
    return KemDataBufferWriteBytes(key, source->data, source->length);
}

// Sets an optional string: a null source means "not given" and clears the target, which counts as
// success. False therefore means only that the copy itself failed.
bool Assign(KemString* target, const KemString* source)
{
    if (!source)
    {
        KemStringClear(target);
        return true;
    }
    return KemStringAssign(target, source) != nullptr;
}

// ---- Address data ------------------------------------------------------------------------

KemCsTlsTransportAddressData* AddressDataNew(KemAllocator* allocator)
{
    // The block is raw memory, so every member has to be given a valid empty value before
    // AddressDataFree may see it. A member added to the struct needs a line here, one in
    // AddressDataFree and one in AddressCopyPlugInData.
    void* block = KemAllocatorAllocate(allocator, sizeof(KemCsTlsTransportAddressData));
    if (!block)
    {
        KEM_LOG_ERROR(Cat(), "TlsTransportAddressCreate: TransportAddressConstruct failed.");
        return nullptr;
    }
    KemCsTlsTransportAddressData* data = new (block) KemCsTlsTransportAddressData;
    // The lower address is only zeroed here; each caller constructs it next through the lower
    // transport and zeroes it again if that fails.
    memset(&data->lowerAddress, 0, sizeof data->lowerAddress);
    KemStringConstructDefault(&data->certificate, allocator);
    KemStringConstructDefault(&data->privateKey, allocator);
    KemStringConstructDefault(&data->privateKeyPassword, allocator);
    KemStringConstructDefault(&data->authorityList, allocator);
    data->requirePeerCertificate = 0;
    data->verifyServerCertificate = 0;
    data->verifyHostName = 0;
    data->acceptUnverifiedServer = 0;
    data->useTls12Only = 0;
    KemStringConstructDefault(&data->hostName, allocator);
    KemStringConstructDefault(&data->cipherList, allocator);
    KemDataBufferConstruct(&data->preSharedKey, 0, allocator);
    KemStringConstructDefault(&data->pskIdentity, allocator);
    KemStringConstructDefault(&data->pskHint, allocator);
    // Kept in the data because AddressDataFree receives nothing but the data pointer.
    data->allocator = allocator;
    return data;
}

void AddressDataFree(KemCsTlsTransportAddressData* data)
{
    if (!data)
        return;
    KemStringDestruct(&data->certificate);
    KemStringDestruct(&data->privateKey);
    // The password is wiped as it goes, and so is the pre-shared key below. The privateKey string
    // holds the path of a key file, not the key, and is destructed in the ordinary way.
    KemStringDestructWiped(&data->privateKeyPassword);
    KemStringDestruct(&data->authorityList);
    KemStringDestruct(&data->hostName);
    KemStringDestruct(&data->cipherList);
    KeyRelease(&data->preSharedKey);
    KemStringDestruct(&data->pskIdentity);
    KemStringDestruct(&data->pskHint);
    KemTransportAddressDestruct(&data->lowerAddress);
    // Read out before the destructor runs, since the pointer lives inside the block that is about
    // to be given back.
    KemAllocator* allocator = data->allocator;
    data->~KemCsTlsTransportAddressData();
    KemAllocatorDeallocate(allocator, data, sizeof(KemCsTlsTransportAddressData));
}

// Takes over the data whatever the outcome: on success the address owns it, on failure it is freed
// here. A caller must not touch or free the data after this call.
bool AddressDataAttach(KemTransportAddress* address, KemCsTlsTransportAddressData* data)
{
    if (!KemTransportAddressSetPlugInData(address, data))
    {
        KEM_LOG_ERROR(Cat(), "TlsTransportAddressCreate: TransportAddressSetPlugInData failed.");
        AddressDataFree(data);
        return false;
    }
    return true;
}

// The TLS address carries no socket address of its own; it wraps an address built by the lower
// transport from the same input. The two constructors that follow work the same way and differ in
// the lower constructor they call.
bool AddressConstructDefault(KemTransport* transport, KemTransportAddress* address)
{
    KemCsTlsTransport* tls = (KemCsTlsTransport*)transport;
    KemCsTlsTransportAddressData* data = AddressDataNew(tls->allocator);
    if (!data)
        return false;
    if (!KemTransportAddressConstructDefault(&data->lowerAddress, tls->lowerTransport))
    {
        KEM_LOG_ERROR(Cat(), "TlsTransportAddressCreate: TransportAddressConstruct failed.");
        // Discards whatever the failed construction left behind, so that AddressDataFree destructs
        // a zeroed address rather than a half-built one.
        memset(&data->lowerAddress, 0, sizeof data->lowerAddress);
        AddressDataFree(data);
        return false;
    }
    return AddressDataAttach(address, data);
}

bool AddressConstructFromSocketAddress(KemTransport* transport, KemTransportAddress* address,
                                       const KemSocketAddress* socketAddress)
{
    KemCsTlsTransport* tls = (KemCsTlsTransport*)transport;
    KemCsTlsTransportAddressData* data = AddressDataNew(tls->allocator);
    if (!data)
        return false;
    if (!KemTransportAddressConstructFromSocketAddress(&data->lowerAddress, tls->lowerTransport, socketAddress))
    {
        KEM_LOG_ERROR(Cat(), "TlsTransportAddressCreate: TransportAddressConstruct failed.");
        memset(&data->lowerAddress, 0, sizeof data->lowerAddress);
        AddressDataFree(data);
        return false;
    }
    return AddressDataAttach(address, data);
}

// Besides the lower address this constructor records a host name taken from the text, which the
// constructor from a socket address cannot do because it has no name to take.
bool AddressConstructFromString(KemTransport* transport, KemTransportAddress* address, const char* text,
                                uint32_t length)
{
    KemCsTlsTransport* tls = (KemCsTlsTransport*)transport;
    KemCsTlsTransportAddressData* data = AddressDataNew(tls->allocator);
    if (!data)
        return false;
    if (!KemTransportAddressConstructFromString(&data->lowerAddress, tls->lowerTransport, text, length))
    {
        KEM_LOG_ERROR(Cat(), "TlsTransportAddressCreate: TransportAddressConstruct failed.");
        memset(&data->lowerAddress, 0, sizeof data->lowerAddress);
        AddressDataFree(data);
        return false;
    }
    // The host name is the text before the port: after a bracketed literal when there is one.
    uint32_t hostLength = length;
    if (text)
    {
        const char* end = text + length;
        // The search for the port's colon starts at the closing bracket, so the colons inside an
        // IPv6 literal are passed over. "[::1]:443" has its bracket at index 4 and the next colon
        // at 5, which gives the name "[::1]". "example.com:443" has no bracket and its first colon
        // at 11, which gives "example.com". Without a colon the whole text is the name.
        const char* bracket = (const char*)memchr(text, ']', length);
        const char* from = bracket ? bracket : text;
        const char* colon = (const char*)memchr(from, ':', (size_t)(end - from));
        if (colon)
            hostLength = (uint32_t)(colon - text);
    }
    // The name is stored with its check switched off;
    // KemCsTlsTransportAddressEnableHostNameVerification turns the check on afterwards. A null
    // text clears the name.
    if (!KemCsTlsTransportAddressSetHostName(data, text, hostLength, false))
    {
        AddressDataFree(data);
        return false;
    }
    return AddressDataAttach(address, data);
}

// Deep-copies the TLS settings when an address is copied, so that the copy can be changed or
// destroyed on its own. The new data comes from the allocator of the transport passed in, not from
// the source's allocator.
bool AddressCopyPlugInData(KemTransport* transport, KemTransportAddress* destination, const KemTransportAddress*,
                           void* sourcePlugInData)
{
    KemCsTlsTransport* tls = (KemCsTlsTransport*)transport;
    const KemCsTlsTransportAddressData* source = (const KemCsTlsTransportAddressData*)sourcePlugInData;
    if (!source)
        return false;
    KemCsTlsTransportAddressData* data = AddressDataNew(tls->allocator);
    if (!data)
        return false;
    if (!KemTransportAddressConstructCopy(&data->lowerAddress, &source->lowerAddress))
    {
        memset(&data->lowerAddress, 0, sizeof data->lowerAddress);
        AddressDataFree(data);
        return false;
    }
    // The chain stops at the first copy that fails. Freeing the data is still right at that point,
    // because AddressDataNew already gave every member a valid empty value.
    bool ok = Assign(&data->certificate, &source->certificate) && Assign(&data->privateKey, &source->privateKey) &&
              Assign(&data->privateKeyPassword, &source->privateKeyPassword) &&
              Assign(&data->authorityList, &source->authorityList) &&
              Assign(&data->cipherList, &source->cipherList) && Assign(&data->hostName, &source->hostName) &&
              KeyCopy(&data->preSharedKey, &source->preSharedKey, tls->allocator) &&
              Assign(&data->pskIdentity, &source->pskIdentity) && Assign(&data->pskHint, &source->pskHint);
    if (!ok)
    {
        AddressDataFree(data);
        return false;
    }
    // The flags cannot fail to copy, so they follow once all the allocations have succeeded. A new
    // flag must be added to this list, or it silently falls back to 0 in every copied address.
    data->requirePeerCertificate = source->requirePeerCertificate;
    data->verifyServerCertificate = source->verifyServerCertificate;
    data->verifyHostName = source->verifyHostName;
    data->acceptUnverifiedServer = source->acceptUnverifiedServer;
    data->useTls12Only = source->useTls12Only;
    // The pointer and its presence bit are set together, because KemCsTlsTransportAddressGetData
    // and AddressGetAsStr test the bit before they use the pointer. An earlier plug-in pointer in
    // the destination would be overwritten, not freed.
    destination->plugInData = data;
    destination->presence |= KEM_TRANSPORT_ADDRESS_PLUGIN_DATA;
    return true;
}

void AddressDestructPlugInData(KemTransport*, KemTransportAddress*, void* plugInData)
{
    AddressDataFree((KemCsTlsTransportAddressData*)plugInData);
}

// The text is that of the lower address alone; none of the TLS settings, such as the host name,
// show up in it.
uint32_t AddressGetAsStr(KemTransport*, const KemTransportAddress* address, char* buffer, uint32_t size)
{
    const KemCsTlsTransportAddressData* data = (const KemCsTlsTransportAddressData*)address->plugInData;
    // Without plug-in data the result is the empty string and 0. The buffer is written only if it
    // has room for the terminator.
    if (!data || !(address->presence & KEM_TRANSPORT_ADDRESS_PLUGIN_DATA))
    {
        if (buffer && size)
            buffer[0] = 0;
        return 0;
    }
    return KemTransportAddressGetAddressAsStr(&data->lowerAddress, buffer, size);
}

// ---- Library objects ----------------------------------------------------------------------

EVP_PKEY* DhCreate()
{
    // Builds the Diffie-Hellman parameters that the transport holds and offers to each server
    // session. Null means that some step failed; the library's error queue then still holds the
    // reason.
    EVP_PKEY* key = nullptr;
    BIGNUM* p = BN_bin2bn(kDhPrime, sizeof kDhPrime, nullptr);
    BIGNUM* g = BN_new();
    OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
    OSSL_PARAM* params = nullptr;
    EVP_PKEY_CTX* ctx = nullptr;
    // Each step runs only if the one before it succeeded. The builder keeps pointers to p and g
    // until OSSL_PARAM_BLD_to_param has made the parameter array, which is why both numbers are
    // freed only at the end.
    if (p && g && builder && BN_set_word(g, kDhGenerator) &&
        OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_FFC_P, p) &&
        OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_FFC_G, g) &&
        (params = OSSL_PARAM_BLD_to_param(builder)) != nullptr &&
        (ctx = EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr)) != nullptr && EVP_PKEY_fromdata_init(ctx) == 1)
    {
        // Only the domain parameters p and g are imported, with no key pair, so the object can be
        // shared while each handshake makes its own key.
        if (EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_KEY_PARAMETERS, params) != 1)
            key = nullptr;
    }
    // Reached on success and failure alike. The OpenSSL free functions used here accept null, so
    // no step needs to know how far the chain above came.
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(builder);
    BN_free(g);
    BN_free(p);
    return key;
}

// OpenSSL calls this while it reads an encrypted private key file. The result is the number of
// password bytes put in the buffer, without the terminator.
int PasswordCb(char* buffer, int size, int, void* userData)
{
    const KemString* password = (const KemString*)userData;
    if (!buffer || size <= 0)
        return 0;
    // The callback stays installed in the context after the key is loaded, but its user data is
    // then reset to null; this branch answers such a later call with an empty password.
    if (!password)
    {
        buffer[0] = 0;
        return 0;
    }
    int n = (int)KemStringGetLength(password);
    // One byte is kept for the terminator: with a size of 1024 at most 1023 bytes of the password
    // are copied.
    if (n > size - 1)
        n = size - 1;
    memcpy(buffer, KemStringGetCStr(password), (size_t)n);
    buffer[n] = 0;
    return n;
}

// Authority files parsed once per content and shared by every context that names them (a
// store is reference counted and may serve several contexts at once): each connection used to
// parse the whole file again, and a bundle with the system's authorities is some 150 of them,
// tens of milliseconds on every portal request. A file whose bytes changed is parsed again.
struct SharedAuthorities
{
    std::string path;
    // The complete bytes of the file, compared on each lookup. This detects a changed file without
    // relying on its time stamp or size.
    std::string content;
    // The table's own reference, separate from those handed to contexts. It is dropped when the
    // entry is replaced or pushed out.
    X509_STORE* store;
};

// Guards the table of parsed files. It is also held during parsing, so two threads that ask for
// the same new file at once parse it only once.
std::mutex g_sharedAuthoritiesLock;
std::vector<SharedAuthorities>& SharedAuthorityFiles()
{
    // Kept for the life of the process (contexts may hold its stores to the end).
    static auto* files = new std::vector<SharedAuthorities>;
    return *files;
}

// A new reference to the store of the file's authorities (and revocation lists), or null when
// the file cannot be read or holds no certificate.
X509_STORE* SharedAuthorityStore(const char* path)
{
    // The file is read on each call, before the lock is taken; what the table saves is the
    // parsing. Slow disk access therefore does not hold up threads that need another file.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return nullptr;
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An empty file cannot hold a certificate. The upper bound of 64 MiB (64 << 20 = 67,108,864
    // bytes) also keeps the later cast of the size to int within range.
    if (in.bad() || content.empty() || content.size() > (64u << 20))
        return nullptr;
    std::lock_guard<std::mutex> hold(g_sharedAuthoritiesLock);
    std::vector<SharedAuthorities>& files = SharedAuthorityFiles();
    // A hit needs the same path and the same bytes. The extra reference taken here belongs to the
    // caller; if it cannot be taken, the search goes on and the file is parsed afresh.
    for (SharedAuthorities& file : files)
        if (file.path == path && file.content == content && X509_STORE_up_ref(file.store) == 1)
            return file.store;
    X509_STORE* store = X509_STORE_new();
    BIO* bio = store ? BIO_new_mem_buf(content.data(), (int)content.size()) : nullptr;
    STACK_OF(X509_INFO)* infos = bio ? PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr) : nullptr;
    int certificates = 0;
    bool ok = infos != nullptr;
    // One PEM entry may carry a certificate, a revocation list or neither, so both fields are
    // looked at. The first failed insertion ends the loop, and the store is then thrown away
    // rather than used in part.
    for (int i = 0; ok && i < sk_X509_INFO_num(infos); ++i)
    {
        X509_INFO* info = sk_X509_INFO_value(infos, i);
        if (info->x509)
        {
            ok = X509_STORE_add_cert(store, info->x509) == 1;
            ++certificates;
        }
        if (ok && info->crl)
            ok = X509_STORE_add_crl(store, info->crl) == 1;
    }
    // The store took its own references to what was added, so the parsed list can go now. Null is
    // accepted here, as after a failed parse.
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
    BIO_free(bio);
    // X509_STORE_new gave one reference, which becomes the table's; the one added here goes to the
    // caller. A file with revocation lists but no certificate counts as a failure.
    if (!ok || certificates == 0 || X509_STORE_up_ref(store) != 1)
    {
        X509_STORE_free(store);
        // The errors are dropped because LoadAuthorities then lets the library load the file
        // itself, and that attempt leaves its own errors for the log.
        ERR_clear_error();
        return nullptr;
    }
    // The path had an entry with other content, or the lookup would have returned. It is replaced,
    // so a path appears at most once in the table.
    for (auto it = files.begin(); it != files.end(); ++it)
        if (it->path == path)
        {
            X509_STORE_free(it->store); // contexts that took it keep their own references
            files.erase(it);
            break;
        }
    // The table holds at most 8 files. New entries go to the back and a re-parsed file moves there
    // too, so the front is the one parsed longest ago, even if it is used often. Contexts that use
    // its store are not affected.
    if (files.size() >= 8)
    {
        X509_STORE_free(files.front().store);
        files.erase(files.begin());
    }
    files.push_back(SharedAuthorities{path, std::move(content), store});
    return store;
}

// The authority list is either a file path or, as configurations carry it, the PEM text itself.
// Text must hold at least one certificate, and every block in it must parse: a list cut short
// would otherwise leave out authorities without a word.
bool LoadAuthorities(SSL_CTX* ctx, const char* list)
{
    // The text must start with these 10 characters to be taken as PEM. Anything in front of them,
    // even a space or a blank line, makes the whole string count as a file path.
    static const char kBegin[] = "-----BEGIN";
    if (strncmp(list, kBegin, sizeof kBegin - 1) != 0)
    {
        if (X509_STORE* shared = SharedAuthorityStore(list))
        {
            SSL_CTX_set_cert_store(ctx, shared); // takes the reference
            return true;
        }
        // Not readable or nothing in it: the library's own load reports why.
        return SSL_CTX_load_verify_locations(ctx, list, nullptr) == 1;
    }
    BIO* bio = BIO_new_mem_buf(list, -1);
    if (!bio)
        return false;
    // Inline text goes into the context's own store, not into the shared table, so it is parsed
    // again for each socket. This store still belongs to the context and must not be freed here.
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    int added = 0;
    bool ok = true;
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr))
    {
        ok = X509_STORE_add_cert(store, cert) == 1;
        // The store holds its own reference after a successful add, so the one from the reader is
        // released on both outcomes.
        X509_free(cert);
        if (!ok)
            break;
        ++added;
    }
    if (ok)
    {
        // The loop ends on the first block that is not a certificate; only the end of the text is fine.
        const unsigned long e = ERR_peek_last_error();
        // "No start line" is how the PEM reader says that it found no further block. A certificate
        // cut off in the middle ends the loop with a different error, so the whole list is refused
        // even though the earlier certificates were added.
        ok = added > 0 && ERR_GET_LIB(e) == ERR_LIB_PEM && ERR_GET_REASON(e) == PEM_R_NO_START_LINE;
        if (ok)
            ERR_clear_error();
    }
    BIO_free(bio);
    return ok;
}

// Undoes OpenSslSocketCreate. That function calls it on each of its own failures, so its caller
// must not call it again after a false result, only after a later step of its own has failed.
void SocketLibraryRelease(KemCsTlsTransportSocket* socket)
{
    KemStringDestruct(&socket->cipherList);
    KeyRelease(&socket->preSharedKey);
    KemStringDestruct(&socket->pskIdentity);
    KemStringDestruct(&socket->pskHint);
    SSL_CTX_free(socket->context);
    socket->context = nullptr;
}

bool OpenSslSocketCreate(KemCsTlsTransportSocket* socket, const KemCsTlsTransportAddressData* data)
{
    char err[KEM_CS_TLS_ERROR_TEXT_SIZE];
    KemAllocator* allocator = socket->transport->allocator;
    // These four members are constructed before anything can fail, because SocketLibraryRelease
    // destructs all of them on the failure paths below.
    KemStringConstructDefault(&socket->cipherList, allocator);
    KemDataBufferConstruct(&socket->preSharedKey, 0, allocator);
    KemStringConstructDefault(&socket->pskIdentity, allocator);
    KemStringConstructDefault(&socket->pskHint, allocator);
    socket->context = SSL_CTX_new(TLS_method());
    if (!socket->context)
    {
        KEM_LOG_ERROR(Cat(), "TLS Socket %p (base %p) SSL_CTX_new failed (err:%s)", (void*)socket,
                      (void*)socket->lowerSocket, KemCsTlsErrorText(err));
        SocketLibraryRelease(socket);
        return false;
    }
    SSL_CTX* ctx = socket->context;
    SSL_CTX_clear_options(ctx, SSL_OP_LEGACY_SERVER_CONNECT);
    // With tickets off here and the session cache off below, no session can be resumed: each
    // connection runs a full handshake, with its own certificate or pre-shared key check.
    SSL_CTX_set_options(ctx, SSL_OP_NO_SSLv3 | SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_SINGLE_DH_USE |
                                 SSL_OP_SINGLE_ECDH_USE | SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION |
                                 SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1 | SSL_OP_NO_TICKET);
    // TLS 1.2 only: the cipher lists, pre-shared keys and renegotiation rules are those of 1.2.
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    // Lets a write that has to be retried come from a buffer at another address. Without this mode
    // OpenSSL rejects the retry as a bad write, even when the bytes are the same.
    SSL_CTX_set_mode(ctx, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);

    // From here on the socket works from its own copies, so later changes to the address, or its
    // destruction, do not reach connections of this socket.
    socket->requirePeerCertificate = data->requirePeerCertificate;
    socket->verifyServerCertificate = data->verifyServerCertificate;
    socket->verifyHostName = data->verifyHostName;
    socket->acceptUnverifiedServer = data->acceptUnverifiedServer;
    if (!Assign(&socket->cipherList, &data->cipherList))
    {
        KEM_LOG_ERROR(Cat(), "TLS Socket %p (base %p) could not construct cipher list string", (void*)socket,
                      (void*)socket->lowerSocket);
        SocketLibraryRelease(socket);
        return false;
    }
    if (!KeyCopy(&socket->preSharedKey, &data->preSharedKey, allocator))
    {
        KEM_LOG_ERROR(Cat(),
                      "TLS Socket %p (base %p) could not construct preSharedKey buffer because "
                      "KemDataBufferMakeExclusive failed",
                      (void*)socket, (void*)socket->lowerSocket);
        SocketLibraryRelease(socket);
        return false;
    }
    if (!Assign(&socket->pskIdentity, &data->pskIdentity))
    {
        KEM_LOG_ERROR(Cat(), "TLS Socket %p (base %p) could not construct pskIdentity string", (void*)socket,
                      (void*)socket->lowerSocket);
        SocketLibraryRelease(socket);
        return false;
    }
    if (!Assign(&socket->pskHint, &data->pskHint))
    {
        KEM_LOG_ERROR(Cat(), "TLS Socket %p (base %p) could not construct pskHint string", (void*)socket,
                      (void*)socket->lowerSocket);
        SocketLibraryRelease(socket);
        return false;
    }
    // The authorities are loaded whichever side the socket will play, since the same context
    // serves both incoming and outgoing connections. A list that cannot be loaded fails the socket
    // and does not fall back to the system's store.
    if (KemStringGetLength(&data->authorityList) != 0)
    {
        const char* list = KemStringGetCStr(&data->authorityList);
        if (!LoadAuthorities(ctx, list))
        {
            // The log shows the list only if it is a path; a list that begins with a dash is
            // logged as "PEM text", so that a whole bundle does not land in the log.
            const bool text = list[0] == '-';
            KEM_LOG_ERROR(Cat(),
                          "TLS Socket %p (base %p) could not load specified certificate authority list from %s "
                          "(err:%s)",
                          (void*)socket, (void*)socket->lowerSocket, text ? "PEM text" : list,
                          KemCsTlsErrorText(err));
            SocketLibraryRelease(socket);
            return false;
        }
    }
    else if (SSL_CTX_set_default_verify_paths(ctx) != 1)
    {
        // Without a list of our own the peer is checked against the system's trust store.
        KEM_LOG_ERROR(Cat(), "TLS Socket %p (base %p) could not load the system's certificate authorities (err:%s)",
                      (void*)socket, (void*)socket->lowerSocket, KemCsTlsErrorText(err));
        SocketLibraryRelease(socket);
        return false;
    }
    // The certificate is optional. Without one, the private key and its password in the address
    // are not looked at.
    if (KemStringGetLength(&data->certificate) != 0)
    {
        // The certificate goes in before the key, because OpenSSL then checks that the private key
        // belongs to it. A key of another certificate is thus refused when the socket is created,
        // not at the first handshake.
        if (SSL_CTX_use_certificate_chain_file(ctx, KemStringGetCStr(&data->certificate)) != 1)
        {
            KEM_LOG_ERROR(Cat(), "TLS Socket %p (base %p) could not load specified certificate from %s (err:%s)",
                          (void*)socket, (void*)socket->lowerSocket, KemStringGetCStr(&data->certificate),
                          KemCsTlsErrorText(err));
            SocketLibraryRelease(socket);
            return false;
        }
        SSL_CTX_set_default_passwd_cb(ctx, &PasswordCb);
        SSL_CTX_set_default_passwd_cb_userdata(ctx, (void*)&data->privateKeyPassword);
        int loaded = SSL_CTX_use_PrivateKey_file(ctx, KemStringGetCStr(&data->privateKey), SSL_FILETYPE_PEM);
        // The password belongs to the address, which may go away once the socket exists.
        SSL_CTX_set_default_passwd_cb_userdata(ctx, nullptr);
        if (loaded != 1)
        {
            KEM_LOG_ERROR(Cat(), "TLS Socket %p (base %p) could not load specified private key from %s (err:%s)",
                          (void*)socket, (void*)socket->lowerSocket, KemStringGetCStr(&data->privateKey),
                          KemCsTlsErrorText(err));
            SocketLibraryRelease(socket);
            return false;
        }
    }
    return true;
}

// Finds the connection that owns a session, for callbacks that get nothing but the session.
// OpenSslConnectionCreate stores the pointer before the session is used; the callbacks still check
// for null.
KemCsTlsTransportConnection* ConnectionFromSession(const SSL* session)
{
    return (KemCsTlsTransportConnection*)SSL_get_ex_data(session, KemCsTlsTransportExDataIndex());
}

// Called by OpenSSL for each certificate of the peer's chain, with its own verdict in preliminary.
// Returning 0 stops the verification; a good certificate within the depth limit passes straight
// through.
int VerifyCb(int preliminary, X509_STORE_CTX* store)
{
    int depth = X509_STORE_CTX_get_error_depth(store);
    // Depth 0 is the peer's own certificate, so depths 0 to 9 allow a chain of ten. At depth 10
    // the result is 0 even if the library found the certificate good, and the error is set to say
    // why.
    if (depth > 9)
        X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_CHAIN_TOO_LONG);
    else if (preliminary)
        return preliminary;
    int error = X509_STORE_CTX_get_error(store);
    char subject[256] = "";
    char issuer[256] = "";
    X509* certificate = X509_STORE_CTX_get_current_cert(store);
    if (certificate)
    {
        X509_NAME_oneline(X509_get_subject_name(certificate), subject, sizeof subject);
        X509_NAME_oneline(X509_get_issuer_name(certificate), issuer, sizeof issuer);
    }
    SSL* session = (SSL*)X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx());
    // A session set to SSL_VERIFY_NONE goes on after a failed check, so the failure is logged as
    // information. In the other modes the failure ends the handshake and is logged as an error.
    int level = (session && SSL_get_verify_mode(session) != SSL_VERIFY_NONE) ? KemLogLevelError : KemLogLevelInfo;
    KEM_LOG(level, Cat(), "Certificate verification failed: %s (subjectName=%s, issuerName=%s, depth=%d, err=%d)",
            X509_verify_cert_error_string(error), subject, issuer, depth, error);
    return 0;
}

// Installed on server sessions only. It rejects nothing itself: it records a renegotiation in the
// connection, whose other code has to act on the flag.
void ServerInfoCb(const SSL* session, int where, int ret)
{
    KemCsTlsTransportConnection* connection = ConnectionFromSession(session);
    if (!connection)
    {
        KEM_LOG_ERROR(Cat(), "KemCsTlsTransportOpenSslServerInfoCb - no connection app data in SSL object, failed");
        return;
    }
    KEM_LOG_DEBUG(Cat(), "InfoCb: tlsConnection=%p, where=%x, ret=%x(%s:%s), state=%x(%s)", (void*)connection,
                  (unsigned)where, (unsigned)ret, SSL_alert_type_string_long(ret), SSL_alert_desc_string_long(ret),
                  (unsigned)SSL_get_state(session), SSL_state_string_long(session));
    // The where argument is a set of bits, so it is tested with a mask. The pending flag is 1 from
    // creation, so the first handshake start is ignored; the first completion sets it to 0, and
    // any later start counts as a renegotiation.
    if (where & SSL_CB_HANDSHAKE_DONE)
    {
        KEM_LOG_DEBUG(Cat(), "InfoCb: Initial negotiation complete");
        connection->initialNegotiationPending = 0;
    }
    else if ((where & SSL_CB_HANDSHAKE_START) && !connection->initialNegotiationPending)
    {
        // A new handshake after the first one on a server session: the client renegotiates.
        KEM_LOG_DEBUG(Cat(), "InfoCb: Client hello rejected as a client initiated renegotiation");
        connection->renegotiationAttempted = 1;
    }
}

// OpenSSL asks here for the key that goes with the identity a client sent. The result is the key's
// length in bytes; 0 means no key and makes the handshake fail, which is what each error path
// relies on.
unsigned int PskServerCb(SSL* session, const char* identity, unsigned char* key, unsigned int maxKeyLength)
{
    KemCsTlsTransportConnection* connection = ConnectionFromSession(session);
    if (!connection)
    {
        KEM_LOG_ERROR(Cat(), "OpenSslPskServerCallback - no connection app data in SSL object, failed");
        return 0;
    }
    KemCsTlsTransportSocket* socket = connection->socket;
    void* base = connection->lowerConnection;
    if (!identity)
    {
        KEM_LOG_ERROR(Cat(), "TLS Connection %p (base %p) OpenSslPskServerCallback - client did not send indentity, failed",
                      (void*)connection, base);
        return 0;
    }
    // The match is exact, including case. A socket knows one identity and one key, so all clients
    // that use a pre-shared key share them.
    if (strcmp(identity, KemStringGetCStr(&socket->pskIdentity)) != 0)
    {
        KEM_LOG_ERROR(Cat(),
                      "TLS Connection %p (base %p) OpenSslPskServerCallback - client indentity (%s) did not match "
                      "ours (%s), failed",
                      (void*)connection, base, identity, KemStringGetCStr(&socket->pskIdentity));
        return 0;
    }
    uint32_t keyLength = socket->preSharedKey.length;
    if (keyLength == 0)
    {
        KEM_LOG_ERROR(Cat(), "TLS Connection %p (base %p) OpenSslPskServerCallback - no key", (void*)connection, base);
        return 0;
    }
    // A key that does not fit is refused, not shortened: both sides must use the same bytes, and a
    // cut key would only fail later with a less clear error.
    if (keyLength > maxKeyLength)
    {
        KEM_LOG_ERROR(Cat(), "TLS Connection %p (base %p) OpenSslPskServerCallback - key too big (%u) for OpenSSL buffer (%d)",
                      (void*)connection, base, keyLength, (int)maxKeyLength);
        return 0;
    }
    memcpy(key, socket->preSharedKey.data, keyLength);
    return keyLength;
}

// The client's counterpart of PskServerCb: it fills in both the identity to send and the key, and
// returns the key's length or 0 to give up the handshake.
unsigned int PskClientCb(SSL* session, const char* hint, char* identity, unsigned int maxIdentityLength,
                         unsigned char* key, unsigned int maxKeyLength)
{
    KemCsTlsTransportConnection* connection = ConnectionFromSession(session);
    if (!connection)
    {
        KEM_LOG_ERROR(Cat(), "OpenSslPskClientCallback - no connection app data in SSL object, failed");
        return 0;
    }
    KemCsTlsTransportSocket* socket = connection->socket;
    void* base = connection->lowerConnection;
    // The hint is compared only when the server sent one and the socket has one configured. If
    // either is missing, the handshake goes on without this check.
    if (hint && KemStringGetLength(&socket->pskHint) != 0 && strcmp(hint, KemStringGetCStr(&socket->pskHint)) != 0)
    {
        KEM_LOG_ERROR(Cat(),
                      "TLS Connection %p (base %p) OpenSslPskClientCallback - server hint (%s) did not match ours "
                      "(%s), failed",
                      (void*)connection, base, hint, KemStringGetCStr(&socket->pskHint));
        return 0;
    }
    uint32_t identityLength = KemStringGetLength(&socket->pskIdentity);
    // The identity needs one more byte for its terminator: a buffer of 129 bytes takes at most
    // 128. Zero is tested first, because 0 - 1 on an unsigned value would wrap to a huge limit.
    if (maxIdentityLength == 0 || identityLength > maxIdentityLength - 1)
    {
        KEM_LOG_ERROR(Cat(),
                      "TLS Connection %p (base %p) OpenSslPskClientCallback - identity too long (%u) for OpenSSL "
                      "buffer (%u), failed",
                      (void*)connection, base, identityLength, maxIdentityLength);
        return 0;
    }
    memcpy(identity, KemStringGetCStr(&socket->pskIdentity), identityLength);
    identity[identityLength] = 0;
    uint32_t keyLength = socket->preSharedKey.length;
    if (keyLength == 0)
    {
        KEM_LOG_ERROR(Cat(), "TLS Connection %p (base %p) OpenSslPskClientCallback - no key", (void*)connection, base);
        return 0;
    }
    if (keyLength > maxKeyLength)
    {
        KEM_LOG_ERROR(Cat(), "TLS Connection %p (base %p) OpenSslPskClientCallback - key too big (%u) for OpenSSL buffer (%d)",
                      (void*)connection, base, keyLength, (int)maxKeyLength);
        return 0;
    }
    memcpy(key, socket->preSharedKey.data, keyLength);
    return keyLength;
}

// An identity without a key also counts. Such a socket still selects the pre-shared key ciphers
// and callbacks, and its handshakes then fail in the callback with "no key" rather than falling
// back to certificates.
bool SocketHasPreSharedKey(const KemCsTlsTransportSocket* socket)
{
    return socket->preSharedKey.length != 0 || KemStringGetLength(&socket->pskIdentity) != 0;
}

// Creates the SSL session and its wire for a connection, as server when incoming is true and
// otherwise as client. No handshake takes place here. On failure both pointers in the connection
// are null, so the caller has no session to free.
bool OpenSslConnectionCreate(bool incoming, KemCsTlsTransportConnection* connection)
{
    char err[KEM_CS_TLS_ERROR_TEXT_SIZE];
    KemCsTlsTransportSocket* socket = connection->socket;
    void* base = connection->lowerConnection;
    SSL* session = SSL_new(socket->context);
    if (!session)
    {
        KEM_LOG_ERROR(Cat(), "TLS Connection %p (base %p) SSL_new failed (err:%s)", (void*)connection, base,
                      KemCsTlsErrorText(err));
        return false;
    }
    // Used for each failure once the session exists. SSL_free also releases the wire after
    // SSL_set_bio has attached it, so the wire must not be freed separately.
    auto fail = [&]() {
        SSL_free(session);
        connection->session = nullptr;
        connection->wire = nullptr;
        return false;
    };
    // Has to come before any handshake step, since the info and pre-shared key callbacks reach
    // their connection only through this slot. The session merely points at the connection and
    // does not own it.
    if (SSL_set_ex_data(session, KemCsTlsTransportExDataIndex(), connection) != 1)
    {
        KEM_LOG_ERROR(Cat(), "TLS Connection %p (base %p) SSL_set_ex_data failed", (void*)connection, base);
        return fail();
    }
    BIO* wire = KemCsTlsTransportConnectionNewWire(connection);
    if (!wire)
    {
        KEM_LOG_ERROR(Cat(), "TLS Connection %p (base %p) BIO_new failed (err:%s)", (void*)connection, base,
                      KemCsTlsErrorText(err));
        return fail();
    }
    SSL_set_bio(session, wire, wire); // one reference serves both directions
    connection->session = session;
    connection->wire = wire;

    int mode = SSL_VERIFY_NONE;
    // A server asks for a client certificate only if the socket requires one, and then a client
    // that sends none is refused. SSL_VERIFY_CLIENT_ONCE keeps a renegotiation from asking for it
    // again.
    if (incoming)
    {
        if (socket->requirePeerCertificate)
            mode = SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT | SSL_VERIFY_CLIENT_ONCE;
    }
    else if (!socket->acceptUnverifiedServer)
        mode = SSL_VERIFY_PEER; // a server is verified unless asked otherwise; a name check without it proves nothing
    SSL_set_verify(session, mode, &VerifyCb);
    SSL_set_verify_depth(session, 10);

    // Null encryption and anonymous key exchange (which skips every identity check) are
    // never offered, whatever list was configured.
    KemString list;
    KemStringConstructDefault(&list, connection->allocator);
    // A configured list wins, then pre-shared key ciphers if the socket has a key or identity,
    // then a default that depends on FIPS mode. For a pre-shared key socket without a list the
    // final string is "PSK+AES:!eNULL:!aNULL".
    const char* base_list = KemStringGetLength(&socket->cipherList) != 0 ? KemStringGetCStr(&socket->cipherList)
                            : SocketHasPreSharedKey(socket)           ? "PSK+AES"
                            : KemCsOpenSslIsFipsMode()                ? "FIPS+AES256:!aNULL"
                                                                      : "HIGH+AES256:!aNULL";
    // The exclusions are appended after the configured part. In an OpenSSL cipher list "!" removes
    // ciphers for good, so nothing in a configured list can bring them back.
    if (!KemStringAssignFormatted(&list, "%s:!eNULL:!aNULL", base_list))
    {
        KemStringDestruct(&list);
        KEM_LOG_ERROR(Cat(), "SSL_set_cipher_list of %s resulted in no available ciphers", base_list);
        return fail();
    }
    int cipherOk = SSL_set_cipher_list(session, KemStringGetCStr(&list));
    // The formatted list is no longer needed once the session has parsed it. The messages below
    // use base_list, which points at the socket's string or a literal and so stays valid.
    KemStringDestruct(&list);
    if (cipherOk != 1)
    {
        ERR_clear_error();
        KEM_LOG_ERROR(Cat(), "SSL_set_cipher_list of %s resulted in no available ciphers", base_list);
        return fail();
    }
    if (SocketHasPreSharedKey(socket))
    {
        if (incoming)
        {
            // The hint is optional and is sent to the client as plain text. Without one the server
            // simply sends no hint, and PskClientCb skips its comparison.
            if (KemStringGetLength(&socket->pskHint) != 0 &&
                SSL_use_psk_identity_hint(session, KemStringGetCStr(&socket->pskHint)) != 1)
            {
                KEM_LOG_ERROR(Cat(), "SSL_use_psk_identity_hint of %s failed", KemStringGetCStr(&socket->pskHint));
                return fail();
            }
            SSL_set_psk_server_callback(session, &PskServerCb);
        }
        else
            SSL_set_psk_client_callback(session, &PskClientCb);
    }
    SSL_set_options(session, SSL_OP_NO_COMPRESSION);
    if (incoming)
    {
        EVP_PKEY* dh = connection->transport->dhParameters;
        // On success the session takes over one reference, so an extra one is made first for it to
        // keep. If the session refuses the parameters, that extra reference is given back and the
        // session goes on without them.
        if (dh && EVP_PKEY_up_ref(dh) == 1 && SSL_set0_tmp_dh_pkey(session, dh) != 1)
            EVP_PKEY_free(dh);
        // Ephemeral ECDH on P-256, as before.
        if (SSL_set1_groups_list(session, "P-256") != 1)
        {
            // Failing to set the curve is only a warning here, so its error is removed from the
            // queue; otherwise a later call on this thread could mistake it for its own.
            ERR_clear_error();
            KEM_LOG_WARNING(Cat(), "EC_KEY_new_by_curve_name failed, EC ciphers not available");
        }
        // A client's renegotiation must reach the handshake so that the info callback sees
        // it and the connection is closed, rather than being answered with a warning alert.
        SSL_set_options(session, SSL_OP_ALLOW_CLIENT_RENEGOTIATION);
        SSL_set_info_callback(session, &ServerInfoCb);
    }
    return true;
}

// ---- Accept list ----------------------------------------------------------------------------

void AcceptListUnlink(KemCsTlsAcceptListNode* node)
{
    // Needs the transport's lock. The list is circular with a head node, so there is no special
    // case for the first or last entry. The node is left pointing at itself, ready to be freed or
    // reused.
    node->prev->next = node->next;
    node->next->prev = node->prev;
    node->prev = node->next = node;
}

void AcceptListCheck(KemTimer* timer, void* data);

// Under the transport's lock: takes every connection older than the limit off the list;
// those still in handshake are closed and returned for destruction.
KemCsTlsAcceptListNode* AcceptListFailExpiredConnections(KemCsTlsTransport* transport)
{
    KemTime now = KemCsTlsTransportNow(transport);
    KemCsTlsAcceptListNode* result = nullptr; // reuses the nodes as a singly linked list
    KemCsTlsAcceptListNode* head = &transport->acceptList;
    // The list is empty when the head points at itself. Connections are appended at the tail, so
    // the oldest stand at the front.
    while (head->next != head)
    {
        KemCsTlsAcceptListNode* node = head->next;
        KemCsTlsTransportConnection* connection = node->connection;
        // The first connection that is young enough ends the walk, as those behind it were added
        // later. One whose age equals the limit exactly is already expired.
        if (now - connection->creationTime < KEM_CS_TLS_ACCEPT_TIMEOUT)
            break;
        AcceptListUnlink(node);
        bool expire = false;
        {
            // The connection's lock is taken while the transport's lock is held, here and in
            // AcceptListDestroy. Code that needs both must keep this order, or two threads can
            // block each other.
            KemMutexGuard guard(&connection->lock);
            connection->acceptNode = nullptr;
            // The state is changed under the connection's lock, so a handshake finishing at the
            // same moment is either seen as done and spared, or finds the connection already
            // closed.
            if (connection->state == KemCsTlsConnectionServerHandshake)
            {
                connection->state = KemCsTlsConnectionClosed;
                expire = true;
            }
        }
        if (expire)
        {
            // Reusing the node to pass the connection on means that nothing has to be allocated,
            // and so nothing can fail, while both the list and the states are being changed.
            node->next = result;
            result = node;
        }
        else
            KemAllocatorDeallocate(transport->allocator, node, sizeof *node);
    }
    return result;
}

// Timer callback that clears out clients which connect but do not finish their handshake. The
// timer fires once per start, so each run has to start it again at the end.
void AcceptListCheck(KemTimer*, void* data)
{
    KemCsTlsTransport* transport = (KemCsTlsTransport*)data;
    KEM_LOG_DEBUG(Cat(), "AcceptListCheck: checking for expired connections");
    KemCsTlsAcceptListNode* expired = nullptr;
    {
        KemMutexGuard guard(&transport->lock);
        if (!transport->closing)
            expired = AcceptListFailExpiredConnections(transport);
    }
    while (expired)
    {
        KemCsTlsAcceptListNode* node = expired;
        // The next pointer is read before the node is freed. The destruction happens after the
        // lock has been released, so other threads can use the accept list while connections are
        // torn down.
        expired = node->next;
        KemCsTlsTransportConnection* connection = node->connection;
        KemAllocatorDeallocate(transport->allocator, node, sizeof *node);
        KemCsTlsTransportConnectionDestroy(connection);
    }
    // The closing flag is checked again because it may have been set while the connections were
    // being destroyed. KemCsTlsTransportDestruct sets it under this lock before it stops the
    // timer, so the timer cannot be started again after that.
    KemMutexGuard guard(&transport->lock);
    if (!transport->closing)
        KemTimerStart(&transport->acceptListTimer, KEM_CS_TLS_ACCEPT_CHECK_INTERVAL);
}

// Destroys the connections of the accept list (of one socket, or all when socket is
// null): they were never announced and must not outlive their socket or transport.
void AcceptListDestroy(KemCsTlsTransport* transport, KemCsTlsTransportSocket* socket)
{
    // Takes one connection per round and starts again from the head, because the list may change
    // while the lock is released for the destruction. It ends when no matching entry is left.
    for (;;)
    {
        KemCsTlsTransportConnection* connection = nullptr;
        KemCsTlsAcceptListNode* node = nullptr;
        {
            KemMutexGuard guard(&transport->lock);
            KemCsTlsAcceptListNode* head = &transport->acceptList;
            for (node = head->next; node != head; node = node->next)
                if (!socket || node->connection->socket == socket)
                    break;
            if (node == head)
                return;
            AcceptListUnlink(node);
            connection = node->connection;
            KemMutexGuard connectionGuard(&connection->lock);
            // The back pointer is cleared while the lock is held, so a
            // KemCsTlsTransportAcceptListRemove for the same connection finds null and returns
            // instead of freeing the node a second time.
            connection->acceptNode = nullptr;
            connection->state = KemCsTlsConnectionClosed;
        }
        KemAllocatorDeallocate(transport->allocator, node, sizeof *node);
        KemCsTlsTransportConnectionDestroy(connection);
    }
}

// ---- Socket table ---------------------------------------------------------------------------

KemCsTlsTransportSocket* SocketOf(KemTransportSocket* socket) { return (KemCsTlsTransportSocket*)socket; }

bool SocketStart(KemTransportSocket* s, KemTransportReceiver* receiver)
{
    KemCsTlsTransportSocket* socket = SocketOf(s);
    // The receiver is stored before the lower socket starts, since a connection may be reported as
    // soon as it runs and is passed on through this record.
    socket->receiverRecord.receiver.store(receiver);
    KEM_LOG_INFO(Cat(), "TLS socket %p (base %p) starting", (void*)socket, (void*)socket->lowerSocket);
    // The lower socket reports to the TLS layer's own record, not to the user's receiver. Its
    // events arrive in the KemCsTlsReceiver functions of the receiver table, which see the data
    // before it is decrypted.
    return KemTransportSocketStart(socket->lowerSocket, (KemTransportReceiver*)&socket->receiverRecord);
}

void SocketStop(KemTransportSocket* s)
{
    KemCsTlsTransportSocket* socket = SocketOf(s);
    KEM_LOG_INFO(Cat(), "TLS socket %p (base %p) stopping", (void*)socket, (void*)socket->lowerSocket);
    // The reverse order of SocketStart: the lower socket is stopped while the receiver is still
    // set, and only then is the receiver cleared.
    KemTransportSocketStop(socket->lowerSocket);
    socket->receiverRecord.receiver.store(nullptr);
}

bool SocketGetLocalAddress(KemTransportSocket* s, KemTransportAddress* addressOut)
{
    KemCsTlsTransportSocket* socket = SocketOf(s);
    KemTransportAddress lower;
    if (!KemTransportSocketGetLocalAddress(socket->lowerSocket, &lower))
        return false;
    // The wrapper makes its own copy of the lower address, so the local one is destructed whether
    // or not the wrapping succeeded.
    bool ok = KemCsTlsTransportAddressWrap(socket->transport, &lower, addressOut);
    KemTransportAddressDestruct(&lower);
    return ok;
}

bool SocketGetPrecedence(KemTransportSocket* s, int32_t* valueOut)
{
    return KemTransportSocketGetPrecedence(SocketOf(s)->lowerSocket, valueOut);
}

bool SocketSetPrecedence(KemTransportSocket* s, int32_t value)
{
    return KemTransportSocketSetPrecedence(SocketOf(s)->lowerSocket, value);
}

bool SocketAddressIsCompatible(KemTransportSocket* s, const KemTransportAddress* address)
{
    KemCsTlsTransportSocket* socket = SocketOf(s);
    // Addresses of another TLS transport are refused as well: the comparison is with this socket's
    // own transport, not with the kind of transport.
    if (!address || address->transport != KemCsTlsTransportGetTransport(socket->transport))
        return false;
    const KemCsTlsTransportAddressData* data = KemCsTlsTransportAddressGetData(address);
    if (!data)
        return false;
    return KemTransportSocketAddressIsCompatible(socket->lowerSocket, &data->lowerAddress);
}

// ---- Transport table --------------------------------------------------------------------------

KemTransportSocket* CreateSocket(KemTransport* t, const KemTransportAddress* local)
{
    KemCsTlsTransport* transport = (KemCsTlsTransport*)t;
    // The lower address inside the data belongs to this transport's lower transport, so an address
    // made by any other transport cannot be used here.
    if (!local || local->transport != t)
        return nullptr;
    const KemCsTlsTransportAddressData* data = KemCsTlsTransportAddressGetData(local);
    if (!data)
        return nullptr;
    void* block = KemAllocatorAllocate(transport->allocator, sizeof(KemCsTlsTransportSocket));
    if (!block)
    {
        KEM_LOG_ERROR(Cat(), "TlsTransportCreateSocket: OpenSslSocketCreate failed.");
        return nullptr;
    }
    KemCsTlsTransportSocket* socket = new (block) KemCsTlsTransportSocket;
    // All pointers are set before the first step that can fail. The receiver record leads back to
    // the socket and the transport, because it is all that the lower transport's callbacks are
    // given.
    socket->plugIn = &transport->socketTable;
    socket->lowerSocket = nullptr;
    socket->receiverRecord.plugIn = &transport->receiverTable;
    socket->receiverRecord.transport = transport;
    socket->receiverRecord.receiver.store(nullptr);
    socket->receiverRecord.socket = socket;
    socket->context = nullptr;
    socket->transport = transport;
    // The TLS side is set up first, so a bad certificate, key or authority list is found before a
    // lower socket is opened. After a failure only the block itself remains to be freed.
    if (!OpenSslSocketCreate(socket, data))
    {
        KEM_LOG_ERROR(Cat(), "TlsTransportCreateSocket: OpenSslSocketCreate failed.");
        socket->~KemCsTlsTransportSocket();
        KemAllocatorDeallocate(transport->allocator, socket, sizeof *socket);
        return nullptr;
    }
    socket->lowerSocket = KemTransportCreateSocket(transport->lowerTransport, &data->lowerAddress);
    if (!socket->lowerSocket)
    {
        KEM_LOG_ERROR(Cat(), "TlsTransportCreateSocket: TransportCreateSocket failed.");
        SocketLibraryRelease(socket);
        socket->~KemCsTlsTransportSocket();
        KemAllocatorDeallocate(transport->allocator, socket, sizeof *socket);
        return nullptr;
    }
    KEM_LOG_INFO(Cat(), "TLS Socket %p (base %p) created", (void*)socket, (void*)socket->lowerSocket);
    return (KemTransportSocket*)socket;
}

void DestroySocket(KemTransport* t, KemTransportSocket* s)
{
    KemCsTlsTransport* transport = (KemCsTlsTransport*)t;
    // A null socket, or one whose table is not this transport's, is ignored. Each transport has
    // its own table, so the pointer also tells two TLS transports apart.
    if (!s || s->plugIn != &transport->socketTable)
        return;
    KemCsTlsTransportSocket* socket = SocketOf(s);
    KEM_LOG_INFO(Cat(), "Destroying TLS socket %p (base %p)", (void*)socket, (void*)socket->lowerSocket);
    // Connections still in handshake point to this socket, and the pre-shared key callbacks read
    // its strings, so they are destroyed first. Connections that have left the accept list are not
    // touched here.
    AcceptListDestroy(transport, socket);
    KemTransportDestroySocket(transport->lowerTransport, socket->lowerSocket);
    SocketLibraryRelease(socket);
    socket->~KemCsTlsTransportSocket();
    KemAllocatorDeallocate(transport->allocator, socket, sizeof *socket);
}

} // namespace

// ---- Module -------------------------------------------------------------------------------------

KEM_LOG_CATEGORY(KemCsTlsTransportGetLogCategory, "KemCsTls", "TLS Transport")

bool KemCsTlsTransportInitialize()
{
    if (!KemInitTableInitializeCounted(kModuleTable, sizeof kModuleTable / sizeof kModuleTable[0], &g_moduleCounter))
        return false;
    // The log category is needed by all the messages in this code. If it could not be registered,
    // the start just counted is undone, so a false result leaves nothing for the caller to take
    // back.
    if (KemCsTlsTransportGetLogCategory() < 0)
    {
        KemInitTableUninitializeCounted(kModuleTable, sizeof kModuleTable / sizeof kModuleTable[0], &g_moduleCounter);
        return false;
    }
    return true;
}

void KemCsTlsTransportUninitialize()
{
    KemInitTableUninitializeCounted(kModuleTable, sizeof kModuleTable / sizeof kModuleTable[0], &g_moduleCounter);
}

// ---- Internal helpers ---------------------------------------------------------------------------

const char* KemCsTlsErrorText(char* buffer)
{
    // Empties the calling thread's error queue and keeps only the newest entry. Calling it twice
    // for one failure therefore gives an empty text the second time. The buffer must have
    // KEM_CS_TLS_ERROR_TEXT_SIZE bytes.
    unsigned long code = 0;
    unsigned long last = 0;
    while ((code = ERR_get_error()) != 0)
        last = code;
    buffer[0] = 0;
    if (last)
        ERR_error_string_n(last, buffer, KEM_CS_TLS_ERROR_TEXT_SIZE);
    return buffer;
}

int KemCsTlsTransportExDataIndex()
{
    static std::once_flag once;
    static int index = -1;
    // The slot number is requested once per process and shared by all transports. A failure stays
    // at -1 for good, and KemCsTlsTransportConstruct refuses to build a transport in that case.
    std::call_once(once, [] { index = SSL_get_ex_new_index(0, (void*)"ConnPtr index", nullptr, nullptr, nullptr); });
    return index;
}

KemTime KemCsTlsTransportNow(KemCsTlsTransport* transport)
{
    // The ages on the accept list are differences of two of these values, so the creation time and
    // the expiry check must both use this function; the timer manager's clock and the system's
    // need not agree.
    return transport->timerManager ? KemTimerManagerGetCurrentTime(transport->timerManager)
                                   : KemTimeGetCurrentMonotonicTime();
}

bool KemCsTlsTransportAddressWrap(KemCsTlsTransport* transport, const KemTransportAddress* lower,
                                  KemTransportAddress* addressOut)
{
    // Copies the lower address, which stays the caller's. Until that copy has succeeded addressOut
    // is not written, so after an early failure it must not be destructed as if it were set.
    KemCsTlsTransportAddressData* data = AddressDataNew(transport->allocator);
    if (!data)
        return false;
    if (!KemTransportAddressConstructCopy(&data->lowerAddress, lower))
    {
        memset(&data->lowerAddress, 0, sizeof data->lowerAddress);
        AddressDataFree(data);
        return false;
    }
    // A bare address of the TLS transport, whose only plug-in data is this one.
    memset(addressOut, 0, sizeof *addressOut);
    addressOut->transport = KemCsTlsTransportGetTransport(transport);
    addressOut->presence = KEM_TRANSPORT_ADDRESS_PORT_RANGE_LOW | KEM_TRANSPORT_ADDRESS_PORT_RANGE_HIGH;
    addressOut->portRangeLow = 0;
    addressOut->portRangeHigh = 65535;
    addressOut->state = KemTransportAddressStateValid;
    return AddressDataAttach(addressOut, data);
}

bool KemCsTlsTransportAcceptListAdd(KemCsTlsTransport* transport, KemCsTlsTransportConnection* connection)
{
    // The node is allocated before the lock is taken, which keeps the locked part down to the
    // linking.
    void* block = KemAllocatorAllocate(transport->allocator, sizeof(KemCsTlsAcceptListNode));
    if (!block)
        return false;
    KemCsTlsAcceptListNode* node = (KemCsTlsAcceptListNode*)block;
    node->connection = connection;
    KemMutexGuard guard(&transport->lock);
    KemCsTlsAcceptListNode* head = &transport->acceptList;
    // Added at the tail, just before the head, which keeps the list in order of age for the expiry
    // walk.
    node->prev = head->prev;
    node->next = head;
    head->prev->next = node;
    head->prev = node;
    connection->acceptNode = node;
    return true;
}

// Takes a connection off the list without destroying it. Calling it for one that is not listed, or
// no longer listed, does nothing.
void KemCsTlsTransportAcceptListRemove(KemCsTlsTransport* transport, KemCsTlsTransportConnection* connection)
{
    KemCsTlsAcceptListNode* node = nullptr;
    {
        KemMutexGuard guard(&transport->lock);
        // The pointer is read under the transport's lock because the expiry walk may clear it at
        // the same time. Whoever takes the node off the list also frees it or passes it on, so it
        // is freed once.
        node = connection->acceptNode;
        if (!node)
            return;
        AcceptListUnlink(node);
        connection->acceptNode = nullptr;
    }
    KemAllocatorDeallocate(transport->allocator, node, sizeof *node);
}

// A lower connection means an incoming one, for which the TLS side is the server; null means an
// outgoing one that has yet to be opened. After a failure nothing of the new object remains, and
// the lower connection has not been closed here.
KemCsTlsTransportConnection* KemCsTlsTransportConnectionCreate(KemCsTlsTransport* transport,
                                                               KemCsTlsTransportSocket* socket,
                                                               KemTransportConnection* lowerConnection,
                                                               void* userData)
{
    void* block = KemAllocatorAllocate(transport->allocator, sizeof(KemCsTlsTransportConnection));
    if (!block)
    {
        KEM_LOG_ERROR(Cat(), "TlsTransportConnectionCreate: MutexConstruct failed.");
        return nullptr;
    }
    KemCsTlsTransportConnection* connection = new (block) KemCsTlsTransportConnection;
    // The members are set by hand before the session is created, since OpenSslConnectionCreate
    // already reads the socket, transport and allocator through the connection.
    connection->plugIn = &transport->connectionTable;
    connection->transport = transport;
    connection->socket = socket;
    connection->lowerConnection = lowerConnection;
    connection->allocator = transport->allocator;
    connection->session = nullptr;
    connection->wire = nullptr;
    connection->arrival = nullptr;
    connection->arrivalLength = 0;
    connection->held = KemCsTlsBytes{nullptr, 0, 0, 0};
    connection->output = KemCsTlsBytes{nullptr, 0, 0, 0};
    connection->inputLost = 0;
    connection->callbackMarker = nullptr;
    connection->queueHead = connection->queueTail = nullptr;
    connection->acceptNode = nullptr;
    connection->userData = userData;
    // Covers only the object and its memory. The failure paths must first destruct what they have
    // constructed, namely the lock, the host name and the session.
    auto release = [&]() {
        connection->~KemCsTlsTransportConnection();
        KemAllocatorDeallocate(transport->allocator, connection, sizeof *connection);
    };
    if (!KemMutexConstruct(&connection->lock))
    {
        KEM_LOG_ERROR(Cat(), "TlsTransportConnectionCreate: MutexConstruct failed.");
        release();
        return nullptr;
    }
    KemStringConstructDefault(&connection->hostName, transport->allocator);
    connection->verifyHostName = socket->verifyHostName;
    connection->creationTime = KemCsTlsTransportNow(transport);
    // Starts at 1 so that ServerInfoCb does not mistake the first handshake of the session for a
    // renegotiation.
    connection->initialNegotiationPending = 1;
    connection->renegotiationAttempted = 0;
    connection->destroyed = 0;
    connection->announcing = 0;
    bool incoming = lowerConnection != nullptr;
    connection->state = incoming ? KemCsTlsConnectionServerHandshake : KemCsTlsConnectionOpening;
    if (!OpenSslConnectionCreate(incoming, connection))
    {
        KEM_LOG_ERROR(Cat(), "TlsTransportConnectionCreate: OpenSslConnectionCreate failed.");
        KemStringDestruct(&connection->hostName);
        KemMutexDestruct(&connection->lock);
        release();
        return nullptr;
    }
    // Listed only once complete: the expiry walk may take it from there on.
    if (incoming && !KemCsTlsTransportAcceptListAdd(transport, connection))
    {
        KEM_LOG_ERROR(Cat(), "TlsTransportConnectionCreate: KemCsTlsTransportAcceptListAdd failed.");
        SSL_free(connection->session);
        KemStringDestruct(&connection->hostName);
        KemMutexDestruct(&connection->lock);
        release();
        return nullptr;
    }
    KEM_LOG_INFO(Cat(), "TLS connection %p (base %p) created, incoming=%d", (void*)connection,
                 (void*)lowerConnection, incoming ? 1 : 0);
    return connection;
}

// ---- Transport ----------------------------------------------------------------------------------

bool KemCsTlsTransportIsTls(const KemTransport* transport)
{
    // Each transport has its own table, so the table's address cannot identify the type. The
    // address of CreateSocket can, as all tables built by KemCsTlsTransportConstruct hold it. Null
    // transports and tables give false.
    return transport && transport->plugIn && transport->plugIn->createSocket == &CreateSocket;
}

KemCsTlsTransport* KemCsTlsTransportConstruct(KemCsTlsTransport* transport, const char* registeredName,
                                              KemTransport* lowerTransport, KemTimerManager* timerManager,
                                              KemAllocator* allocator)
{
    if (!transport || !lowerTransport || !allocator)
        return nullptr;
    // Needs the module to be initialised. Without a slot in the session no callback could find its
    // connection, so the transport is refused before anything is constructed.
    if (KemCsTlsTransportExDataIndex() < 0)
    {
        KEM_LOG_ERROR(Cat(), "TlsTransportConstruct: OpenSslInitialize failed.");
        return nullptr;
    }
    new (transport) KemCsTlsTransport;
    if (!KemStringConstructCStr(&transport->registeredName, registeredName ? registeredName : "TLS", allocator))
    {
        KEM_LOG_ERROR(Cat(), "TlsTransportConstruct: StringConstructCStr of registerName failed.");
        return nullptr;
    }
    // The table is given the characters of registeredName, not the caller's string, so the name
    // must stay in place until the transport is destructed.
    KemTransportPlugInConstruct(&transport->transportTable, &CreateSocket, nullptr, &DestroySocket,
                                &AddressConstructDefault, &AddressConstructFromSocketAddress,
                                &AddressConstructFromString, &AddressCopyPlugInData, &AddressDestructPlugInData,
                                &AddressGetAsStr, KemStringGetCStr(&transport->registeredName), true, false, false);
    KemTransportSocketPlugInConstruct(&transport->socketTable, &SocketStart, &SocketStop,
                                      &KemCsTlsTransportSocketCreateConnection,
                                      &KemCsTlsTransportSocketDestroyConnection, &SocketGetLocalAddress, nullptr,
                                      nullptr, nullptr, nullptr, &SocketGetPrecedence, &SocketSetPrecedence,
                                      &SocketAddressIsCompatible);
    KemTransportConnectionPlugInConstruct(
        &transport->connectionTable, &KemCsTlsTransportConnectionGetStatus, &KemCsTlsTransportConnectionShutDown,
        &KemCsTlsTransportConnectionSend, &KemCsTlsTransportConnectionSendMsg,
        &KemCsTlsTransportConnectionGetLocalAddress, &KemCsTlsTransportConnectionGetRemoteAddress,
        &KemCsTlsTransportConnectionGetRemoteAddressAsStr, &KemCsTlsTransportConnectionGetSendBufferSize,
        &KemCsTlsTransportConnectionSetSendBufferSize, &KemCsTlsTransportConnectionGetReceiveBufferSize,
        &KemCsTlsTransportConnectionSetReceiveBufferSize, &KemCsTlsTransportConnectionGetPrecedence,
        &KemCsTlsTransportConnectionSetPrecedence, &KemCsTlsTransportConnectionGetFlagOption,
        &KemCsTlsTransportConnectionSetFlagOption);
    KemTransportReceiverPlugInConstruct(&transport->receiverTable, &KemCsTlsReceiverNewConnection,
                                        &KemCsTlsReceiverConnectComplete, &KemCsTlsReceiverConnectionClosed,
                                        &KemCsTlsReceiverProcessData, &KemCsTlsReceiverProcessPacket);
    transport->plugIn = &transport->transportTable;
    transport->dhParameters = DhCreate();
    if (!transport->dhParameters)
    {
        char err[KEM_CS_TLS_ERROR_TEXT_SIZE];
        KemCsTlsErrorText(err);
        KEM_LOG_ERROR(Cat(), "TlsTransportConstruct: OpenSslDhCreate failed.");
        KemStringDestruct(&transport->registeredName);
        return nullptr;
    }
    // The empty list is a head that points at itself; the walks rely on this and test for the head
    // instead of null.
    transport->acceptList.prev = transport->acceptList.next = &transport->acceptList;
    transport->acceptList.connection = nullptr;
    if (!KemMutexConstruct(&transport->lock))
    {
        KEM_LOG_ERROR(Cat(), "TlsTransportConstruct: KemMutexConstruct failed.");
        EVP_PKEY_free(transport->dhParameters);
        KemStringDestruct(&transport->registeredName);
        return nullptr;
    }
    memset(&transport->acceptListTimer, 0, sizeof transport->acceptListTimer);
    // The timer manager is optional. Without one there is no expiry, and an unfinished handshake
    // keeps its entry until its socket or the transport is destroyed.
    if (timerManager && !KemTimerConstruct(&transport->acceptListTimer, &AcceptListCheck, transport, timerManager))
    {
        KEM_LOG_ERROR(Cat(), "TlsTransportConstruct: KemTimerConstruct failed.");
        KemMutexDestruct(&transport->lock);
        EVP_PKEY_free(transport->dhParameters);
        KemStringDestruct(&transport->registeredName);
        return nullptr;
    }
    transport->lowerTransport = lowerTransport;
    transport->timerManager = timerManager;
    transport->allocator = allocator;
    transport->closing = 0;
    KEM_LOG_INFO(Cat(), "TLS Transport %p constructed (registerName:%s, cleanupTimer:%s)", (void*)transport,
                 KemStringGetCStr(&transport->registeredName), timerManager ? "Y" : "N");
    // Started last, because the callback uses the lock, the allocator, the closing flag and the
    // list, which all have to be set by then.
    if (timerManager)
        KemTimerStart(&transport->acceptListTimer, KEM_CS_TLS_ACCEPT_CHECK_INTERVAL);
    return transport;
}

// The memory of the transport itself stays with the caller; only its contents are taken down.
// Sockets point at the tables and the allocator in here, so they have to be destroyed before.
void KemCsTlsTransportDestruct(KemCsTlsTransport* transport)
{
    if (!transport)
        return;
    KEM_LOG_INFO(Cat(), "Destructing TLS Transport %p", (void*)transport);
    {
        // The flag goes up before the timer is stopped. A callback already running then sees it
        // and does not start the timer again.
        KemMutexGuard guard(&transport->lock);
        transport->closing = 1;
    }
    if (transport->timerManager)
        KemTimerStop(&transport->acceptListTimer);
    // Connections still in handshake were never announced; they would outlive the
    // transport they point to, so they go now, with or without a timer manager.
    AcceptListDestroy(transport, nullptr);
    if (transport->timerManager)
        KemTimerDestruct(&transport->acceptListTimer);
    // Comes after AcceptListDestroy, which still takes this lock for each connection it removes.
    KemMutexDestruct(&transport->lock);
    EVP_PKEY_free(transport->dhParameters);
    KemStringDestruct(&transport->registeredName);
    transport->~KemCsTlsTransport();
}

// ---- Address settings ---------------------------------------------------------------------------

KemCsTlsTransportAddressData* KemCsTlsTransportAddressGetData(const KemTransportAddress* address)
{
    // The way into the settings for the functions below: null, an address of another kind of
    // transport, or one without plug-in data gives null, which they turn into false. The pointer
    // stays owned by the address.
    if (!address || !KemCsTlsTransportIsTls(address->transport) ||
        !(address->presence & KEM_TRANSPORT_ADDRESS_PLUGIN_DATA))
        return nullptr;
    return (KemCsTlsTransportAddressData*)address->plugInData;
}

// A null certificate clears the certificate, key and password together; a certificate needs a key
// with it. The steps run in order, and a false result leaves those already done in place. The
// files are not opened here but when a socket is created.
bool KemCsTlsTransportAddressSetTlsInfo(KemTransportAddress* address, const KemString* certificate,
                                        const KemString* privateKey, const KemString* privateKeyPassword,
                                        const KemString* authorityList, bool requirePeerCertificate,
                                        bool verifyServerCertificate)
{
    KemCsTlsTransportAddressData* data = KemCsTlsTransportAddressGetData(address);
    if (!data)
        return false;
    if (certificate)
    {
        if (!KemStringAssign(&data->certificate, certificate))
        {
            KEM_LOG_ERROR(Cat(), "TlsTransportAddressSetTlsInfo: StringAssign failed for certificate.");
            return false;
        }
        if (!privateKey)
        {
            KEM_LOG_ERROR(Cat(), "TlsTransportAddressSetTlsInfo: Failed - private key required with certificate.");
            return false;
        }
        if (!KemStringAssign(&data->privateKey, privateKey))
        {
            KEM_LOG_ERROR(Cat(), "TlsTransportAddressSetTlsInfo: StringAssign failed for private key.");
            return false;
        }
        // The old password is overwritten before the assignment, so its bytes do not remain in
        // memory whatever the assignment does with the old storage. A null password then clears
        // the string.
        KemMemoryWipe(data->privateKeyPassword.data, data->privateKeyPassword.length);
        if (!Assign(&data->privateKeyPassword, privateKeyPassword))
        {
            KEM_LOG_ERROR(Cat(), "TlsTransportAddressSetTlsInfo: StringAssign failed for private key password.");
            return false;
        }
    }
    else
    {
        KemStringClear(&data->certificate);
        KemStringClear(&data->privateKey);
        KemMemoryWipe(data->privateKeyPassword.data, data->privateKeyPassword.length);
        KemStringClear(&data->privateKeyPassword);
    }
    // Without an authority list of our own the system's trust store is used.
    if (!Assign(&data->authorityList, authorityList))
    {
        KEM_LOG_ERROR(Cat(), "TlsTransportAddressSetTlsInfo: StringAssign failed for authority list.");
        return false;
    }
    data->requirePeerCertificate = requirePeerCertificate ? 1 : 0;
    data->verifyServerCertificate = verifyServerCertificate ? 1 : 0;
    return true;
}

bool KemCsTlsTransportAddressSetTlsCipherList(KemTransportAddress* address, const KemString* cipherList)
{
    KemCsTlsTransportAddressData* data = KemCsTlsTransportAddressGetData(address);
    if (!data)
        return false;
    if (!Assign(&data->cipherList, cipherList))
    {
        KEM_LOG_ERROR(Cat(), "TlsTransportAddressSetTlsCipherList: StringAssign failed for cipher list.");
        return false;
    }
    return true;
}

bool KemCsTlsTransportAddressSetTlsPreSharedKey(KemTransportAddress* address, const KemString* base64Key,
                                                const KemString* identity, const KemString* hint)
{
    KemCsTlsTransportAddressData* data = KemCsTlsTransportAddressGetData(address);
    if (!data)
        return false;
    // A null key turns pre-shared keys off. The identity has to be cleared too, because
    // SocketHasPreSharedKey would still answer true for an identity alone.
    if (!base64Key)
    {
        KeyRelease(&data->preSharedKey);
        KemStringClear(&data->pskHint);
        KemStringClear(&data->pskIdentity);
        return true;
    }
    if (!Assign(&data->pskIdentity, identity))
    {
        KEM_LOG_ERROR(Cat(), "TlsTransportAddressSetTlsPreSharedKey: StringAssign failed for pskIdentity.");
        return false;
    }
    if (!Assign(&data->pskHint, hint))
    {
        KEM_LOG_ERROR(Cat(), "TlsTransportAddressSetTlsPreSharedKey: StringAssign failed for pskHint.");
        return false;
    }
    KeyRelease(&data->preSharedKey);
    const char* text = KemStringGetCStr(base64Key);
    uint32_t textLength = (uint32_t)strlen(text);
    // An empty key text is accepted and leaves the identity and hint set without a key. This
    // differs from a null key, which clears all three.
    if (textLength == 0)
        return true;
    // The buffer is sized for the largest result the text can give, since the exact length is
    // known only after decoding.
    uint32_t capacity = KemBase64DecodedMaxSize(textLength);
    if (capacity == 0 || !KemDataBufferConstruct(&data->preSharedKey, capacity, data->allocator))
    {
        // Restores an empty buffer, so that the address can still be copied, given another key or
        // destructed after this failure.
        KemDataBufferConstruct(&data->preSharedKey, 0, data->allocator);
        KEM_LOG_ERROR(Cat(), "TlsTransportAddressSetTlsPreSharedKey: EnsureExclusiveCapacity failed for preSharedKey.");
        return false;
    }
    uint32_t decoded = 0;
    if (!KemBase64Decode(text, data->preSharedKey.data, &decoded))
    {
        // Releases, and where possible wipes, what was decoded before the error, so that part of a
        // key is not taken for a whole one.
        KeyRelease(&data->preSharedKey);
        KEM_LOG_ERROR(Cat(), "TlsTransportAddressSetTlsPreSharedKey: KemBase64Decode failed for preSharedKey.");
        return false;
    }
    // Cuts the length to the bytes really decoded. A key of 32 bytes is 44 characters in Base64,
    // and 44 characters can hold up to 33 bytes; the byte too many would make the key differ from
    // the peer's.
    KemDataBufferSetLength(&data->preSharedKey, decoded);
    return true;
}

bool KemCsTlsTransportAddressSetUseTls12Only(KemTransportAddress* address, bool useTls12Only)
{
    KemCsTlsTransportAddressData* data = KemCsTlsTransportAddressGetData(address);
    if (!data)
        return false;
    data->useTls12Only = useTls12Only ? 1 : 0;
    return true;
}

// Sets only the flag. The name to compare with is stored separately, and
// KemCsTlsTransportAddressSetHostName writes the flag as well, so a later call of that function
// with false switches the check off again.
bool KemCsTlsTransportAddressEnableHostNameVerification(KemTransportAddress* address)
{
    KemCsTlsTransportAddressData* data = KemCsTlsTransportAddressGetData(address);
    if (!data)
        return false;
    data->verifyHostName = 1;
    return true;
}

// Makes outgoing connections use SSL_VERIFY_NONE, so a failed chain check no longer ends the
// handshake. It acts on sockets created from the address afterwards, and has no effect on the
// server side.
bool KemCsTlsTransportAddressAcceptUnverifiedServer(KemTransportAddress* address)
{
    KemCsTlsTransportAddressData* data = KemCsTlsTransportAddressGetData(address);
    if (!data)
        return false;
    data->acceptUnverifiedServer = 1;
    return true;
}

bool KemCsTlsTransportAddressSetHostName(KemCsTlsTransportAddressData* data, const char* text, uint32_t length,
                                         bool verifyHostName)
{
    if (!data)
        return false;
    // The text need not be terminated, as length decides; this lets a part of a longer address
    // text be passed. Null or a length of 0 clears the name. If the copy fails, the flag keeps its
    // old value.
    if (text && length)
    {
        if (!KemStringAssignCStrLen(&data->hostName, text, length))
            return false;
    }
    else
        KemStringClear(&data->hostName);
    data->verifyHostName = verifyHostName ? 1 : 0;
    return true;
}
