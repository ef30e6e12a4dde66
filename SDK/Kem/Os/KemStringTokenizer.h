// KemStrTokenize: splits a writable NUL-terminated text into tokens in place, one token
// per call, through a cursor the caller keeps between calls. Separators after a token
// become NUL and escaping backslashes are removed from the text, so a caller that must
// keep the text works on a copy.
#pragma once

// cursor: points to the caller's char pointer into the text; advanced by the call and
// set to null when the text is used up (a null cursor value gives null at once).
// delimiters: the NUL-terminated set of separator characters (null means none).
// skipLeading: separators before the token are skipped, so runs of separators give no
// empty tokens. unescape: a backslash is removed and the character after it is taken
// literally, even a separator; a backslash ending the text is removed and ends the token.
// Returns the start of the NUL-terminated token inside the text, or null when there is
// no further token.
char* KemStrTokenize(char** cursor, const char* delimiters, bool skipLeading, bool unescape);
