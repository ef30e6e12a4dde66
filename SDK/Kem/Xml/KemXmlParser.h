// KemXmlParser: the small event-driven XML tokenizer under every XML message. It pulls
// bytes one at a time from a character source, runs them through a state machine of 29
// states and reports start tags, attributes, the end of each start tag, character data and
// end tags to five handlers. When the source has no more bytes for now, Parse returns and
// the next call resumes in the same state, so a document may arrive in any chunking.
//
// Supported: elements, attributes in single or double quotes, character data, CDATA
// sections, comments and processing instructions (both dropped), the five predefined
// entities and decimal / hexadecimal character references (emitted as UTF-8). Only what
// could be written back is accepted: a character reference must name an XML character
// (not 0, a surrogate, U+FFFE, U+FFFF, a control character or beyond U+10FFFF), and every
// delivered text (character data, CDATA, attribute value) must be well-formed UTF-8 of
// XML characters ("XML: Invalid Character Reference", "XML: Invalid character"), and every
// element and attribute name must be a qualified name: at most one ":", followed by a
// letter ("XML: Invalid name "). Not
// supported: document type declarations, other entities, namespaces (a prefix is part of
// the name), encodings (bytes are passed through as they come).
//
// Limits, in bytes: names 64, named references 32, character references 31, one run of
// character data / attribute value / CDATA section / comment / processing instruction
// 10240; at most 128 open elements. Whatever the input, the parser never reads past what
// the source hands it and never grows a buffer beyond those limits.
//
// A parser belongs to one reader and is driven by one thread at a time.
#pragma once

#include <cstdint>

#include "Os/KemAllocator.h"
#include "Os/KemString.h"
#include "Os/KemStringContainers.h"

struct KemXmlParser;

// Handlers return true to go on, false to fail the parse (see KemXmlParserSetError).
// The strings passed belong to the parser and are valid only during the call.
typedef bool (*KemXmlStartElementHandler)(KemXmlParser* parser, const KemString* name);
typedef bool (*KemXmlEndOfStartElementHandler)(KemXmlParser* parser, const KemString* elementName);
typedef bool (*KemXmlEndElementHandler)(KemXmlParser* parser, const KemString* name);
typedef bool (*KemXmlAttributeHandler)(KemXmlParser* parser, const KemString* name, const KemString* value);
typedef bool (*KemXmlCharacterDataHandler)(KemXmlParser* parser, const KemString* text);

// Results of a character source's next function.
enum
{
    KemXmlCharSourceByte = 0,   // a byte was stored
    KemXmlCharSourceWait = 1,   // nothing more for now; more may come later
    KemXmlCharSourceEnd = 2     // end of the document
};

// Where the parser takes its bytes from: next(source, out byte) returns one of the three
// results above; context is the source's own state.
struct KemXmlCharSource
{
    int (*next)(KemXmlCharSource* source, char* out);
    void* context;
};

#define KEM_XML_MAX_NAME_LENGTH 64u
#define KEM_XML_MAX_REFERENCE_LENGTH 32u
#define KEM_XML_MAX_TEXT_LENGTH 10240u
#define KEM_XML_MAX_DEPTH 128u

// State value of a finished or failed document; Parse resets before the next byte.
#define KEM_XML_STATE_DONE 255u

struct KemXmlParser
{
    int32_t tabWidth;   // column advance of a tab
    uint32_t line;      // position of the next byte, from 1
    uint32_t column;    // from 1
    uint8_t state;      // 0..28, or KEM_XML_STATE_DONE
    KemString errorText;     // "XML: ..." of the last failure (or a handler's own text)
    KemString referenceName; // entity or character reference being read
    KemString name;          // element, attribute or keyword name being read
    KemString text;          // character data, value, CDATA, comment or PI being read
    KemVector_KemString openElements; // names of the open elements, innermost last
    char quote;              // quote that opened the current attribute value
    void* userData;          // given at construction, not interpreted
    KemXmlStartElementHandler startElementHandler;
    KemXmlEndOfStartElementHandler endOfStartElementHandler;
    KemXmlEndElementHandler endElementHandler;
    KemXmlAttributeHandler attributeHandler;
    KemXmlCharacterDataHandler characterDataHandler;
};

// Registers the log category "KemXmlParser" (an entry of the XML module's start-up
// table); false when the log has no room for it.
bool KemXmlParserCategoriesInitialize();

// Line and column 1, state 0, no handlers; reserves the error text (80), reference name
// (16), name (32), text (256) and 16 open-element slots on the allocator. Returns the
// parser, or null (nothing left allocated) when a reservation fails.
KemXmlParser* KemXmlParserConstruct(KemXmlParser* parser, int32_t tabWidth, void* userData,
                                    KemAllocator* allocator);
// Releases the buffers; valid in any state.
void KemXmlParserDestruct(KemXmlParser* parser);

// Each installs one handler (null: the event is ignored) and returns the one it replaces.
KemXmlStartElementHandler KemXmlParserSetStartElementHandler(KemXmlParser* parser, KemXmlStartElementHandler h);
KemXmlEndOfStartElementHandler KemXmlParserSetEndOfStartElementHandler(KemXmlParser* parser,
                                                                       KemXmlEndOfStartElementHandler h);
KemXmlEndElementHandler KemXmlParserSetEndElementHandler(KemXmlParser* parser, KemXmlEndElementHandler h);
KemXmlAttributeHandler KemXmlParserSetAttributeHandler(KemXmlParser* parser, KemXmlAttributeHandler h);
KemXmlCharacterDataHandler KemXmlParserSetCharacterDataHandler(KemXmlParser* parser, KemXmlCharacterDataHandler h);

// The user data given at construction.
inline void* KemXmlParserGetUserData(const KemXmlParser* parser)
{
    return parser->userData;
}

// Replaces the error text with a copy of text; a handler calls it before returning false
// so that its own message, not "XML: Semantic error", is reported.
void KemXmlParserSetError(KemXmlParser* parser, const KemString* text);

// Consumes bytes from the source until it reports Wait or End or a step fails. True when
// the source reported Wait (call again with more input), or End with no element open.
// False on any failure: errorText, line and column tell what and where. A parser found
// finished or failed is reset first, so one parser reads document after document.
bool KemXmlParserParse(KemXmlParser* parser, KemXmlCharSource* source);

// Same as Parse with a source that delivers the length bytes and then reports End when
// isLast is set, else Wait; runs without a call per byte.
bool KemXmlParserParseBytes(KemXmlParser* parser, const char* bytes, uint32_t length, bool isLast);

// Line and column 1, state 0, reference name, name, text and open elements emptied. The
// error text is kept.
void KemXmlParserReset(KemXmlParser* parser);

// True when the code point is a character an XML 1.0 document may hold: tab, line feed,
// carriage return, U+0020-U+D7FF, U+E000-U+FFFD, U+10000-U+10FFFF.
bool KemXmlIsCharCodePoint(uint32_t codePoint);
// Decodes the UTF-8 sequence at bytes[0..length) (length above 0). Returns its length (1 to
// 4) with the code point, or 0 when the bytes are malformed, cut short, overlong, a
// surrogate, or not a character an XML document may hold. The reader refuses, and the
// writer will not write, any text that does not decode this way throughout.
uint32_t KemXmlDecodeChar(const unsigned char* bytes, uint32_t length, uint32_t* codePoint);
// True when every byte of the text belongs to a sequence KemXmlDecodeChar accepts.
bool KemXmlIsValidText(const char* text, uint32_t length);
