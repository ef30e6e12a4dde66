/*
 * Runs the client side of a SPNEGO exchange through GSSAPI, reached by way of a table of function
 * pointers. Each public call loads the current table from one atomic pointer and forwards its
 * arguments unchanged. A caller acquires credentials, repeats the context step with the peer's
 * latest token while it returns Continue, then deletes the context and frees the credentials.
 * GSSAPI's own handles travel between calls inside the opaque handle fields of the two public
 * structs.
 */
#include "platform/negotiate/PlatformNegotiate.h"

#include <atomic>
#include <cstring>

#include <gssapi/gssapi.h>

namespace
{

// SPNEGO, 1.3.6.1.5.5.2.
gss_OID_desc g_spnego = {6, const_cast<char*>("\x2b\x06\x01\x05\x05\x02")};
// The set form that gss_acquire_cred takes; GssInitContext passes the bare OID instead.
gss_OID_set_desc g_spnegoSet = {1, &g_spnego};

// What a Kerberos ticket in a SPNEGO wrapper may reach (the size the Windows package
// announces); tokens are copied into buffers of this size.
constexpr uint32_t kMaxToken = 48256;

// Passes the major status on bit for bit; the minor status, which holds the mechanism's own
// detail, is not reported.
int32_t Code(OM_uint32 major)
{
    return (int32_t)major;
}

bool GssQueryPackage(uint32_t* maxTokenSize)
{
    OM_uint32 minor = 0;
    gss_OID_set mechs = GSS_C_NO_OID_SET;
    if (GSS_ERROR(gss_indicate_mechs(&minor, &mechs)))
        return false;
    int present = 0;
    // The status is ignored because present starts at 0, so a failed test reads as an absent
    // mechanism.
    gss_test_oid_set_member(&minor, &g_spnego, mechs, &present);
    gss_release_oid_set(&minor, &mechs);
    if (!present)
        return false;
    *maxTokenSize = kMaxToken;
    return true;
}

PlatformNegotiateStatus GssAcquireCredentials(PlatformNegotiateCredentials* credentials, int32_t* code)
{
    OM_uint32 minor = 0;
    gss_cred_id_t cred = GSS_C_NO_CREDENTIAL;
    OM_uint32 major =
        gss_acquire_cred(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, &g_spnegoSet, GSS_C_INITIATE, &cred, nullptr, nullptr);
    *code = Code(major);
    if (GSS_ERROR(major))
    {
        // A null handle is what GssFreeCredentials skips, so freeing after a failed acquisition
        // does nothing.
        credentials->handle = nullptr;
        return PlatformNegotiateFailed;
    }
    credentials->handle = cred;
    return PlatformNegotiateOk;
}

PlatformNegotiateStatus GssInitContext(PlatformNegotiateCredentials* credentials, PlatformNegotiateContext* context,
                                       const char* target, const uint8_t* input, uint32_t inputLength,
                                       uint8_t* output, uint32_t capacity, uint32_t* outputLength, int32_t* code)
{
    OM_uint32 minor = 0;
    *outputLength = 0;
    // The length leaves out the terminator; strlen needs a non-null target.
    gss_buffer_desc nameBuffer = {strlen(target), const_cast<char*>(target)};
    gss_name_t name = GSS_C_NO_NAME;
    OM_uint32 major = gss_import_name(&minor, &nameBuffer, GSS_C_NT_HOSTBASED_SERVICE, &name);
    if (GSS_ERROR(major))
    {
        *code = Code(major);
        return PlatformNegotiateFailed;
    }
    // Null on the first step, which GSSAPI takes as a request to create a context; later steps
    // pass the one stored below.
    gss_ctx_id_t ctx = static_cast<gss_ctx_id_t>(context->handle);
    gss_buffer_desc in = {inputLength, const_cast<uint8_t*>(input)};
    gss_buffer_desc out = {0, nullptr};
    major = gss_init_sec_context(&minor, static_cast<gss_cred_id_t>(credentials->handle), &ctx, name, &g_spnego,
                                 GSS_C_MUTUAL_FLAG, GSS_C_INDEFINITE, GSS_C_NO_CHANNEL_BINDINGS,
                                 input ? &in : GSS_C_NO_BUFFER, nullptr, &out, nullptr, nullptr);
    // Stored before the status is looked at, since a failing call can still have created or
    // changed the context, and GssDeleteContext must find it.
    context->handle = ctx;
    gss_release_name(&minor, &name);
    *code = Code(major);
    PlatformNegotiateStatus status = PlatformNegotiateFailed;
    if (!GSS_ERROR(major))
    {
        // A token that does not fit is refused whole: with capacity 100, a token of 101 bytes
        // copies nothing and leaves outputLength at 0. The code then still holds the GSSAPI
        // status, which is no error here.
        if (out.length > capacity)
            status = PlatformNegotiateFailed;
        else
        {
            // A step may yield no token, and its value pointer may then be null, which memcpy must
            // not be given.
            if (out.length)
                memcpy(output, out.value, out.length);
            *outputLength = (uint32_t)out.length;
            // GSS_S_CONTINUE_NEEDED is a supplementary bit that GSS_ERROR does not count, so it
            // has to be tested apart.
            status = (major & GSS_S_CONTINUE_NEEDED) ? PlatformNegotiateContinue : PlatformNegotiateOk;
        }
    }
    // GSSAPI allocated the token, so it is released whether it was copied or refused.
    gss_release_buffer(&minor, &out);
    return status;
}

void GssDeleteContext(PlatformNegotiateContext* context)
{
    if (!context->handle)
        return;
    OM_uint32 minor = 0;
    gss_ctx_id_t ctx = static_cast<gss_ctx_id_t>(context->handle);
    gss_delete_sec_context(&minor, &ctx, GSS_C_NO_BUFFER);
    context->handle = nullptr;
}

void GssFreeCredentials(PlatformNegotiateCredentials* credentials)
{
    if (!credentials->handle)
        return;
    OM_uint32 minor = 0;
    gss_cred_id_t cred = static_cast<gss_cred_id_t>(credentials->handle);
    gss_release_cred(&minor, &cred);
    credentials->handle = nullptr;
}

const PlatformNegotiateBackend kGss = {GssQueryPackage, GssAcquireCredentials, GssInitContext, GssDeleteContext,
                                       GssFreeCredentials};
// A handle is released through whichever table is current at that moment, so the table should
// change only while no credentials or contexts are held.
std::atomic<const PlatformNegotiateBackend*> g_backend{&kGss};

} // namespace

bool PlatformNegotiateQueryPackage(uint32_t* maxTokenSize)
{
    return g_backend.load()->queryPackage(maxTokenSize);
}

PlatformNegotiateStatus PlatformNegotiateAcquireCredentials(PlatformNegotiateCredentials* credentials, int32_t* code)
{
    return g_backend.load()->acquireCredentials(credentials, code);
}

PlatformNegotiateStatus PlatformNegotiateInitContext(PlatformNegotiateCredentials* credentials,
                                                     PlatformNegotiateContext* context, const char* target,
                                                     const uint8_t* input, uint32_t inputLength, uint8_t* output,
                                                     uint32_t capacity, uint32_t* outputLength, int32_t* code)
{
    return g_backend.load()->initContext(credentials, context, target, input, inputLength, output, capacity,
                                         outputLength, code);
}

void PlatformNegotiateDeleteContext(PlatformNegotiateContext* context)
{
    g_backend.load()->deleteContext(context);
}

void PlatformNegotiateFreeCredentials(PlatformNegotiateCredentials* credentials)
{
    g_backend.load()->freeCredentials(credentials);
}

void PlatformNegotiateSetBackend(const PlatformNegotiateBackend* backend)
{
    // Only the pointer is kept, so a replacement table must live until another one is set and no
    // call is still using it.
    g_backend.store(backend ? backend : &kGss);
}
