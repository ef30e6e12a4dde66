// KemXsdWriter: the primitives through which every generated message writer turns a
// record into XML. All of them append to one output KemString, so a whole document is
// built in one growing string.
//
// Every primitive is all-or-nothing: on failure it returns false and leaves the output
// exactly as it found it, so a failed element never leaves half a tag behind. What they
// write is always well-formed XML 1.0: texts are escaped ("&amp;", "&lt;", "&gt;",
// "&quot;", and in attribute values TAB, LF and CR as character references so that their
// values survive attribute-value normalisation; a CR in character data is written as
// "&#13;" for the same reason); a text that is not valid UTF-8 or holds a character XML
// 1.0 forbids (controls other than TAB, LF and CR, surrogates, U+FFFE, U+FFFF) is refused
// with an error log and nothing is written. Kept raw XML is checked to be a well-formed
// sequence of elements and text before it is written verbatim.
//
// An empty element name means "no element": the tag primitives write nothing and
// succeed, so a value can be written bare. Prefix and namespace (null or empty means
// absent) are given only for a document's root element; the prefix is written only
// when both are given. The compact flag is passed through for the generated writers,
// which use it to choose short names; the primitives ignore it.
#pragma once

#include <cstdint>

#include "Os/KemDataBuffer.h"
#include "Os/KemString.h"
#include "Os/KemStringContainers.h"
#include "Os/KemVector.h"

// "<", [prefix ":"] name [' xmlns:' prefix '="' namespace '"']; the tag is left open.
bool KemXsdWriteStartTagOpen(const char* name, const char* prefix, const char* ns, KemString* output);
// As the open form, followed by ">".
bool KemXsdWriteStartTag(const char* name, const char* prefix, const char* ns, KemString* output);
// Closes an open start tag with ">" (nothing for an empty name).
bool KemXsdWriteStartTagClose(const char* name, KemString* output);
// "</", [prefix ":"] name ">".
bool KemXsdWriteEndTag(const char* name, const char* prefix, KemString* output);

// Character data: '&', '<', '>', '"' and CR escaped. False for a forbidden character.
bool KemXsdWriteEscapedText(const KemString* text, KemString* output);
bool KemXsdWriteEscapedBytes(const char* bytes, uint32_t length, KemString* output);
// Attribute value (without quotes): as character data, plus TAB, LF and CR as "&#9;",
// "&#10;" and "&#13;".
bool KemXsdWriteEscapedAttributeValue(const char* bytes, uint32_t length, KemString* output);
// ' name="value"' with the value escaped.
bool KemXsdWriteStringAttribute(const char* name, const KemString* value, KemString* output);
bool KemXsdWriteIntAttribute(const char* name, int32_t value, KemString* output);
bool KemXsdWriteUintAttribute(const char* name, uint32_t value, KemString* output);
bool KemXsdWriteInt64Attribute(const char* name, int64_t value, KemString* output);
bool KemXsdWriteUint64Attribute(const char* name, uint64_t value, KemString* output);
bool KemXsdWriteBoolAttribute(const char* name, uint8_t value, KemString* output);
// The kept undeclared attributes (' name="escaped value"' ...) verbatim. Refused (false)
// when the text is not such a list, repeats a name, or names one of the declared
// attributes in the null-terminated list declared (which may be null).
bool KemXsdWriteUnparsedAttributes(const KemString* text, const char* const* declared, KemString* output);

// Element writers: (value, name, prefix, namespace, compact, output) -> true when the
// whole element was appended.
bool KemXsdWriteStringElement(const KemString* value, const char* name, const char* prefix, const char* ns,
                              uint8_t compact, KemString* output);
// Kept raw XML, appended unescaped after checking that it is well-formed content.
bool KemXsdWriteRawElement(const KemString* value, const char* name, const char* prefix, const char* ns,
                           uint8_t compact, KemString* output);
bool KemXsdWriteIntElement(int32_t value, const char* name, const char* prefix, const char* ns, uint8_t compact,
                           KemString* output);
bool KemXsdWriteUintElement(uint32_t value, const char* name, const char* prefix, const char* ns, uint8_t compact,
                            KemString* output);
bool KemXsdWriteInt64Element(int64_t value, const char* name, const char* prefix, const char* ns, uint8_t compact,
                             KemString* output);
bool KemXsdWriteUint64Element(uint64_t value, const char* name, const char* prefix, const char* ns,
                              uint8_t compact, KemString* output);
// "true" for any non-zero byte, "false" for 0.
bool KemXsdWriteBoolElement(uint8_t value, const char* name, const char* prefix, const char* ns, uint8_t compact,
                            KemString* output);
// The buffer's bytes as base64; the temporary text comes from the output's allocator.
bool KemXsdWriteDataBufferElement(const KemDataBuffer* value, const char* name, const char* prefix, const char* ns,
                                  uint8_t compact, KemString* output);
// Writes text as the literal of an enumeration value; false when the value is
// KEM_XSD_ENUM_INVALID or has no literal (literal null).
bool KemXsdWriteEnumElement(const char* literal, const char* name, const char* prefix, const char* ns,
                            uint8_t compact, KemString* output);
bool KemXsdWriteEnumAttribute(const char* name, const char* literal, KemString* output);

// One element per item, in order. False, and nothing of the vector written, when an
// item fails.
bool KemXsdWriteStringElementVector(const KemVector_KemString* value, const char* name, const char* prefix,
                                    const char* ns, uint8_t compact, KemString* output);
bool KemXsdWriteRawElementVector(const KemVector_KemString* value, const char* name, const char* prefix,
                                 const char* ns, uint8_t compact, KemString* output);
bool KemXsdWriteUintElementVector(const KemVector_KemUint* value, const char* name, const char* prefix,
                                  const char* ns, uint8_t compact, KemString* output);
bool KemXsdWriteIntElementVector(const KemVector_KemInt* value, const char* name, const char* prefix,
                                 const char* ns, uint8_t compact, KemString* output);

// Checks (without writing) that bytes are valid UTF-8 made only of XML 1.0 characters.
bool KemXsdIsXmlText(const char* bytes, uint32_t length);
// Checks that bytes are well-formed element content: character data and references,
// and elements with attributes in quotes, properly nested (no comments, processing
// instructions or CDATA sections).
bool KemXsdIsXmlContent(const char* bytes, uint32_t length);

// Cuts the output back to length mark (used by writers to undo a failed element).
void KemXsdWriteUndo(KemString* output, uint32_t mark);

