// KemXmlLogMask: keeps secrets out of the log. Signalling texts (packets, chunks of
// packets, SCIP and CMCP documents, and the reader's own lines on element texts and
// attribute values) may carry SRTP master keys and salts, ICE passwords and
// authentication values, and portal texts access keys, tokens, room and moderator PINs and
// room keys. Every such text goes through this mask before it is logged: the content of the
// elements, and the value of the attributes, named "key", "k", "salt", "password", "pw", "pwd",
// "auth", "authinfo", "pak", "pak2", "passphrase", "token", "authToken", "SAK",
// "BrowserAccessKey", ZCAP's "Challenge", "ChallengeResponse" and "Token", the portal's "PIN",
// "pin", "roomPIN", "moderatorPIN", "webCastPIN", "webcastPIN", "roomKey" and "roomURL" (any
// prefix) is replaced by KEM_XML_LOG_MASK.
//
// The mask reads the text the way the XML reader does, since the reader accepts all of it
// from a peer:
// - documents nest escaped inside the text of other documents, at any depth up to
//   KEM_XML_LOG_MASK_MAX_DEPTH ("&lt;salt&gt;", "&amp;lt;salt&amp;gt;" ...), and each
//   marker may be written as a named or a numeric character reference ("&#60;",
//   "&#x3C;", "&#38;#60;" ...), so are the characters of names and quotes;
// - inside a secret value, a CDATA section, a comment or a processing instruction is part
//   of what is masked, whatever it holds ("</" included); the value ends at the next tag;
// - a "<" or a quote inside a quoted attribute value does not end the start tag.
//
// The mask works on units (one byte, or one chain of character references that stands
// for one character at some depth) and keeps all of its state in the stream record, so a
// text masked in pieces gives exactly the text masked whole, wherever the cuts fall:
// the only bytes held back at the end of a piece are those of an unfinished unit.
#pragma once

#include <cstdint>

#include "Os/KemString.h"

#define KEM_XML_LOG_MASK "********"
// Escaping deeper than this is not followed (nothing this system sends nests deeper).
#define KEM_XML_LOG_MASK_MAX_DEPTH 8u
// Room for the longest unit (an "&" and one reference of at most 33 bytes per depth).
#define KEM_XML_LOG_MASK_CARRY 280u

// The state between pieces of one text. Zero-filled (or Reset) before the first piece.
struct KemXmlLogMaskStream
{
    uint8_t mode;        // where the text stands (outside, in a tag, in a secret value ...)
    uint8_t depth;       // escaping depth of the current tag or value
    uint8_t quote;       // in a start tag: the quote of an attribute value, or 0
    uint8_t secret;      // the start tag being read opens a secret element
    uint8_t lastSlash;   // the start tag's last sign was "/"
    uint8_t run;         // progress through the end of a CDATA section, comment or PI
    uint8_t dropping;    // the last unit was masked (the mask text is out already)
    uint8_t localLength; // the name's part after its last ":" so far (25: longer than 24)
    uint8_t attr;        // in a start tag: 0 between attributes, 1 in a name, 2 after a name
    uint8_t attrSecret;  // that attribute's name is a secret one (its quoted value is masked)
    char local[24];
    uint32_t markerLength; // a "<" in a secret value, kept until it proves to open a tag
    char marker[KEM_XML_LOG_MASK_CARRY];
    uint32_t carryLength; // an unfinished unit at the end of the previous piece
    char carry[KEM_XML_LOG_MASK_CARRY];
};

// True when the part of the name after its last ":" is one of the secret names.
bool KemXmlLogMaskIsSecretName(const char* name, uint32_t length);

// Back to the state before the first piece.
void KemXmlLogMaskStreamReset(KemXmlLogMaskStream* stream);
// True when the stream holds nothing for a next piece (no unfinished unit, no kept "<").
bool KemXmlLogMaskStreamIsEmpty(const KemXmlLogMaskStream* stream);
// Appends the masked form of the next piece to output. The bytes of a unit the piece ends
// in are held back for the next piece, unless final is set (then everything is decided,
// written and the stream is reset). False when memory runs out: output may then hold part
// of the masked piece, never an unmasked secret.
bool KemXmlLogMaskStreamAppend(KemXmlLogMaskStream* stream, const char* text, uint32_t length, bool final,
                               KemString* output);
// Appends the masked form of one whole text; false when memory runs out.
bool KemXmlLogMaskText(const char* text, uint32_t length, KemString* output);
