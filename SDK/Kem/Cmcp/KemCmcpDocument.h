// The CMCP commands and replies documents: the record types are generated from
// KemCmcp.schema (Cmcp/KemCmcp.h); this header adds the document layer both sides share:
// protocol version 5 and its check, and the entry points that parse, write and free a
// whole document. The signalling stack writes both documents compact and without
// namespace; readers accept long and compact names, with or without the "KemCmcp" prefix.
#pragma once

#include <cstdint>

#include "Cmcp/KemCmcp.h"

// The CMCP protocol version this system writes and accepts.
#define KEM_CMCP_PROTOCOL_VERSION 5u

// The atomic attribute of a commands document: 0 to 3 by design, but any number is kept.
// With 2 or 3 a receiver stops after the first command whose result is not 200.
typedef uint32_t KemCmcpCommandsAtomic;

// ---- Commands ----------------------------------------------------------------------------

// 5, the version of commands documents this system writes.
uint32_t KemCmcpCommandsGetCurrentVersion();
// True when the document is given and its version is 5.
bool KemCmcpCommandsIsVersionSupported(const KemCmcpCommands* commands);
// Reads length bytes of text into a new document allocated from allocator. Null when the
// text or the allocator is null or the text is not a commands document (the reader logs
// why). Release the result with KemCmcpCommandsFree.
KemCmcpCommands* KemCmcpCommandsParseBuffer(const char* text, uint32_t length, KemAllocator* allocator);
// The same for a NUL-terminated text.
KemCmcpCommands* KemCmcpCommandsParse(const char* text, KemAllocator* allocator);
// Appends the document as the element "commands" (with the "KemCmcp" prefix and its
// namespace declaration on the root only when withNamespace is set; compact element names
// when compact is set). False, with output unchanged, when a member cannot be written.
bool KemCmcpCommandsWrite(const KemCmcpCommands* commands, bool withNamespace, bool compact,
                          KemString* output);
// Destructs a parsed document and frees it through the allocator stored in it; null is
// ignored.
void KemCmcpCommandsFree(KemCmcpCommands* commands);
// The root table (the one element "commands") the reader walks.
const KemXsdElement* const* KemCmcpCommandsGetSchemaRoot();

// ---- Replies -----------------------------------------------------------------------------

// 5, the version of replies documents this system writes.
uint32_t KemCmcpRepliesGetCurrentVersion();
// True when the document is given and its version is 5.
bool KemCmcpRepliesIsVersionSupported(const KemCmcpReplies* replies);
// As for commands, with the root element "replies".
KemCmcpReplies* KemCmcpRepliesParseBuffer(const char* text, uint32_t length, KemAllocator* allocator);
KemCmcpReplies* KemCmcpRepliesParse(const char* text, KemAllocator* allocator);
bool KemCmcpRepliesWrite(const KemCmcpReplies* replies, bool withNamespace, bool compact, KemString* output);
void KemCmcpRepliesFree(KemCmcpReplies* replies);
const KemXsdElement* const* KemCmcpRepliesGetSchemaRoot();

// ---- Kind names of the three choices -----------------------------------------------------

// "KEMCMCPCOMMANDBODY_conferenceJoin" ...; "Unknown enum" for 0 and any other value.
const char* KemCmcpCommandBodyKindName(uint32_t kind);
// "KEMCMCPREPLYBODY_subscribeAck", "KEMCMCPREPLYBODY_unparsed"; "Unknown enum" otherwise.
const char* KemCmcpReplyBodyKindName(uint32_t kind);
// "KEMCMCPREPLIESCONTENT_reply", "KEMCMCPREPLIESCONTENT_versionMismatch"; "Unknown enum"
// otherwise.
const char* KemCmcpRepliesContentKindName(uint32_t kind);
