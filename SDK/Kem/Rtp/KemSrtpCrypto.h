// KemSrtpCrypto: the AES counter-mode cipher and the HMAC-SHA1 authenticator that the SRTP
// plug-in installs in libsrtp's crypto kernel in place of libsrtp's own, built on the
// system's AES (KemAes) and HMAC-SHA-1 (KemHmacSha1).
//
// libsrtp allocates AES counter mode by key size through three cipher ids (128-bit keys
// through id 1, 192-bit through id 4, 256-bit through id 5), and a type record can replace
// only its own id, so there is one cipher record per id, all on the same functions, each
// with self-test data of its key size. libsrtp's type records carry no reference count;
// each record here has its own, raised by every allocation and lowered by every release,
// so a leaked cipher or authenticator shows.
#pragma once

#include <cstdint>

#include <srtp2/auth.h>
#include <srtp2/cipher.h>

#include "Os/KemAes.h"
#include "Os/KemHmacSha1.h"

// The cipher object: libsrtp's header (state points to the object itself) and the context.
struct KemSrtpAesIcm
{
    srtp_cipher_t header;
    KemAesKey key;
    uint8_t offset[16];  // the 14 salt bytes and two zero bytes
    uint8_t counter[16]; // offset XOR IV, the first block of the next key stream
    bool counterReady;   // a set-IV since the last crypt
};

// The authenticator object: libsrtp's header and a keyed HMAC-SHA1 context.
struct KemSrtpHmacSha1
{
    srtp_auth_t header;
    KemHmacSha1 hmac;
};

// The cipher records for libsrtp's ids 1 (SRTP_AES_ICM_128), 4 (SRTP_AES_ICM_192) and
// 5 (SRTP_AES_ICM_256); null for any other id.
const srtp_cipher_type_t* KemSrtpAesIcmType(srtp_cipher_type_id_t id);
// The authenticator record (id 3, SRTP_HMAC_SHA1).
const srtp_auth_type_t* KemSrtpHmacSha1Type();

// Live objects of a cipher record (by id) and of the authenticator record.
int32_t KemSrtpAesIcmReferenceCount(srtp_cipher_type_id_t id);
int32_t KemSrtpHmacSha1ReferenceCount();

// Installs the three cipher records and the authenticator in the started crypto kernel:
// libsrtp runs each record's own self-test and the replaced type's. Returns libsrtp's
// status (0 when all are installed); *failedStep tells which replacement failed (0 cipher,
// 1 authenticator).
srtp_err_status_t KemSrtpCryptoReplace(int* failedStep);
