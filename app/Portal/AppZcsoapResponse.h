// AppZcsoapResponse: decoding one portal answer (a SOAP 1.1 envelope) into the generated
// records of the portal family (Portal/Zcsoap.h). The whole tree lives from
// ZcsoapResponseBodyCreateFromXml to ZcsoapResponseBodyDelete (generated) on the thread that
// reads it; the caller copies what it needs before deleting it.
#pragma once

#include "Os/KemAllocator.h"
#include "Portal/Zcsoap.h"

// The envelope decoded from the NUL-terminated text, allocated on allocator, or null when
// either is null, or the text is not well formed or does not fit the portal's answers (the
// reader has then logged why and released every partial value). Element prefixes and
// namespace declarations play no part.
ZcsoapResponseBody* ZcsoapResponseBodyCreateFromXml(const char* text, KemAllocator* allocator);
