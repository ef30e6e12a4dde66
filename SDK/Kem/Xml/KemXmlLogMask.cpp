#include "Xml/KemXmlLogMask.h"

#include <cstring>

#include "Os/KemAllocator.h"

namespace
{

enum Mode : uint8_t
{
    Outside = 0,     // text and markup that holds no secret
    TagOpen = 1,     // after "<" at depth: spaces, then a name, "/", "!" or "?"
    Name = 2,        // an element name
    StartTag = 3,    // the rest of a start tag (attributes)
    Value = 4,       // the content of a secret element: masked
    ValueMarker = 5, // after "<" in a secret value: a tag ends the value, anything else is masked
    ValueBang = 6,   // after "<!" in a secret value: "--" or "[CDATA["
    ValueComment = 7,
    ValueCdata = 8,
    ValuePi = 9
};

constexpr uint32_t kMaxDepth = KEM_XML_LOG_MASK_MAX_DEPTH;
// What the tokenizer takes for a character reference: "#", at most 31 characters, ";".
constexpr uint32_t kMaxNumericBody = 33;
constexpr int kAnyDepth = -1;

// Room PINs, moderator and webcast PINs and room keys (and the room links that carry a key)
// let anyone who reads them into a room: they are secrets like the passwords.
const char* const kSecretNames[] = {"key",          "k",          "salt",       "password",  "pw",
                                    "pwd",          "auth",       "authinfo",   "pak",       "pak2",
                                    "passphrase",   "token",      "authToken",  "SAK",       "BrowserAccessKey",
                                    "Challenge",    "ChallengeResponse", "Token", "PIN",     "pin",
                                    "roomPIN",      "moderatorPIN", "webCastPIN", "webcastPIN", "roomKey",
                                    "roomURL"};

// One unit of the text: a byte, or a chain of character references "&" B1 B2 ... where
// every body but the last decodes to "&": the chain stands for the last body's character
// at the depth that is the number of bodies (one decoding per depth).
struct Unit
{
    uint32_t length;
    int depth;       // kAnyDepth: a plain byte, the same character at every depth; 0: a plain "<"
    uint32_t ch;     // the character; '&' for a lone "&" or a chain of "&" only (never special)
};

bool IsHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Reads one reference body at b[p..n): 1 with its character and length, 0 when it is not
// one, -1 when the text ends before that can be told (never when final).
int ReadBody(const char* b, uint32_t p, uint32_t n, bool final, uint32_t* ch, uint32_t* length)
{
    static const struct
    {
        const char* text;
        uint32_t length;
        char ch;
    } kNamed[] = {{"amp;", 4, '&'}, {"lt;", 3, '<'}, {"gt;", 3, '>'}, {"quot;", 5, '"'}, {"apos;", 5, '\''}};
    const uint32_t left = n - p;
    if (left == 0)
        return final ? 0 : -1;
    if (b[p] != '#')
    {
        bool partial = false;
        for (const auto& named : kNamed)
        {
            if (left >= named.length)
            {
                if (memcmp(b + p, named.text, named.length) == 0)
                {
                    *ch = (uint8_t)named.ch;
                    *length = named.length;
                    return 1;
                }
            }
            else if (memcmp(b + p, named.text, left) == 0)
                partial = true;
        }
        return partial && !final ? -1 : 0;
    }
    uint32_t q = p + 1;
    if (q == n)
        return final ? 0 : -1;
    // The reader takes a lower-case "x" only; an upper-case one is taken here as well, so a
    // document the reader refuses is not shown more than one it reads.
    const bool hex = b[q] == 'x' || b[q] == 'X';
    if (hex)
        ++q;
    uint32_t value = 0;
    uint32_t digits = 0;
    for (;; ++q)
    {
        if (q - p > kMaxNumericBody - 1)
            return 0;
        if (q == n)
            return final ? 0 : -1;
        const char c = b[q];
        if (c == ';')
            break;
        if (!(hex ? IsHex(c) : (c >= '0' && c <= '9')))
            return 0;
        const uint32_t digit = c <= '9' ? (uint32_t)(c - '0') : (uint32_t)((c | 0x20) - 'a' + 10);
        if (value <= 0x10FFFF)
            value = value * (hex ? 16 : 10) + digit;
        ++digits;
    }
    if (!digits)
        return 0;
    // Characters XML does not hold are refused by the reader; keep them plain here.
    *ch = value <= 0x10FFFF ? value : 0x110000;
    *length = q + 1 - p;
    return 1;
}

// Reads the unit at b[i..n): true with the unit, false when the text ends inside it
// (never when final).
bool ReadUnit(const char* b, uint32_t i, uint32_t n, bool final, Unit* u)
{
    if (b[i] != '&')
    {
        u->length = 1;
        u->ch = (uint8_t)b[i];
        u->depth = b[i] == '<' ? 0 : kAnyDepth;
        return true;
    }
    uint32_t p = i + 1;
    uint32_t bodies = 0;
    uint32_t ch = '&';
    while (bodies < kMaxDepth)
    {
        uint32_t bodyCh = 0;
        uint32_t bodyLength = 0;
        const int r = ReadBody(b, p, n, final, &bodyCh, &bodyLength);
        if (r < 0)
            return false;
        if (r == 0)
            break;
        ++bodies;
        p += bodyLength;
        ch = bodyCh;
        if (ch != '&')
            break;
    }
    u->length = p - i;
    u->ch = ch;
    u->depth = bodies ? (int)bodies : kAnyDepth;
    return true;
}

enum Relation
{
    Char,   // a character at the depth asked for
    Break,  // a "<" of a shallower depth: the text at the depth asked for has ended
    Opaque  // text of a deeper depth, or a lone "&": nothing the mask looks at
};

Relation Relate(const Unit& u, int depth, uint32_t* ch)
{
    *ch = u.ch;
    if (u.ch == '&')
        return Opaque;
    if (u.depth == kAnyDepth)
        return Char;
    if (u.ch == '<')
        return u.depth < depth ? Break : (u.depth == depth ? Char : Opaque);
    // Any other character decoded above the depth asked for stands for itself there.
    return u.depth <= depth ? Char : Opaque;
}

bool IsSpace(uint32_t c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool IsNameStart(uint32_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool IsNameChar(uint32_t c)
{
    return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':';
}

bool IsSecretLocal(const char* local, uint32_t length)
{
    for (const char* s : kSecretNames)
        if (strlen(s) == length && memcmp(s, local, length) == 0)
            return true;
    return false;
}

struct Masker
{
    KemXmlLogMaskStream* s;
    KemString* out;
    bool ok;

    void Clear(const char* bytes, uint32_t length)
    {
        s->dropping = 0;
        if (length && ok)
            ok = KemStringAppendCStrLen(out, bytes, length);
    }
    void Drop()
    {
        if (!s->dropping && ok)
            ok = KemStringAppendCStr(out, KEM_XML_LOG_MASK);
        s->dropping = 1;
    }
    // The kept "<" of a secret value turned out to open a tag: it goes out as it was.
    void ReleaseMarker()
    {
        Clear(s->marker, s->markerLength);
        s->markerLength = 0;
    }
    void DiscardMarker()
    {
        if (s->markerLength)
            Drop();
        s->markerLength = 0;
    }
    void KeepMarker(const char* bytes, uint32_t length)
    {
        if (s->markerLength + length > sizeof(s->marker))
        {
            // Too long to be worth keeping: masked (only spaces can make it so long).
            DiscardMarker();
            Drop();
            return;
        }
        memcpy(s->marker + s->markerLength, bytes, length);
        s->markerLength += length;
    }

    // The part of an element's or attribute's name after its last ":".
    void AddToName(uint32_t c)
    {
        if (c == ':')
            s->localLength = 0;
        else if (s->localLength < sizeof(s->local))
            s->local[s->localLength++] = (char)c;
        else
            s->localLength = sizeof(s->local) + 1;
    }

    void Enter(Mode mode, int depth)
    {
        s->mode = mode;
        s->depth = (uint8_t)depth;
        s->run = 0;
    }

    // Takes one unit; every unit is either written as it is or masked.
    void Take(const char* bytes, const Unit& u)
    {
        for (;;)
        {
            uint32_t c = 0;
            const int d = s->depth;
            switch (s->mode)
            {
            case Outside:
                if (u.ch == '<' && u.depth >= 0)
                    Enter(TagOpen, u.depth);
                Clear(bytes, u.length);
                return;
            case TagOpen:
            {
                const Relation r = Relate(u, d, &c);
                if (r == Char && IsSpace(c))
                {
                    Clear(bytes, u.length);
                    return;
                }
                if (r == Char && IsNameStart(c))
                {
                    Enter(Name, d);
                    s->local[0] = (char)c;
                    s->localLength = 1;
                    Clear(bytes, u.length);
                    return;
                }
                s->mode = Outside;
                if (r == Char && (c == '/' || c == '!' || c == '?'))
                {
                    Clear(bytes, u.length);
                    return;
                }
                continue; // read the unit again outside
            }
            case Name:
            {
                const Relation r = Relate(u, d, &c);
                if (r == Char && IsNameChar(c))
                {
                    AddToName(c);
                    Clear(bytes, u.length);
                    return;
                }
                s->secret = s->localLength <= sizeof(s->local) && IsSecretLocal(s->local, s->localLength);
                s->quote = 0;
                s->lastSlash = 0;
                s->attr = 0;
                s->attrSecret = 0;
                s->mode = StartTag;
                continue;
            }
            case StartTag:
            {
                const Relation r = Relate(u, d, &c);
                if (r == Break)
                {
                    s->mode = Outside;
                    continue;
                }
                if (s->quote)
                {
                    // A quoted value: a secret attribute's is masked up to its closing quote.
                    if (r == Char && c == s->quote)
                    {
                        s->quote = 0;
                        s->attr = 0;
                        s->attrSecret = 0;
                    }
                    else if (s->attrSecret)
                    {
                        Drop();
                        return;
                    }
                    Clear(bytes, u.length);
                    return;
                }
                if (s->attr == 1)
                {
                    if (r == Char && IsNameChar(c))
                    {
                        AddToName(c);
                        Clear(bytes, u.length);
                        return;
                    }
                    s->attrSecret = s->localLength <= sizeof(s->local) && IsSecretLocal(s->local, s->localLength);
                    s->attr = 2;
                }
                if (r == Char && (c == '"' || c == '\''))
                {
                    s->quote = (uint8_t)c;
                    s->lastSlash = 0;
                    if (s->attr != 2)
                        s->attrSecret = 0;
                    s->attr = 0;
                }
                else if (r == Char && c == '>')
                {
                    Clear(bytes, u.length);
                    if (s->secret && !s->lastSlash)
                        Enter(Value, d);
                    else
                        s->mode = Outside;
                    return;
                }
                else if (r == Char && c == '/')
                {
                    s->lastSlash = 1;
                    s->attr = 0;
                }
                else if (r == Char && c == '<')
                {
                    s->mode = Outside;
                    continue;
                }
                else if (r == Char && IsNameStart(c))
                {
                    s->attr = 1;
                    s->local[0] = (char)c;
                    s->localLength = 1;
                    s->lastSlash = 0;
                }
                else if (r == Char && c == '=')
                    s->lastSlash = 0; // a name's "=" keeps what the name decided
                else if (!(r == Char && IsSpace(c)))
                {
                    s->lastSlash = 0;
                    s->attr = 0;
                }
                Clear(bytes, u.length);
                return;
            }
            case Value:
            {
                const Relation r = Relate(u, d, &c);
                if (r == Break)
                {
                    s->mode = Outside;
                    continue;
                }
                if (r == Char && c == '<')
                {
                    Enter(ValueMarker, d);
                    KeepMarker(bytes, u.length);
                    return;
                }
                Drop();
                return;
            }
            case ValueMarker:
            {
                const Relation r = Relate(u, d, &c);
                if (r == Break)
                {
                    DiscardMarker();
                    s->mode = Outside;
                    continue;
                }
                if (r == Char && IsSpace(c))
                {
                    KeepMarker(bytes, u.length);
                    return;
                }
                if (r == Char && (IsNameStart(c) || c == '/'))
                {
                    // A tag: the value ends, the tag is read as any other.
                    ReleaseMarker();
                    s->mode = TagOpen;
                    continue;
                }
                DiscardMarker();
                Drop();
                if (r == Char && c == '!')
                    Enter(ValueBang, d);
                else if (r == Char && c == '?')
                    Enter(ValuePi, d);
                else
                    Enter(Value, d);
                return;
            }
            case ValueBang:
            {
                const Relation r = Relate(u, d, &c);
                if (r == Break)
                {
                    s->mode = Outside;
                    continue;
                }
                Drop();
                static const char kCdata[] = "[CDATA[";
                if (r == Char && c == '-' && (s->run == 0 || s->run == 100))
                {
                    if (s->run == 100)
                        Enter(ValueComment, d);
                    else
                        s->run = 100;
                }
                else if (r == Char && s->run < 7 && s->run != 100 && c == (uint8_t)kCdata[s->run])
                {
                    if (++s->run == 7)
                        Enter(ValueCdata, d);
                }
                else if (!(r == Char && IsSpace(c) && s->run == 0))
                    Enter(Value, d); // not a section the reader takes; it refuses the document
                return;
            }
            case ValueComment:
            case ValueCdata:
            case ValuePi:
            {
                const Relation r = Relate(u, d, &c);
                if (r == Break)
                {
                    s->mode = Outside;
                    continue;
                }
                Drop();
                const uint32_t closing = s->mode == ValueComment ? '-' : (s->mode == ValueCdata ? ']' : '?');
                const uint8_t needed = s->mode == ValuePi ? 1 : 2;
                if (r == Char && c == '>' && s->run >= needed)
                    Enter(Value, d);
                else if (r == Char && c == closing)
                    s->run = s->run < needed ? (uint8_t)(s->run + 1) : needed;
                else
                    s->run = 0;
                return;
            }
            default:
                s->mode = Outside;
                continue;
            }
        }
    }

    // Runs of bytes that cannot start or end anything in the current mode go in one step.
    uint32_t Plain(const char* b, uint32_t i, uint32_t n)
    {
        if (s->mode != Outside && s->mode != Value)
            return 0;
        uint32_t j = i;
        while (j < n && b[j] != '<' && b[j] != '&')
            ++j;
        if (j > i)
        {
            if (s->mode == Outside)
                Clear(b + i, j - i);
            else
                Drop();
        }
        return j - i;
    }
};

} // namespace

bool KemXmlLogMaskIsSecretName(const char* name, uint32_t length)
{
    const char* colon = name ? static_cast<const char*>(memchr(name, ':', length)) : nullptr;
    while (colon)
    {
        length -= (uint32_t)(colon + 1 - name);
        name = colon + 1;
        colon = static_cast<const char*>(memchr(name, ':', length));
    }
    return name && IsSecretLocal(name, length);
}

void KemXmlLogMaskStreamReset(KemXmlLogMaskStream* stream)
{
    memset(stream, 0, sizeof(*stream));
}

bool KemXmlLogMaskStreamIsEmpty(const KemXmlLogMaskStream* stream)
{
    return stream->carryLength == 0 && stream->markerLength == 0;
}

bool KemXmlLogMaskStreamAppend(KemXmlLogMaskStream* stream, const char* text, uint32_t length, bool final,
                               KemString* output)
{
    Masker m{stream, output, true};
    // A unit cut at the end of the previous piece is completed from the start of this one
    // (it may also turn out shorter than what was held: the rest is read as further units).
    uint32_t i = 0;
    if (stream->carryLength)
    {
        char joined[KEM_XML_LOG_MASK_CARRY * 2];
        const uint32_t have = stream->carryLength;
        const uint32_t add = length < KEM_XML_LOG_MASK_CARRY ? length : KEM_XML_LOG_MASK_CARRY;
        memcpy(joined, stream->carry, have);
        if (add)
            memcpy(joined + have, text, add);
        const uint32_t n = have + add;
        // Room for a whole unit follows every held byte unless the piece ended first.
        const bool last = final && add == length;
        stream->carryLength = 0;
        uint32_t j = 0;
        while (j < have)
        {
            Unit u;
            if (!ReadUnit(joined, j, n, last, &u))
            {
                memcpy(stream->carry, joined + j, n - j);
                stream->carryLength = n - j;
                return m.ok;
            }
            m.Take(joined + j, u);
            j += u.length;
        }
        i = j - have;
    }
    while (i < length)
    {
        const uint32_t plain = m.Plain(text, i, length);
        if (plain)
        {
            i += plain;
            continue;
        }
        Unit u;
        if (!ReadUnit(text, i, length, final, &u))
        {
            stream->carryLength = length - i;
            memcpy(stream->carry, text + i, stream->carryLength);
            break;
        }
        m.Take(text + i, u);
        i += u.length;
    }
    if (final)
    {
        // A "<" kept in a secret value that nothing followed stays masked.
        m.DiscardMarker();
        KemXmlLogMaskStreamReset(stream);
    }
    return m.ok;
}

bool KemXmlLogMaskText(const char* text, uint32_t length, KemString* output)
{
    KemXmlLogMaskStream stream;
    KemXmlLogMaskStreamReset(&stream);
    return KemXmlLogMaskStreamAppend(&stream, text, length, true, output);
}
