#include "Xml/KemXsd.h"

#include <cstdint>

#include "Os/KemLog.h"
#include "Transport/KemBase64.h"

KEM_LOG_CATEGORY(KemXsdGetLogCategory, "KemXsdParser", "XSD Parser")

namespace
{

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

namespace
{

// Reads the text as a decimal integer within [-minMagnitude, max]: XML white space around
// it, a "-" only where negative values exist (minMagnitude above 0), then one or more
// digits and nothing else. A leading zero is a decimal digit like any other; hexadecimal,
// "+", inner spaces and trailing characters are refused, and a value out of range is
// refused rather than wrapped.
bool ReadDecimal(const KemString* text, uint64_t minMagnitude, uint64_t max, int64_t* signedValue,
                 uint64_t* unsignedValue)
{
    const char* b = KemStringGetCStr(text);
    uint32_t n = text->length;
    while (n && IsSpace(*b))
        ++b, --n;
    while (n && IsSpace(b[n - 1]))
        --n;
    bool negative = false;
    if (n && *b == '-' && minMagnitude)
    {
        negative = true;
        ++b, --n;
    }
    if (!n)
        return false;
    const uint64_t limit = negative ? minMagnitude : max;
    uint64_t v = 0;
    for (uint32_t i = 0; i < n; ++i)
    {
        if (b[i] < '0' || b[i] > '9')
            return false;
        const uint64_t digit = (uint64_t)(b[i] - '0');
        if (v > (limit - digit) / 10)
            return false;
        v = v * 10 + digit;
    }
    if (unsignedValue)
        *unsignedValue = v;
    if (signedValue)
        *signedValue = negative ? (v == (uint64_t)INT64_MAX + 1 ? INT64_MIN : -(int64_t)v) : (int64_t)v;
    return true;
}

} // namespace

bool KemIntConvXml2C(void* value, const KemString* text)
{
    int64_t v = 0;
    const bool ok = ReadDecimal(text, (uint64_t)INT32_MAX + 1, INT32_MAX, &v, nullptr);
    *static_cast<int32_t*>(value) = ok ? (int32_t)v : 0;
    return ok;
}

bool KemUintConvXml2C(void* value, const KemString* text)
{
    uint64_t v = 0;
    const bool ok = ReadDecimal(text, 0, UINT32_MAX, nullptr, &v);
    *static_cast<uint32_t*>(value) = ok ? (uint32_t)v : 0;
    return ok;
}

bool KemUint16ConvXml2C(void* value, const KemString* text)
{
    uint64_t v = 0;
    const bool ok = ReadDecimal(text, 0, UINT16_MAX, nullptr, &v);
    *static_cast<uint16_t*>(value) = ok ? (uint16_t)v : 0;
    return ok;
}

bool KemInt64ConvXml2C(void* value, const KemString* text)
{
    int64_t v = 0;
    const bool ok = ReadDecimal(text, (uint64_t)INT64_MAX + 1, INT64_MAX, &v, nullptr);
    *static_cast<int64_t*>(value) = ok ? v : 0;
    return ok;
}

bool KemUint64ConvXml2C(void* value, const KemString* text)
{
    uint64_t v = 0;
    const bool ok = ReadDecimal(text, 0, UINT64_MAX, nullptr, &v);
    *static_cast<uint64_t*>(value) = ok ? v : 0;
    return ok;
}

bool KemXsdIsNumberOps(const KemXsdSimpleTypeOps* ops)
{
    return ops == &KemXsdIntOps || ops == &KemXsdUintOps || ops == &KemXsdUint16Ops || ops == &KemXsdInt64Ops ||
           ops == &KemXsdUint64Ops;
}

bool KemXsdNumberTextValid(const KemXsdSimpleTypeOps* ops, const KemString* text)
{
    if (!KemXsdIsNumberOps(ops))
        return true;
    uint64_t scratch = 0;
    return ops->convert(&scratch, text);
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
