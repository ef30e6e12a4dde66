// Test support: the log records a listener configuration selects, each after its wall clock in
// ns, to a file, so that a long call's decisions (VEZO, the encoder's graceful degradation,
// ABA, the decoder's NACKs and intra requests, the sender's retransmissions) can be read after
// it. Header-only.
#pragma once

#include <cstdio>
#include <mutex>

#include "Client/KemAbaAlgorithm.h"
#include "Client/KemClientMediaSession.h"
#include "Client/KemClientSender.h"
#include "H264/encoder/KemH264EncoderKernels.h"
#include "H264PlugIn/KemH264SvcDecoderPlugIn.h"
#include "H264PlugIn/KemPace.h"
#include "H264PlugIn/KemSvcDecoder.h"
#include "Os/KemLogListener.h"
#include "Os/testing/KemLogCapture.h"
#include "tests/peers/callpeer/KemCallSide.h"

namespace kem_call
{
class LogTap
{
public:
    LogTap(const char* config, const char* path) : config_(config), out_(fopen(path, "w"))
    {
        if (!out_)
            return;
        KemLogInitialize();
        // The categories a configuration may name are registered on first use.
        KemPaceGetLogCategory();
        KemH264EncoderStsGetLogCategory();
        KemAbaGetLogCategory();
        KemH264SvcDecoderPlugInGetLogCategory();
        KemH264SvcDecoderPlugInNackGetLogCategory();
        KemClientMediaSessionGetLogCategory();
        KemClientSenderLogCategory();
        // The library's default allocator may be gone before the listener is destroyed.
        KemLogListenerConstruct(&listener_, &OnRecord, this, kem_test::KemLogTestAllocator());
        KemLogListenerApplyConfig(&listener_, config, false);
        KemLogAddListener(&listener_);
    }
    ~LogTap()
    {
        if (!out_)
            return;
        KemLogRemoveListener(&listener_);
        KemLogListenerDestruct(&listener_);
        KemLogUninitialize();
        fclose(out_);
    }
    // Applies the configuration again, for the categories the modules registered since.
    void Reapply()
    {
        if (out_)
            KemLogListenerApplyConfig(&listener_, config_, false);
    }
    LogTap(const LogTap&) = delete;
    LogTap& operator=(const LogTap&) = delete;

private:
    static void OnRecord(KemLogListener* l, const KemLogRecord* r)
    {
        LogTap* self = static_cast<LogTap*>(l->context);
        std::lock_guard<std::mutex> g(self->m_);
        fprintf(self->out_, "%lld %s\n", (long long)WallNs(), r->message ? r->message : "");
    }
    const char* config_;
    FILE* out_;
    KemLogListener listener_;
    std::mutex m_;
};
} // namespace kem_call
