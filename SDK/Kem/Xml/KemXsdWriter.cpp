// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "Xml/KemXsdWriter.h"

#include <cstring>

#include "Os/KemLog.h"
#include "Transport/KemBase64.h"
#include "Xml/KemXsd.h"
#include "Xml/KemXmlParser.h"

namespace
{

bool Empty(const char* text)
{
    return !text || !*text;
}

uint32_t XmlChar(const unsigned char* b, uint32_t n, uint32_t* codePoint)
{
    return KemXmlDecodeChar(b, n, codePoint);
}

bool IsXmlCodePoint(uint32_t cp)
{
    return KemXmlIsCharCodePoint(cp);
}

void RefuseText()
{
    KEM_LOG_ERROR(KemXsdGetLogCategory(), "Refused to write a text with a character XML does not allow");
}

bool Escape(const char* bytes, uint32_t length, bool attribute, KemString* output)
{
    const uint32_t mark = output->length;
    const unsigned char* b = reinterpret_cast<const unsigned char*>(bytes);
    uint32_t run = 0; // start of the bytes not yet appended
    uint32_t i = 0;
    while (i < length)
    {
        const unsigned char c = b[i];
        const char* replacement = nullptr;
        switch (c)
        {
        case '&': replacement = "&amp;"; break;
        case '<': replacement = "&lt;"; break;
        case '>': replacement = "&gt;"; break;
        case '"': replacement = "&quot;"; break;
        case '\r': replacement = "&#13;"; break;
        case '\t': replacement = attribute ? "&#9;" : nullptr; break;
        case '\n': replacement = attribute ? "&#10;" : nullptr; break;
        default: break;
        }
        if (replacement)
        {
            if ((i > run && !KemStringAppendCStrLen(output, bytes + run, i - run)) ||
                !KemStringAppendCStr(output, replacement))
            {
                KemXsdWriteUndo(output, mark);
                return false;
            }
            run = ++i;
            continue;
        }
        if (c >= 0x20 && c < 0x80)
        {
            ++i;
            continue;
        }
        uint32_t cp;
        const uint32_t n = XmlChar(b + i, length - i, &cp);
        if (!n)
        {
            KemXsdWriteUndo(output, mark);
            RefuseText();
            return false;
        }
        i += n;
    }
    if (i > run && !KemStringAppendCStrLen(output, bytes + run, i - run))
    {
        KemXsdWriteUndo(output, mark);
        return false;
    }
    return true;
}

// ---- Well-formedness checks of kept raw XML ------------------------------------------------

bool NameStart(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool NameChar(unsigned char c)
{
    return NameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':';
}

bool Space(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

struct Cursor
{
    const unsigned char* b;
    uint32_t n;
    uint32_t i;

    bool More() const { return i < n; }
    unsigned char Peek() const { return b[i]; }
    bool SkipSpace()
    {
        const uint32_t start = i;
        while (i < n && Space(b[i]))
            ++i;
        return i > start;
    }
    // A name; returns its start and length through the arguments.
    bool Name(uint32_t* start, uint32_t* length)
    {
        if (i >= n || !NameStart(b[i]))
            return false;
        *start = i++;
        while (i < n && NameChar(b[i]))
            ++i;
        *length = i - *start;
        return true;
    }
    // "&" already at i: one of the five named references or a character reference of an
    // XML character.
    bool Reference()
    {
        ++i;
        const uint32_t start = i;
        while (i < n && b[i] != ';' && i - start < 12)
            ++i;
        if (i >= n || b[i] != ';')
            return false;
        const char* ref = reinterpret_cast<const char*>(b + start);
        const uint32_t len = i - start;
        ++i;
        static const char* const kNamed[] = {"amp", "lt", "gt", "apos", "quot"};
        for (const char* name : kNamed)
            if (strlen(name) == len && memcmp(name, ref, len) == 0)
                return true;
        if (len < 2 || ref[0] != '#')
            return false;
        uint32_t cp = 0;
        uint32_t k = 1;
        const bool hex = ref[1] == 'x';
        if (hex)
            ++k;
        if (k >= len)
            return false;
        for (; k < len; ++k)
        {
            const char c = ref[k];
            uint32_t digit;
            if (c >= '0' && c <= '9')
                digit = (uint32_t)(c - '0');
            else if (hex && c >= 'a' && c <= 'f')
                digit = (uint32_t)(c - 'a' + 10);
            else if (hex && c >= 'A' && c <= 'F')
                digit = (uint32_t)(c - 'A' + 10);
            else
                return false;
            cp = cp * (hex ? 16 : 10) + digit;
            if (cp > 0x10FFFF)
                return false;
        }
        return IsXmlCodePoint(cp);
    }
    // One XML character of text at i.
    bool Char()
    {
        uint32_t cp;
        const uint32_t len = XmlChar(b + i, n - i, &cp);
        i += len;
        return len != 0;
    }
    // A quoted attribute value at i.
    bool Value()
    {
        if (i >= n || (b[i] != '"' && b[i] != '\''))
            return false;
        const unsigned char quote = b[i++];
        while (i < n && b[i] != quote)
        {
            if (b[i] == '<')
                return false;
            if (b[i] == '&' ? !Reference() : !Char())
                return false;
        }
        if (i >= n)
            return false;
        ++i;
        return true;
    }
    bool SameName(uint32_t s1, uint32_t l1, uint32_t s2, uint32_t l2) const
    {
        return l1 == l2 && memcmp(b + s1, b + s2, l1) == 0;
    }
};

const uint32_t kMaxDepth = 256;
const uint32_t kMaxAttributes = 64;

// Attributes of a start tag after its name, up to and excluding "/>" or ">"; with
// toEnd, a list that runs to the end of the bytes instead (the kept attributes).
bool Attributes(Cursor& c, bool toEnd = false)
{
    uint32_t starts[kMaxAttributes];
    uint32_t lengths[kMaxAttributes];
    uint32_t count = 0;
    for (;;)
    {
        const bool spaced = c.SkipSpace();
        if (!c.More())
            return toEnd;
        const unsigned char x = c.Peek();
        if (!toEnd && (x == '>' || x == '/'))
            return true;
        uint32_t start, length;
        if (!spaced || !c.Name(&start, &length))
            return false;
        for (uint32_t k = 0; k < count; ++k)
            if (c.SameName(starts[k], lengths[k], start, length))
                return false;
        if (count == kMaxAttributes)
            return false;
        starts[count] = start;
        lengths[count++] = length;
        c.SkipSpace();
        if (!c.More() || c.Peek() != '=')
            return false;
        ++c.i;
        c.SkipSpace();
        if (!c.Value())
            return false;
    }
}

} // namespace

void KemXsdWriteUndo(KemString* output, uint32_t mark)
{
    if (output->length > mark)
        KemStringErase(output, mark, KEM_STRING_END);
}

bool KemXsdIsXmlText(const char* bytes, uint32_t length)
{
    const unsigned char* b = reinterpret_cast<const unsigned char*>(bytes);
    uint32_t i = 0;
    while (i < length)
    {
        uint32_t cp;
        const uint32_t n = XmlChar(b + i, length - i, &cp);
        if (!n)
            return false;
        i += n;
    }
    return true;
}

bool KemXsdIsXmlContent(const char* bytes, uint32_t length)
{
    Cursor c{reinterpret_cast<const unsigned char*>(bytes), length, 0};
    uint32_t openStart[kMaxDepth];
    uint32_t openLength[kMaxDepth];
    uint32_t depth = 0;
    while (c.More())
    {
        const unsigned char x = c.Peek();
        if (x == '<')
        {
            ++c.i;
            if (c.More() && c.Peek() == '/')
            {
                ++c.i;
                uint32_t start, len;
                if (!c.Name(&start, &len) || depth == 0 ||
                    !c.SameName(openStart[depth - 1], openLength[depth - 1], start, len))
                    return false;
                c.SkipSpace();
                if (!c.More() || c.Peek() != '>')
                    return false;
                ++c.i;
                --depth;
                continue;
            }
            uint32_t start, len;
            if (!c.Name(&start, &len) || !Attributes(c))
                return false;
            if (c.Peek() == '/')
            {
                ++c.i;
                if (!c.More() || c.Peek() != '>')
                    return false;
                ++c.i;
                continue;
            }
            ++c.i; // '>'
            if (depth == kMaxDepth)
                return false;
            openStart[depth] = start;
            openLength[depth++] = len;
        }
        else if (x == '&')
        {
            if (!c.Reference())
                return false;
        }
        else if (x == '>')
        {
            if (c.i >= 2 && c.b[c.i - 1] == ']' && c.b[c.i - 2] == ']')
                return false;
            ++c.i;
        }
        else if (!c.Char())
            return false;
    }
    return depth == 0;
}

bool KemXsdWriteEscapedBytes(const char* bytes, uint32_t length, KemString* output)
{
    return Escape(bytes, length, false, output);
}

bool KemXsdWriteEscapedText(const KemString* text, KemString* output)
{
    return Escape(KemStringGetCStr(text), text->length, false, output);
}

bool KemXsdWriteEscapedAttributeValue(const char* bytes, uint32_t length, KemString* output)
{
    return Escape(bytes, length, true, output);
}

bool KemXsdWriteStartTagOpen(const char* name, const char* prefix, const char* ns, KemString* output)
{
    if (Empty(name))
        return true;
    const uint32_t mark = output->length;
    const bool qualified = !Empty(prefix) && !Empty(ns);
    bool ok = KemStringAppendChar(output, '<') != nullptr;
    if (ok && qualified)
        ok = KemStringAppendCStr(output, prefix) && KemStringAppendChar(output, ':');
    ok = ok && KemStringAppendCStr(output, name);
    if (ok && qualified)
        ok = KemStringAppendCStr(output, " xmlns:") && KemStringAppendCStr(output, prefix) &&
             KemStringAppendCStr(output, "=\"") &&
             KemXsdWriteEscapedAttributeValue(ns, (uint32_t)strlen(ns), output) && KemStringAppendChar(output, '"');
    if (!ok)
        KemXsdWriteUndo(output, mark);
    return ok;
}

bool KemXsdWriteStartTagClose(const char* name, KemString* output)
{
    if (Empty(name))
        return true;
    return KemStringAppendChar(output, '>') != nullptr;
}

bool KemXsdWriteStartTag(const char* name, const char* prefix, const char* ns, KemString* output)
{
    const uint32_t mark = output->length;
    if (!KemXsdWriteStartTagOpen(name, prefix, ns, output))
        return false;
    if (!KemXsdWriteStartTagClose(name, output))
    {
        KemXsdWriteUndo(output, mark);
        return false;
    }
    return true;
}

bool KemXsdWriteEndTag(const char* name, const char* prefix, KemString* output)
{
    if (Empty(name))
        return true;
    const uint32_t mark = output->length;
    bool ok = KemStringAppendCStr(output, "</") != nullptr;
    if (ok && !Empty(prefix))
        ok = KemStringAppendCStr(output, prefix) && KemStringAppendChar(output, ':');
    ok = ok && KemStringAppendCStr(output, name) && KemStringAppendChar(output, '>');
    if (!ok)
        KemXsdWriteUndo(output, mark);
    return ok;
}

namespace
{

// ' name="' value '"' where write appends the value.
template <class F>
bool Attribute(const char* name, KemString* output, F write)
{
    const uint32_t mark = output->length;
    const bool ok = KemStringAppendChar(output, ' ') && KemStringAppendCStr(output, name) &&
                    KemStringAppendCStr(output, "=\"") && write() && KemStringAppendChar(output, '"');
    if (!ok)
        KemXsdWriteUndo(output, mark);
    return ok;
}

// Start tag, value, end tag; nothing left behind on failure. With an empty name only
// the value is written.
template <class F>
bool Element(const char* name, const char* prefix, const char* ns, KemString* output, F write)
{
    const uint32_t mark = output->length;
    const bool qualified = !Empty(prefix) && !Empty(ns);
    const bool ok = KemXsdWriteStartTag(name, prefix, ns, output) && write() &&
                    KemXsdWriteEndTag(name, qualified ? prefix : nullptr, output);
    if (!ok)
        KemXsdWriteUndo(output, mark);
    return ok;
}

template <class V, class F>
bool VectorOf(const V* vector, KemString* output, F write)
{
    const uint32_t mark = output->length;
    for (auto* item = vector->begin; item != vector->end; ++item)
    {
        if (!write(item))
        {
            KemXsdWriteUndo(output, mark);
            return false;
        }
    }
    return true;
}

} // namespace

bool KemXsdWriteStringAttribute(const char* name, const KemString* value, KemString* output)
{
    return Attribute(name, output, [&] {
        return KemXsdWriteEscapedAttributeValue(KemStringGetCStr(value), value->length, output);
    });
}

bool KemXsdWriteIntAttribute(const char* name, int32_t value, KemString* output)
{
    return Attribute(name, output, [&] { return KemStringAppendFormatted(output, "%d", value) != nullptr; });
}

bool KemXsdWriteUintAttribute(const char* name, uint32_t value, KemString* output)
{
    return Attribute(name, output, [&] { return KemStringAppendFormatted(output, "%u", value) != nullptr; });
}

bool KemXsdWriteInt64Attribute(const char* name, int64_t value, KemString* output)
{
    return Attribute(name, output,
                     [&] { return KemStringAppendFormatted(output, "%lld", (long long)value) != nullptr; });
}

bool KemXsdWriteUint64Attribute(const char* name, uint64_t value, KemString* output)
{
    return Attribute(name, output,
                     [&] { return KemStringAppendFormatted(output, "%llu", (unsigned long long)value) != nullptr; });
}

bool KemXsdWriteBoolAttribute(const char* name, uint8_t value, KemString* output)
{
    return Attribute(name, output, [&] { return KemStringAppendCStr(output, value ? "true" : "false") != nullptr; });
}

bool KemXsdWriteEnumAttribute(const char* name, const char* literal, KemString* output)
{
    if (!literal)
    {
        KEM_LOG_ERROR(KemXsdGetLogCategory(), "Refused to write attribute %s: value outside its enumeration", name);
        return false;
    }
    return Attribute(name, output, [&] {
        return KemXsdWriteEscapedAttributeValue(literal, (uint32_t)strlen(literal), output);
    });
}

bool KemXsdWriteUnparsedAttributes(const KemString* text, const char* const* declared, KemString* output)
{
    Cursor c{reinterpret_cast<const unsigned char*>(KemStringGetCStr(text)), text->length, 0};
    bool ok = Attributes(c, true);
    if (ok && declared)
    {
        // No kept attribute may repeat a declared one: rescan the names.
        Cursor d{c.b, c.n, 0};
        while (ok && d.More())
        {
            d.SkipSpace();
            uint32_t start = 0, length = 0;
            d.Name(&start, &length);
            for (const char* const* name = declared; *name && ok; ++name)
                if (strlen(*name) == length && memcmp(*name, d.b + start, length) == 0)
                    ok = false;
            d.SkipSpace();
            ++d.i; // '='
            d.SkipSpace();
            d.Value();
        }
    }
    if (!ok)
    {
        KEM_LOG_ERROR(KemXsdGetLogCategory(), "Refused to write kept attributes that are not well-formed");
        return false;
    }
    return text->length == 0 || KemStringAppendCStrLen(output, KemStringGetCStr(text), text->length) != nullptr;
}

bool KemXsdWriteStringElement(const KemString* value, const char* name, const char* prefix, const char* ns,
                              uint8_t, KemString* output)
{
    return Element(name, prefix, ns, output, [&] { return KemXsdWriteEscapedText(value, output); });
}

bool KemXsdWriteRawElement(const KemString* value, const char* name, const char* prefix, const char* ns, uint8_t,
                           KemString* output)
{
    const char* text = KemStringGetCStr(value);
    if (!KemXsdIsXmlContent(text, value->length))
    {
        KEM_LOG_ERROR(KemXsdGetLogCategory(), "Refused to write kept XML that is not well-formed");
        return false;
    }
    return Element(name, prefix, ns, output, [&] {
        return value->length == 0 || KemStringAppendCStrLen(output, text, value->length) != nullptr;
    });
}

bool KemXsdWriteIntElement(int32_t value, const char* name, const char* prefix, const char* ns, uint8_t,
                           KemString* output)
{
    return Element(name, prefix, ns, output,
                   [&] { return KemStringAppendFormatted(output, "%d", value) != nullptr; });
}

bool KemXsdWriteUintElement(uint32_t value, const char* name, const char* prefix, const char* ns, uint8_t,
                            KemString* output)
{
    return Element(name, prefix, ns, output,
                   [&] { return KemStringAppendFormatted(output, "%u", value) != nullptr; });
}

bool KemXsdWriteInt64Element(int64_t value, const char* name, const char* prefix, const char* ns, uint8_t,
                             KemString* output)
{
    return Element(name, prefix, ns, output,
                   [&] { return KemStringAppendFormatted(output, "%lld", (long long)value) != nullptr; });
}

bool KemXsdWriteUint64Element(uint64_t value, const char* name, const char* prefix, const char* ns, uint8_t,
                              KemString* output)
{
    return Element(name, prefix, ns, output, [&] {
        return KemStringAppendFormatted(output, "%llu", (unsigned long long)value) != nullptr;
    });
}

bool KemXsdWriteBoolElement(uint8_t value, const char* name, const char* prefix, const char* ns, uint8_t,
                            KemString* output)
{
    return Element(name, prefix, ns, output,
                   [&] { return KemStringAppendCStr(output, value ? "true" : "false") != nullptr; });
}

bool KemXsdWriteEnumElement(const char* literal, const char* name, const char* prefix, const char* ns, uint8_t,
                            KemString* output)
{
    if (!literal)
    {
        KEM_LOG_ERROR(KemXsdGetLogCategory(), "Refused to write element %s: value outside its enumeration", name);
        return false;
    }
    return Element(name, prefix, ns, output,
                   [&] { return KemXsdWriteEscapedBytes(literal, (uint32_t)strlen(literal), output); });
}

bool KemXsdWriteDataBufferElement(const KemDataBuffer* value, const char* name, const char* prefix, const char* ns,
                                  uint8_t, KemString* output)
{
    return Element(name, prefix, ns, output, [&] {
        const uint64_t chars = ((uint64_t)value->length + 2) / 3 * 4;
        if (chars == 0)
            return true;
        if ((uint64_t)output->length + chars + 1 > 0xFFFFFFFFull ||
            !KemStringReserve(output, output->length + (uint32_t)chars))
            return false;
        // Encoded in place: the reserved room holds the text and the terminator.
        KemBase64Encode(value->data, value->length, output->data + output->length);
        return KemStringGrowLength(output, (uint32_t)chars);
    });
}

bool KemXsdWriteStringElementVector(const KemVector_KemString* value, const char* name, const char* prefix,
                                    const char* ns, uint8_t compact, KemString* output)
{
    return VectorOf(value, output, [&](const KemString* item) {
        return KemXsdWriteStringElement(item, name, prefix, ns, compact, output);
    });
}

bool KemXsdWriteRawElementVector(const KemVector_KemString* value, const char* name, const char* prefix,
                                 const char* ns, uint8_t compact, KemString* output)
{
    return VectorOf(value, output, [&](const KemString* item) {
        return KemXsdWriteRawElement(item, name, prefix, ns, compact, output);
    });
}

bool KemXsdWriteUintElementVector(const KemVector_KemUint* value, const char* name, const char* prefix,
                                  const char* ns, uint8_t compact, KemString* output)
{
    return VectorOf(value, output, [&](const KemUint* item) {
        return KemXsdWriteUintElement(*item, name, prefix, ns, compact, output);
    });
}

bool KemXsdWriteIntElementVector(const KemVector_KemInt* value, const char* name, const char* prefix,
                                 const char* ns, uint8_t compact, KemString* output)
{
    return VectorOf(value, output, [&](const KemInt* item) {
        return KemXsdWriteIntElement(*item, name, prefix, ns, compact, output);
    });
}
