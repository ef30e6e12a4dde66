// Shared pieces of the SCEL tests: a transport manager with stand-in "UDP" and "TCP"
// transports (numeric address texts), SCIP documents wrapped around a SCEL description,
// and a deep comparison of media capabilities that also compares what the list equality
// of the media model leaves out (addresses, keys, feedback and header extensions).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "Signaling/KemScelTranslation.h"
#include "Signaling/KemScip.h"

namespace scel_test
{

// The entries are matched by position, so the name has to stay tenth. The nine entries before it
// are null in both tables, so these transports can be registered, found by name and compared by
// pointer, but a test must not drive code that calls through those entries.
inline const KemTransportPlugIn kUdpTable = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                             nullptr, nullptr, "UDP",   0,       1,       1};
inline const KemTransportPlugIn kTcpTable = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                             nullptr, nullptr, "TCP",   1,       0,       0};

// The manager is given the addresses of the two transports beside it, and ExpectAddressEqual
// compares those same pointers after a translation. Keep one object in place for the whole test; a
// copy would have transports of its own at other addresses. The manager is destructed in the
// destructor body, while both transports still exist.
struct Transports
{
    KemTransport udp{&kUdpTable};
    KemTransport tcp{&kTcpTable};
    KemTransportManager manager;
    Transports()
    {
        KemTransportManagerConstruct(&manager, KemAllocatorGetDefault());
        KemTransportManagerRegisterTransport(&manager, &udp);
        KemTransportManagerRegisterTransport(&manager, &tcp);
    }
    ~Transports() { KemTransportManagerDestruct(&manager); }
};

// Uses the stored length and does not look for a terminator, so a zero byte inside the string
// takes part in the comparison.
inline std::string Text(const KemString* s)
{
    return std::string(KemStringGetCStr(s), s->length);
}

// A commands document whose one sessionUpdate carries the description text.
inline std::string UpdateDocument(const std::string& caps)
{
    // The description is inserted as it stands, without escaping, so it must already be
    // well-formed XML with its own root element.
    return "<commands version=\"1\"><from>scip:a@zivra.example</from><command><dialogId><local>1</local>"
           "</dialogId><sessionUpdate>" +
           caps + "</sessionUpdate></command></commands>";
}

// The description of the first command of a commands document, or null.
inline const KemScelCapabilities* CapsOf(const KemScipCommands* doc)
{
    // Accepts null so that the result of a parse can be passed straight in. The returned pointer
    // leads into the document, so the document may be deleted only after the description has been
    // used.
    if (!doc || doc->command.begin == doc->command.end)
        return nullptr;
    const KemScipSessionUpdate* update = KemScipCommandGetSessionUpdate(doc->command.begin);
    return update ? KemScipSessionUpdateGetCapabilities(update) : nullptr;
}

inline void ExpectPairsEqual(const KemVector_KemPair_KemString__KemString& a,
                             const KemVector_KemPair_KemString__KemString& b)
{
    // A mismatch is reported for the list as a whole; the message does not say which pair differs.
    EXPECT_TRUE(KemVector_KemPair_KemString__KemStringEqual(&a, &b));
}

inline void ExpectFeedbackEqual(const KemVector_KemMediaFeedback& a, const KemVector_KemMediaFeedback& b)
{
    // ASSERT_EQ returns from this helper only, before the loop could index past the end of the
    // shorter list. The caller carries on with its next comparison, so one size mismatch may be
    // followed by further reports. ASSERT macros also need a void return type, which is why these
    // helpers return nothing.
    ASSERT_EQ(KemVector_KemMediaFeedbackSize(&a), KemVector_KemMediaFeedbackSize(&b));
    for (uint32_t i = 0; i < KemVector_KemMediaFeedbackSize(&a); ++i)
    {
        EXPECT_EQ(Text(&a.begin[i].name), Text(&b.begin[i].name));
        ExpectPairsEqual(a.begin[i].attributes, b.begin[i].attributes);
    }
}

inline void ExpectAddressEqual(const KemTransportAddress& a, const KemTransportAddress& b)
{
    // Pointer comparison: both sides must name the very same registered transport object, not just
    // two with equal names.
    EXPECT_EQ(a.transport, b.transport);
    // The two port range bits are masked out, so they may differ, and their values are not
    // compared below either. All other bits have to match, which also covers the default address
    // flag, a bit that has no value of its own.
    EXPECT_EQ(a.presence & ~(uint32_t)(KEM_TRANSPORT_ADDRESS_PORT_RANGE_LOW | KEM_TRANSPORT_ADDRESS_PORT_RANGE_HIGH),
              b.presence & ~(uint32_t)(KEM_TRANSPORT_ADDRESS_PORT_RANGE_LOW | KEM_TRANSPORT_ADDRESS_PORT_RANGE_HIGH));
    // From here on a value is compared only if its presence bit is set in the first address;
    // without the bit the member carries no information.
    if (a.presence & KEM_TRANSPORT_ADDRESS_SOCKET_ADDRESS)
    {
        EXPECT_TRUE(KemSocketAddressEqual(&a.socketAddress, &b.socketAddress));
    }
    if (a.presence & KEM_TRANSPORT_ADDRESS_FOUNDATION)
    {
        EXPECT_EQ(Text(&a.foundation), Text(&b.foundation));
    }
    if (a.presence & KEM_TRANSPORT_ADDRESS_PRIORITY)
    {
        EXPECT_EQ(a.priority, b.priority);
    }
    if (a.presence & KEM_TRANSPORT_ADDRESS_TYPE)
    {
        EXPECT_EQ(a.type, b.type);
    }
    if (a.presence & KEM_TRANSPORT_ADDRESS_RELATED_ADDRESS)
    {
        EXPECT_TRUE(KemSocketAddressEqual(&a.relatedAddress, &b.relatedAddress));
    }
    if (a.presence & KEM_TRANSPORT_ADDRESS_CONNECTION_MODE)
    {
        EXPECT_EQ(a.connectionMode, b.connectionMode);
    }
}

// Components and their addresses are compared by index, so a translation that keeps all entries
// but changes their order fails.
inline void ExpectComponentsEqual(const KemVector_KemComponent& a, const KemVector_KemComponent& b)
{
    ASSERT_EQ(KemVector_KemComponentSize(&a), KemVector_KemComponentSize(&b));
    for (uint32_t i = 0; i < KemVector_KemComponentSize(&a); ++i)
    {
        const KemComponent& x = a.begin[i];
        const KemComponent& y = b.begin[i];
        EXPECT_EQ(x.id, y.id);
        // Encryption is optional and null when absent. Both sides must agree before the block
        // below dereferences the two pointers, so this is an ASSERT; with EXPECT, a one-sided null
        // would crash the test instead of failing it.
        ASSERT_EQ(x.encryption != nullptr, y.encryption != nullptr);
        if (x.encryption)
        {
            EXPECT_EQ(Text(&x.encryption->algorithm), Text(&y.encryption->algorithm));
            EXPECT_EQ(x.encryption->hasMode, y.encryption->hasMode);
            EXPECT_EQ(Text(&x.encryption->mode), Text(&y.encryption->mode));
            EXPECT_EQ(x.encryption->keyLength, y.encryption->keyLength);
        }
        ASSERT_EQ(x.authentication != nullptr, y.authentication != nullptr);
        if (x.authentication)
        {
            EXPECT_EQ(Text(&x.authentication->algorithm), Text(&y.authentication->algorithm));
            EXPECT_EQ(x.authentication->hasMode, y.authentication->hasMode);
            EXPECT_EQ(Text(&x.authentication->mode), Text(&y.authentication->mode));
            EXPECT_EQ(x.authentication->keyLength, y.authentication->keyLength);
            EXPECT_EQ(x.authentication->tagLength, y.authentication->tagLength);
        }
        ASSERT_EQ(KemVector_KemTransportAddressSize(&x.addresses), KemVector_KemTransportAddressSize(&y.addresses));
        for (uint32_t k = 0; k < KemVector_KemTransportAddressSize(&x.addresses); ++k)
            ExpectAddressEqual(x.addresses.begin[k], y.addresses.begin[k]);
    }
}

inline void ExpectMediaEqual(const KemVector_KemMedia& a, const KemVector_KemMedia& b)
{
    ASSERT_EQ(KemVector_KemMediaSize(&a), KemVector_KemMediaSize(&b));
    for (uint32_t i = 0; i < KemVector_KemMediaSize(&a); ++i)
    {
        const KemMedia& x = a.begin[i];
        const KemMedia& y = b.begin[i];
        // The model's own equality comes first; the members after it are checked one at a time so
        // that a failure names the member.
        EXPECT_TRUE(KemMediaEqual(&x, &y));
        EXPECT_EQ(x.payloadType, y.payloadType);
        // The flag and the value are compared separately, because an absent apt and a present apt
        // of 0 would look alike by value alone.
        EXPECT_EQ(x.hasApt, y.hasApt);
        EXPECT_EQ(x.apt, y.apt);
        EXPECT_EQ(x.hasBindings, y.hasBindings);
        EXPECT_TRUE(KemVector_KemUintEqual(&x.bindings, &y.bindings));
        ExpectFeedbackEqual(x.feedbackMessages, y.feedbackMessages);
        ExpectPairsEqual(x.properties, y.properties);
    }
}

inline void ExpectConnectionsEqual(const KemVector_KemConnection& a, const KemVector_KemConnection& b)
{
    ASSERT_EQ(KemVector_KemConnectionSize(&a), KemVector_KemConnectionSize(&b));
    for (uint32_t i = 0; i < KemVector_KemConnectionSize(&a); ++i)
    {
        const KemConnection& x = a.begin[i];
        const KemConnection& y = b.begin[i];
        EXPECT_EQ(x.id, y.id);
        EXPECT_EQ(x.type, y.type);
        EXPECT_EQ(x.profile, y.profile);
        EXPECT_EQ(x.lite, y.lite);
        EXPECT_EQ(x.hasUsername, y.hasUsername);
        EXPECT_EQ(Text(&x.username), Text(&y.username));
        EXPECT_EQ(x.hasPassword, y.hasPassword);
        EXPECT_EQ(Text(&x.password), Text(&y.password));
        // The flags are compared as well as the lists further down: a list that is present but
        // empty and a list that is absent both have size 0 and differ only in the flag.
        EXPECT_EQ(x.hasReceiveMedia, y.hasReceiveMedia);
        EXPECT_EQ(x.hasFeedbackMessages, y.hasFeedbackMessages);
        EXPECT_EQ(x.hasExtHeaders, y.hasExtHeaders);
        EXPECT_EQ(x.extHeadersEnabled, y.extHeadersEnabled);
        ExpectComponentsEqual(x.components, y.components);
        ExpectMediaEqual(x.receiveMedia, y.receiveMedia);
        ExpectFeedbackEqual(x.feedbackMessages, y.feedbackMessages);
        ASSERT_EQ(KemVector_KemMediaExtensionHeaderSize(&x.extHeaders), KemVector_KemMediaExtensionHeaderSize(&y.extHeaders));
        for (uint32_t k = 0; k < KemVector_KemMediaExtensionHeaderSize(&x.extHeaders); ++k)
        {
            EXPECT_EQ(Text(&x.extHeaders.begin[k].uri), Text(&y.extHeaders.begin[k].uri));
            EXPECT_EQ(x.extHeaders.begin[k].id, y.extHeaders.begin[k].id);
            EXPECT_EQ(x.extHeaders.begin[k].direction, y.extHeaders.begin[k].direction);
        }
        // A connection without keys has a null pointer here, as the audio connection of
        // BuildCapabilities does, so agreement is required before either side is read.
        ASSERT_EQ(x.srtp != nullptr, y.srtp != nullptr);
        if (x.srtp)
        {
            // Equal counts make index k valid on both sides for the unchecked dereferences of p
            // and q below.
            ASSERT_EQ(KemSrtpGetMasterKeyCount(x.srtp), KemSrtpGetMasterKeyCount(y.srtp));
            for (uint32_t k = 0; k < KemSrtpGetMasterKeyCount(x.srtp); ++k)
            {
                const KemMasterKey* p = KemSrtpGetMasterKey(x.srtp, k);
                const KemMasterKey* q = KemSrtpGetMasterKey(y.srtp, k);
                EXPECT_TRUE(KemMasterKeyEqual(p, q));
                EXPECT_EQ(p->saltLength, q->saltLength);
                EXPECT_EQ(p->keyLength, q->keyLength);
                EXPECT_EQ(p->hasMki, q->hasMki);
                // The identifier text and its length are two separate values: BuildCapabilities
                // uses the text "1" with length 4, so neither can be worked out from the other.
                EXPECT_EQ(Text(&p->mki), Text(&q->mki));
                EXPECT_EQ(p->mkiLength, q->mkiLength);
                EXPECT_EQ(p->lifeTime, q->lifeTime);
                EXPECT_EQ(p->keyDerivationRate, q->keyDerivationRate);
                EXPECT_EQ(p->replayWindowSize, q->replayWindowSize);
            }
        }
    }
}

// Comparison starts here and descends through connections, components and addresses. Most checks
// are EXPECTs, so one run can list several differing members.
inline void ExpectCapabilitiesEqual(const KemMediaCapabilities& a, const KemMediaCapabilities& b)
{
    EXPECT_EQ(a.hasSources, b.hasSources);
    ASSERT_EQ(KemVector_KemMediaSourceSize(&a.sources), KemVector_KemMediaSourceSize(&b.sources));
    for (uint32_t i = 0; i < KemVector_KemMediaSourceSize(&a.sources); ++i)
        EXPECT_TRUE(KemMediaSourceEqual(&a.sources.begin[i], &b.sources.begin[i])) << "source " << i;
    EXPECT_EQ(a.hasConnections, b.hasConnections);
    // A size mismatch inside this call ends only the connection comparison; the scalar members
    // below are still checked.
    ExpectConnectionsEqual(a.connections, b.connections);
    EXPECT_EQ(a.hasExtensionCommands, b.hasExtensionCommands);
    EXPECT_TRUE(KemVector_KemStringEqual(&a.extensionCommands, &b.extensionCommands));
    EXPECT_EQ(a.bandwidth, b.bandwidth);
    EXPECT_EQ(a.numericField, b.numericField);
    EXPECT_EQ(a.focus, b.focus);
    EXPECT_EQ(a.showRequests, b.showRequests);
}

} // namespace scel_test
