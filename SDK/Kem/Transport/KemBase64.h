// KemBase64: base64 of RFC 4648 section 4 (standard alphabet, "=" padding, no line breaks)
// for the whole library: pre-shared keys given as text, proxy authorization tokens and
// challenges, binary data carried in XML. Both directions work on caller-owned buffers and
// allocate nothing.
#pragma once

#include <cstdint>

// Room the encoder needs for count bytes: the text and its terminating NUL.
inline uint32_t KemBase64EncodedSize(uint32_t count)
{
    return (count + 2) / 3 * 4 + 1;
}

// Room the decoder needs for a text of textLength characters.
inline uint32_t KemBase64DecodedMaxSize(uint32_t textLength)
{
    return textLength / 4 * 3;
}

// Writes the base64 text of count bytes and a NUL into output, which must hold
// KemBase64EncodedSize(count) bytes. Cannot fail; no input gives only the NUL.
void KemBase64Encode(const void* bytes, uint32_t count, char* output);

// Decodes a NUL-terminated text into output, which must hold
// KemBase64DecodedMaxSize(strlen(text)) bytes; no byte past the terminator is read and no
// byte past that room is written. True on success with the byte count stored through
// decodedLength (when not null). False at the first invalid group of four characters (a
// length that is not a multiple of 4, a character outside the alphabet - white space,
// "-" and "_" included - or misplaced "="): output then holds the bytes of the groups
// before it and decodedLength is not written.
bool KemBase64Decode(const char* text, void* output, uint32_t* decodedLength);
