/*
 * Gives CMCP command and reply documents one small set of entry points for version checks,
 * parsing, writing, freeing, schema access and kind names. Each function forwards to a matching
 * lower-level one, and the version checks and writers add null checks of their own. A parsed
 * document belongs to the caller, who returns it through the Free function of the same family.
 */
#include "Cmcp/KemCmcpDocument.h"

uint32_t KemCmcpCommandsGetCurrentVersion()
{
    return KEM_CMCP_PROTOCOL_VERSION;
}

bool KemCmcpCommandsIsVersionSupported(const KemCmcpCommands* commands)
{
    // Only an exact match counts, so both older and newer versions are refused, and so is a null
    // document.
    return commands && commands->version == KEM_CMCP_PROTOCOL_VERSION;
}

KemCmcpCommands* KemCmcpCommandsParseBuffer(const char* text, uint32_t length, KemAllocator* allocator)
{
    // Picks the overload that takes a length, not the one for terminated text below.
    return KemCmcpCommandsParse(text, length, allocator);
}

KemCmcpCommands* KemCmcpCommandsParse(const char* text, KemAllocator* allocator)
{
    return KemCmcpCommandsParseCStr(text, allocator);
}

bool KemCmcpCommandsWrite(const KemCmcpCommands* commands, bool withNamespace, bool compact,
                          KemString* output)
{
    // The null checks come first, so the writer is never entered without a document and an output
    // string.
    return commands && output && KemCmcpCommandsWriteDocument(commands, withNamespace, compact, output);
}

void KemCmcpCommandsFree(KemCmcpCommands* commands)
{
    KemCmcpCommandsDelete(commands);
}

const KemXsdElement* const* KemCmcpCommandsGetSchemaRoot()
{
    return KemCmcpCommandsGetSchema();
}

uint32_t KemCmcpRepliesGetCurrentVersion()
{
    return KEM_CMCP_PROTOCOL_VERSION;
}

bool KemCmcpRepliesIsVersionSupported(const KemCmcpReplies* replies)
{
    return replies && replies->version == KEM_CMCP_PROTOCOL_VERSION;
}

KemCmcpReplies* KemCmcpRepliesParseBuffer(const char* text, uint32_t length, KemAllocator* allocator)
{
    return KemCmcpRepliesParse(text, length, allocator);
}

KemCmcpReplies* KemCmcpRepliesParse(const char* text, KemAllocator* allocator)
{
    return KemCmcpRepliesParseCStr(text, allocator);
}

bool KemCmcpRepliesWrite(const KemCmcpReplies* replies, bool withNamespace, bool compact, KemString* output)
{
    // Returns false for a null argument just as it does for a failed write, so the caller cannot
    // tell them apart.
    return replies && output && KemCmcpRepliesWriteDocument(replies, withNamespace, compact, output);
}

void KemCmcpRepliesFree(KemCmcpReplies* replies)
{
    KemCmcpRepliesDelete(replies);
}

const KemXsdElement* const* KemCmcpRepliesGetSchemaRoot()
{
    return KemCmcpRepliesGetSchema();
}

const char* KemCmcpCommandBodyKindName(uint32_t kind)
{
    return KemCmcpCommandBodyKindToString(kind);
}

const char* KemCmcpReplyBodyKindName(uint32_t kind)
{
    return KemCmcpReplyBodyKindToString(kind);
}

const char* KemCmcpRepliesContentKindName(uint32_t kind)
{
    return KemCmcpRepliesContentKindToString(kind);
}
