/*
 * Decodes a portal answer by handing text and allocator unchanged to the generated parser.
 */
#include "app/Portal/AppZcsoapResponse.h"

ZcsoapResponseBody* ZcsoapResponseBodyCreateFromXml(const char* text, KemAllocator* allocator)
{
    return ZcsoapResponseBodyParseCStr(text, allocator);
}
