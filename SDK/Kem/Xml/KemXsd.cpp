#include "Xml/KemXsd.h"

#include <cerrno>
#include <cstdlib>

#include "Os/KemLog.h"
#include "Transport/KemBase64.h"

KEM_LOG_CATEGORY(KemXsdGetLogCategory, "KemXsdParser", "XSD Parser")

namespace
{

// The text as a NUL-terminated C text for the strto* family; embedded NULs end it, as
// they end the number.
const char* Text(const KemString* text)
{
    return KemStringGetCStr(text);
}

bool AlwaysValid(const void*, const void*)
{
    return true;
}

bool StringInitialise(void* value, KemAllocator* allocator)
{
    KemString* s = static_cast<KemString*>(value);
    KemStringConstructDefault(s, allocator);
    return KemStringReserve(s, 80);
}

bool DataBufferInitialise(void* value, KemAllocator*)
{
    memset(value, 0, sizeof(KemDataBuffer));
    return true;
}

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

} // namespace

bool KemStringConvXml2C(void* value, const KemString* text)
{
    KemString* s = static_cast<KemString*>(value);
    if (!s->allocator)
    {
        // A value the reader allocated zeroed: give it the text's allocator.
        if (!KemStringConstructCopy(s, text))
        {
            KEM_LOG_ERROR(KemXsdGetLogCategory(), "Error in data conversion to string.");
            return false;
        }
        return true;
    }
    if (!KemStringAssign(s, text))
    {
        KEM_LOG_ERROR(KemXsdGetLogCategory(), "Error in data conversion to string.");
        return false;
    }
    return true;
}

bool KemIntConvXml2C(void* value, const KemString* text)
{
    *static_cast<int32_t*>(value) = (int32_t)strtol(Text(text), nullptr, 0);
    return true;
}

bool KemUintConvXml2C(void* value, const KemString* text)
{
    *static_cast<uint32_t*>(value) = (uint32_t)strtoul(Text(text), nullptr, 0);
    return true;
}

bool KemUint16ConvXml2C(void* value, const KemString* text)
{
    *static_cast<uint16_t*>(value) = (uint16_t)strtoul(Text(text), nullptr, 0);
    return true;
}

bool KemInt64ConvXml2C(void* value, const KemString* text)
{
    *static_cast<int64_t*>(value) = (int64_t)strtoll(Text(text), nullptr, 10);
    return true;
}

bool KemUint64ConvXml2C(void* value, const KemString* text)
{
    *static_cast<uint64_t*>(value) = (uint64_t)strtoull(Text(text), nullptr, 10);
    return true;
}

bool KemBoolConvXml2C(void* value, const KemString* text)
{
    const char* b = KemStringGetCStr(text);
    uint32_t n = text->length;
    while (n && IsSpace(*b))
        ++b, --n;
    while (n && IsSpace(b[n - 1]))
        --n;
    uint8_t result = 0;
    if (n == 1 && b[0] == '1')
        result = 1;
    else if (n == 4)
    {
        char lower[4];
        for (int i = 0; i < 4; ++i)
            lower[i] = (char)KemCharToLower((unsigned char)b[i]);
        result = memcmp(lower, "true", 4) == 0;
    }
    *static_cast<uint8_t*>(value) = result;
    return true;
}

bool KemBoolValidate(const void*, const void* value)
{
    return *static_cast<const uint8_t*>(value) <= 1;
}

bool KemDataBufferConvXml2C(void* value, const KemString* text)
{
    KemDataBuffer* buffer = static_cast<KemDataBuffer*>(value);
    KemDataBufferDestruct(buffer);
    const uint32_t capacity = KemBase64DecodedMaxSize(text->length);
    if (capacity == 0)
        return true;
    if (!text->allocator || !KemDataBufferConstruct(buffer, capacity, text->allocator))
    {
        KEM_LOG_ERROR(KemXsdGetLogCategory(), "Error in mem alloc.");
        return false;
    }
    uint32_t decoded = 0;
    if (!KemBase64Decode(KemStringGetCStr(text), buffer->data, &decoded))
    {
        KEM_LOG_ERROR(KemXsdGetLogCategory(), "Error while decoding base64Binary");
        KemDataBufferSetLength(buffer, 0);
        return true;
    }
    KemDataBufferSetLength(buffer, decoded);
    return true;
}

uint32_t KemXsdEnumFromText(const KemXsdEnumFacets* facets, const char* text, uint32_t length)
{
    for (uint32_t i = 0; i < facets->count; ++i)
    {
        const char* literal = facets->literals[i];
        if (strlen(literal) == length && memcmp(literal, text, length) == 0)
            return facets->values ? facets->values[i] : i;
    }
    return KEM_XSD_ENUM_INVALID;
}

const char* KemXsdEnumToText(const KemXsdEnumFacets* facets, uint32_t value)
{
    if (!facets->values)
        return value < facets->count ? facets->literals[value] : nullptr;
    for (uint32_t i = 0; i < facets->count; ++i)
        if (facets->values[i] == value)
            return facets->literals[i];
    return nullptr;
}

bool KemXsdEnumValidate(const void*, const void*)
{
    return true;
}

const KemXsdSimpleTypeOps KemXsdStringOps = {"text", &AlwaysValid, &KemStringConvXml2C, &StringInitialise};
const KemXsdSimpleTypeOps KemXsdIntOps = {"signed 32-bit", &AlwaysValid, &KemIntConvXml2C, nullptr};
const KemXsdSimpleTypeOps KemXsdUintOps = {"unsigned 32-bit", &AlwaysValid, &KemUintConvXml2C, nullptr};
const KemXsdSimpleTypeOps KemXsdUint16Ops = {"unsigned 16-bit", &AlwaysValid, &KemUint16ConvXml2C, nullptr};
const KemXsdSimpleTypeOps KemXsdInt64Ops = {"signed 64-bit", &AlwaysValid, &KemInt64ConvXml2C, nullptr};
const KemXsdSimpleTypeOps KemXsdUint64Ops = {"unsigned 64-bit", &AlwaysValid, &KemUint64ConvXml2C, nullptr};
const KemXsdSimpleTypeOps KemXsdBoolOps = {"boolean", &KemBoolValidate, &KemBoolConvXml2C, nullptr};
const KemXsdSimpleTypeOps KemXsdBase64Ops = {"base64 binary", &AlwaysValid, &KemDataBufferConvXml2C,
                                             &DataBufferInitialise};

#define KEM_XSD_SIMPLE(var, label, ops) \
    const KemXsdType var = {label, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, &ops, nullptr}

KEM_XSD_SIMPLE(KemXsdTypeString, "string", KemXsdStringOps);
KEM_XSD_SIMPLE(KemXsdTypeNormalizedString, "normalizedString", KemXsdStringOps);
KEM_XSD_SIMPLE(KemXsdTypeAnyURI, "anyURI", KemXsdStringOps);
KEM_XSD_SIMPLE(KemXsdTypeAnyType, "anyType", KemXsdStringOps);
KEM_XSD_SIMPLE(KemXsdTypeBoolean, "boolean", KemXsdBoolOps);
KEM_XSD_SIMPLE(KemXsdTypeDuration, "duration", KemXsdStringOps);
KEM_XSD_SIMPLE(KemXsdTypeInt, "positiveInteger", KemXsdIntOps);
KEM_XSD_SIMPLE(KemXsdTypeUint, "positiveInteger", KemXsdUintOps);
KEM_XSD_SIMPLE(KemXsdTypeInt64, "positiveInteger", KemXsdInt64Ops);
KEM_XSD_SIMPLE(KemXsdTypeUint16, "unsignedShort", KemXsdUint16Ops);
KEM_XSD_SIMPLE(KemXsdTypeUint64, "64bit unsigned integer", KemXsdUint64Ops);
KEM_XSD_SIMPLE(KemXsdTypeBase64Binary, "base64 encoded binary data", KemXsdBase64Ops);
KEM_XSD_SIMPLE(KemXsdTypeNmToken, "NM Token", KemXsdStringOps);
