/*
 * Parses XML that is pushed or pulled in pieces and reports it to handlers as it goes, without
 * building a tree. Each byte moves one state machine, Step, by its character class; runs of plain
 * content take a faster path that has to leave the same text, line and column behind. The name,
 * text and reference buffers are shared by the states and emptied once used, so a new token finds
 * them empty. A stack of open element names pairs the tags. Failure and the end of the document
 * both lead to the done state, from which the next parse call starts a new document.
 */
#include "Xml/KemXmlParser.h"

#include <cstdlib>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "Os/KemLog.h"

namespace
{

// Step decides on these classes instead of raw bytes, so one comparison covers a whole set of
// characters. Bytes from 0x80 up fall in kOther, which is data in texts and values but a syntax
// error in a name.
enum CharClass : uint8_t
{
    kAmp,
    kSlash,
    kSemicolon,
    kBang,
    kDash,
    kEquals,
    kQuestion,
    kHash,
    kColon,
    kDot,
    kApos,
    kQuot,
    kLt,
    kGt,
    kOpenBracket,
    kCloseBracket,
    kSpace,
    kDigit,
    kLetter,
    kOther
};

// Filled at compile time with one entry for each of the 256 byte values, so a lookup by an
// unsigned byte needs no range check.
struct ClassTable
{
    uint8_t c[256];
    constexpr ClassTable() : c()
    {
        // The default goes in first; the lines below overwrite the entries that have a class of
        // their own.
        for (int i = 0; i < 256; ++i)
            c[i] = kOther;
        c[(unsigned char)'&'] = kAmp;
        c[(unsigned char)'/'] = kSlash;
        c[(unsigned char)';'] = kSemicolon;
        c[(unsigned char)'!'] = kBang;
        c[(unsigned char)'-'] = kDash;
        c[(unsigned char)'='] = kEquals;
        c[(unsigned char)'?'] = kQuestion;
        c[(unsigned char)'#'] = kHash;
        c[(unsigned char)':'] = kColon;
        c[(unsigned char)'.'] = kDot;
        c[(unsigned char)'\''] = kApos;
        c[(unsigned char)'"'] = kQuot;
        c[(unsigned char)'<'] = kLt;
        c[(unsigned char)'>'] = kGt;
        c[(unsigned char)'['] = kOpenBracket;
        c[(unsigned char)']'] = kCloseBracket;
        c[9] = c[10] = c[13] = c[32] = kSpace;
        for (int i = '0'; i <= '9'; ++i)
            c[i] = kDigit;
        for (int i = 'A'; i <= 'Z'; ++i)
            c[i] = kLetter;
        for (int i = 'a'; i <= 'z'; ++i)
            c[i] = kLetter;
        // An underscore may start a name like a letter does. It also gets into references this
        // way, where ResolveNamed and ResolveCharacter refuse it.
        c[(unsigned char)'_'] = kLetter;
    }
};
constexpr ClassTable kClasses;

// For the characters after the first; the states that begin a name take only kLetter, so "1a" is
// refused. A colon passes wherever it stands, and IsQualifiedName checks its place once the name
// is complete.
inline bool IsNameChar(uint8_t cls)
{
    return cls == kLetter || cls == kDigit || cls == kDash || cls == kColon || cls == kDot;
}

// Messages after the "XML: " prefix.
const char kSyntaxError[] = "Syntax error";
const char kKeywordError[] = "Syntax Error";
const char kContentLength[] = "Maximum content length exceeded";
const char kCommentLength[] = "Maximum comment length exceeded";
const char kPiLength[] = "Maximum processing instruction length exceeded";
const char kValueLength[] = "Maximum attribute value length exceeded";
const char kAttributeLength[] = "Maximum attribute length exceeded";
const char kReferenceLength[] = "Maximum reference name length exceeded";
const char kNameLength[] = "Maximum name length exceeded";
const char kStackDepth[] = "Maximum stack depth exceeded";
const char kBadCharRef[] = "Invalid Character Reference";
const char kBadPi[] = "Invalid Processing Instruction";
const char kUnknownEntity[] = "Unknown entity reference ";
const char kNoEndTagExpected[] = "No End-Tag expected, but found End-Tag ";
const char kExpectingEndTag[] = "Expecting End-Tag ";
const char kButFound[] = ", but found End-Tag ";
const char kMissingEndTags[] = "Missing end-tag(s)";
const char kSemanticError[] = "Semantic error";
// A name that is not a qualified name (at most one ":", with a letter after it): written
// back, no namespace-aware reader would take it.
const char kBadName[] = "Invalid name ";
// A delivered text with bytes that are not well-formed UTF-8 of XML characters.
const char kBadCharacter[] = "Invalid character";
// A buffer that cannot grow would silently drop bytes of the message.
const char kOutOfMemory[] = "Out of memory";

// Where the machine stands between two bytes. Together with the buffers this carries a half-read
// token over to the next piece of input. The sValue states are the twins of the content reference
// states for attribute values and share their code in Step. sDone stands for a finished document
// and for a failed one.
enum State : uint8_t
{
    sText = 0,
    sReference = 1,
    sEntityName = 2,
    sCharReference = 3,
    sMarkup = 4,
    sPi = 5,
    sPiQuestion = 6,
    sBang = 7,
    sKeyword = 8,
    sCdata = 9,
    sCdataBracket = 10,
    sCdataBrackets = 11,
    sCommentOpen = 12,
    sComment = 13,
    sCommentDash = 14,
    sCommentDashes = 15,
    sEndTagOpen = 16,
    sEndTagName = 17,
    sEndTagSpace = 18,
    sStartTagName = 19,
    sEmptyTagSlash = 20,
    sInTag = 21,
    sAttrName = 22,
    sAttrNameSpace = 23,
    sAttrEquals = 24,
    sAttrValue = 25,
    sValueReference = 26,
    sValueEntityName = 27,
    sValueCharReference = 28,
    sDone = KEM_XML_STATE_DONE
};

// Returns false so that callers can end with "return Fail(...)". The arguments are often the
// parser's own buffers, such as the name, so those must be emptied after this call, not before it.
bool Fail(KemXmlParser* p, const char* message, const KemString* arg1 = nullptr, const char* middle = nullptr,
          const KemString* arg2 = nullptr)
{
    p->state = sDone;
    KemStringAssignCStr(&p->errorText, "XML: ");
    KemStringAppendCStr(&p->errorText, message);
    if (arg1)
        KemStringAppend(&p->errorText, arg1);
    if (middle)
        KemStringAppendCStr(&p->errorText, middle);
    if (arg2)
        KemStringAppend(&p->errorText, arg2);
    return false;
}

// For a handler that returned false. A reason it left through KemXmlParserSetError is kept; only
// an empty error text gets the general message.
bool HandlerFailed(KemXmlParser* p)
{
    p->state = sDone;
    if (p->errorText.length == 0)
    {
        KemStringAssignCStr(&p->errorText, "XML: ");
        KemStringAppendCStr(&p->errorText, kSemanticError);
    }
    return false;
}

inline void Empty(KemString* s)
{
    KemStringClear(s);
}

// Appends c under the buffer's limit; the check comes before the byte.
inline bool Put(KemXmlParser* p, KemString* s, uint32_t limit, const char* message, char c)
{
    if (s->length >= limit)
        return Fail(p, message);
    // With room left the byte is written in place, which saves a call per byte. The terminator
    // lands at data[length] after the count has grown, so this relies on capacity not counting the
    // terminator's byte.
    if (s->length < s->capacity)
    {
        s->data[s->length++] = c;
        s->data[s->length] = 0;
        return true;
    }
    if (!KemStringAppendChar(s, c))
        return Fail(p, kOutOfMemory);
    return true;
}

// Content, attribute values, comments and processing instructions share this buffer and its limit;
// the message tells which of them ran over.
inline bool PutText(KemXmlParser* p, const char* message, char c)
{
    return Put(p, &p->text, KEM_XML_MAX_TEXT_LENGTH, message, c);
}

inline bool PutName(KemXmlParser* p, char c)
{
    return Put(p, &p->name, KEM_XML_MAX_NAME_LENGTH, kNameLength, c);
}

inline bool PutReference(KemXmlParser* p, char c)
{
    return Put(p, &p->referenceName, KEM_XML_MAX_REFERENCE_LENGTH, kReferenceLength, c);
}

inline bool StartName(KemXmlParser* p, char c)
{
    Empty(&p->name);
    return PutName(p, c);
}

// Hands over what has gathered since the last delivery. This runs at each "<" and "&" in content
// and at the end of a CDATA section, so a handler gets one text in several pieces, empty ones
// included: "a&amp;b" before a tag arrives as "a" and then "&b". The length limit therefore holds
// for a piece, not for the whole content of an element.
bool DeliverText(KemXmlParser* p)
{
    // The check waits until the piece is complete, because a multi-byte character may be split
    // between two pieces of input.
    if (!KemXmlIsValidText(p->text.data, p->text.length))
        return Fail(p, kBadCharacter);
    bool ok = !p->characterDataHandler || p->characterDataHandler(p, &p->text);
    Empty(&p->text);
    return ok ? true : HandlerFailed(p);
}

// At most one ":", neither first nor last, and the part after it starts like a name.
bool IsQualifiedName(const KemString* name)
{
    const char* b = KemStringGetCStr(name);
    const char* colon = static_cast<const char*>(memchr(b, ':', name->length));
    if (!colon)
        return true;
    // "a:b" passes with at = 1. "a:" fails because at + 1 equals the length, "a:1" fails on the
    // digit, and "a:b:c" fails because the three bytes after the first colon hold another one.
    const uint32_t at = (uint32_t)(colon - b);
    return at > 0 && at + 1 < name->length && kClasses.c[(unsigned char)b[at + 1]] == kLetter &&
           !memchr(colon + 1, ':', name->length - at - 1);
}

// Runs when the name of a start tag is complete, before its attributes are read. The name goes on
// the stack for the closing tag to be matched with, and the buffer is emptied because attribute
// names use it next.
bool OpenElement(KemXmlParser* p)
{
    if (!IsQualifiedName(&p->name))
        return Fail(p, kBadName, &p->name);
    // Checked before the push, so the stack does not grow past the limit however deep the input
    // nests.
    if (KemVector_KemStringSize(&p->openElements) >= KEM_XML_MAX_DEPTH)
        return Fail(p, kStackDepth);
    if (!KemVector_KemStringPushBack(&p->openElements, &p->name))
        return Fail(p, kOutOfMemory);
    bool ok = !p->startElementHandler || p->startElementHandler(p, &p->name);
    Empty(&p->name);
    return ok ? true : HandlerFailed(p);
}

// Runs after the last attribute. The element's name comes from the stack, since attribute names
// have been through the name buffer by then.
bool EndOfStartTag(KemXmlParser* p)
{
    if (p->endOfStartElementHandler && !p->endOfStartElementHandler(p, KemVector_KemStringBack(&p->openElements)))
        return HandlerFailed(p);
    return true;
}

// Closes an element written as "<a/>", where no end tag brings a name. The handler is given the
// top of the stack, so the pop has to come after the call. The stack must not be empty, which a
// preceding OpenElement ensures.
bool CloseElement(KemXmlParser* p)
{
    bool ok = !p->endElementHandler || p->endElementHandler(p, KemVector_KemStringBack(&p->openElements));
    KemVector_KemStringPopBack(&p->openElements);
    return ok ? true : HandlerFailed(p);
}

// The end tag must equal the innermost open element: "<a><b></a>" fails with "Expecting End-Tag b,
// but found End-Tag a". The name is emptied last because the messages and the handler still use
// it.
bool EndTag(KemXmlParser* p)
{
    bool ok;
    if (KemVector_KemStringEmpty(&p->openElements))
        ok = Fail(p, kNoEndTagExpected, &p->name);
    else
    {
        const KemString* open = KemVector_KemStringBack(&p->openElements);
        if (!KemStringEqual(open, &p->name))
            ok = Fail(p, kExpectingEndTag, open, kButFound, &p->name);
        else
        {
            ok = !p->endElementHandler || p->endElementHandler(p, &p->name);
            KemVector_KemStringPopBack(&p->openElements);
            if (!ok)
                HandlerFailed(p);
        }
    }
    Empty(&p->name);
    return ok;
}

// The names are the five that XML predefines; no others can be declared, as Step takes no document
// type declaration. The character goes into the text as data, so "&lt;" does not open a tag.
bool ResolveNamed(KemXmlParser* p, const char* message)
{
    const KemString* r = &p->referenceName;
    char c;
    if (KemStringEqualCStr(r, "amp"))
        c = '&';
    else if (KemStringEqualCStr(r, "lt"))
        c = '<';
    else if (KemStringEqualCStr(r, "gt"))
        c = '>';
    else if (KemStringEqualCStr(r, "apos"))
        c = '\'';
    else if (KemStringEqualCStr(r, "quot"))
        c = '"';
    else
        return Fail(p, kUnknownEntity, r);
    Empty(&p->referenceName);
    return PutText(p, message, c);
}

// Turns the digits of "&#233;" or "&#xE9;" into UTF-8. The ";" is appended as an end mark, so the
// loop over the digits stops without a length test; it counts against the reference length limit
// too.
bool ResolveCharacter(KemXmlParser* p, const char* message)
{
    if (!PutReference(p, ';'))
        return false;
    const char* s = KemStringGetCStr(&p->referenceName);
    // Only a small "x" marks a hexadecimal number. In "&#X41;" the "X" is read as a decimal digit
    // and refused.
    bool hex = s[0] == 'x';
    const char* d = hex ? s + 1 : s;
    // Digits only, read by hand: no sign, space or "0x" of a library reader gets in. Past
    // 0x10FFFF the value is refused, so it stops growing there.
    uint32_t v = 0;
    bool any = false;
    for (; *d != ';'; ++d)
    {
        uint32_t digit;
        if (*d >= '0' && *d <= '9')
            digit = (uint32_t)(*d - '0');
        else if (hex && *d >= 'a' && *d <= 'f')
            digit = (uint32_t)(*d - 'a' + 10);
        else if (hex && *d >= 'A' && *d <= 'F')
            digit = (uint32_t)(*d - 'A' + 10);
        else
            return Fail(p, kBadCharRef);
        any = true;
        // The value is at most 0x10FFFF before this step, so it cannot overflow 32 bits before the
        // test below stops it.
        v = v * (hex ? 16u : 10u) + digit;
        if (v > 0x10FFFF)
            return Fail(p, kBadCharRef);
    }
    // No digits at all (an empty reference) and a character that could not be written
    // back (0, a surrogate, a control character ...) are refused like a malformed one.
    if (!any || d[1] != '\0' || !KemXmlIsCharCodePoint(v))
        return Fail(p, kBadCharRef);
    Empty(&p->referenceName);
    unsigned long u = (unsigned long)v;
    char b[4];
    int n;
    // The size of the value decides the number of bytes. 0xE9 takes two: 0xC0 | 3 is 0xC3, and
    // 0x80 | 0x29 is 0xA9. 0x20AC takes three: 0xE2, 0x82, 0xAC.
    if (u < 0x80)
    {
        b[0] = (char)u;
        n = 1;
    }
    else if (u < 0x800)
    {
        b[0] = (char)(0xC0 | (u >> 6));
        b[1] = (char)(0x80 | (u & 0x3F));
        n = 2;
    }
    else if (u < 0x10000)
    {
        b[0] = (char)(0xE0 | (u >> 12));
        b[1] = (char)(0x80 | ((u >> 6) & 0x3F));
        b[2] = (char)(0x80 | (u & 0x3F));
        n = 3;
    }
    else
    {
        b[0] = (char)(0xF0 | (u >> 18));
        b[1] = (char)(0x80 | ((u >> 12) & 0x3F));
        b[2] = (char)(0x80 | ((u >> 6) & 0x3F));
        b[3] = (char)(0x80 | (u & 0x3F));
        n = 4;
    }
    // Each byte is put under the length limit by itself. If one fails the parse is over, so a
    // half-written character is not delivered.
    for (int i = 0; i < n; ++i)
        if (!PutText(p, message, b[i]))
            return false;
    return true;
}

// The text holds everything between "<?" and "?>". A target with no space, tab or new line after
// it is refused, as in "<?a?>".
bool EndProcessingInstruction(KemXmlParser* p)
{
    // Target and data are split at the first separator; neither is reported.
    const char* t = KemStringGetCStr(&p->text);
    uint32_t n = p->text.length;
    bool separated = false;
    for (uint32_t i = 0; i < n && !separated; ++i)
        separated = t[i] == ' ' || t[i] == '\t' || t[i] == '\n';
    if (!separated)
        return Fail(p, kBadPi);
    if (!KemXmlIsValidText(t, n))
        return Fail(p, kBadCharacter);
    Empty(&p->text);
    return true;
}

// Runs before Step sees the byte, so after an error the position is just behind the offending
// byte. Columns count bytes, not characters, and a tab adds the full tabWidth wherever it stands.
inline void Advance(KemXmlParser* p, unsigned char b)
{
    if (b == '\n')
    {
        ++p->line;
        p->column = 1;
    }
    else if (b == '\t')
        p->column += (uint32_t)p->tabWidth;
    else
        ++p->column;
}

// One byte through the state machine; false (state 255, error text set) on failure.
bool Step(KemXmlParser* p, unsigned char b)
{
    const uint8_t cls = kClasses.c[b];
    const char c = (char)b;
    // A helper that fails sets the state to sDone. The next state therefore has to be set before
    // the helper is called or after it has succeeded; set after a failure, it would bring a dead
    // parse back to life. A case left by break means that the byte is not allowed in that state.
    switch (p->state)
    {
    case sText:
        if (cls == kAmp || cls == kLt)
        {
            if (!DeliverText(p))
                return false;
            p->state = cls == kAmp ? sReference : sMarkup;
            return true;
        }
        return PutText(p, kContentLength, c);

    // The byte after "&" must be "#" or a letter. The reference name is empty at this point,
    // because both resolving functions empty it when they succeed.
    case sReference:
    case sValueReference:
    {
        bool value = p->state == sValueReference;
        if (cls == kHash)
        {
            p->state = value ? sValueCharReference : sCharReference;
            return true;
        }
        if (cls == kLetter)
        {
            p->state = value ? sValueEntityName : sEntityName;
            return PutReference(p, c);
        }
        break;
    }

    case sEntityName:
    case sValueEntityName:
    {
        bool value = p->state == sValueEntityName;
        if (cls == kLetter || cls == kDigit)
            return PutReference(p, c);
        if (cls == kSemicolon)
        {
            p->state = value ? sAttrValue : sText;
            return ResolveNamed(p, value ? kAttributeLength : kContentLength);
        }
        break;
    }

    case sCharReference:
    case sValueCharReference:
    {
        bool value = p->state == sValueCharReference;
        if (cls == kLetter || cls == kDigit)
            return PutReference(p, c);
        if (cls == kSemicolon)
        {
            p->state = value ? sAttrValue : sText;
            return ResolveCharacter(p, value ? kValueLength : kContentLength);
        }
        break;
    }

    case sMarkup:
        switch (cls)
        {
        case kSpace:
            return true;
        case kSlash:
            p->state = sEndTagOpen;
            return true;
        case kBang:
            p->state = sBang;
            return true;
        case kQuestion:
            p->state = sPi;
            return true;
        case kLetter:
            p->state = sStartTagName;
            return StartName(p, c);
        default:
            break;
        }
        break;

    case sPi:
        if (cls == kQuestion)
        {
            p->state = sPiQuestion;
            return true;
        }
        return PutText(p, kPiLength, c);

    case sPiQuestion:
        if (cls == kGt)
        {
            p->state = sText;
            return EndProcessingInstruction(p);
        }
        if (cls == kQuestion)
            return PutText(p, kPiLength, '?');
        p->state = sPi;
        return PutText(p, kPiLength, '?') && PutText(p, kPiLength, c);

    // Only a comment or a CDATA section can follow. "<!DOCTYPE" stops at its "D" with a syntax
    // error.
    case sBang:
        if (cls == kSpace)
            return true;
        if (cls == kDash)
        {
            p->state = sCommentOpen;
            return true;
        }
        if (cls == kOpenBracket)
        {
            p->state = sKeyword;
            return true;
        }
        break;

    case sKeyword:
        if (cls == kLetter)
            return PutName(p, c);
        if (cls == kOpenBracket)
        {
            if (!KemStringEqualCStr(&p->name, "CDATA"))
                return Fail(p, kKeywordError);
            // The keyword was gathered in the name buffer. Left there, it would become the front
            // part of the next end tag's name, which is appended without clearing.
            Empty(&p->name);
            p->state = sCdata;
            return true;
        }
        break;

    case sCdata:
        if (cls == kCloseBracket)
        {
            p->state = sCdataBracket;
            return true;
        }
        return PutText(p, kContentLength, c);

    case sCdataBracket:
        if (cls == kCloseBracket)
        {
            p->state = sCdataBrackets;
            return true;
        }
        p->state = sCdata;
        return PutText(p, kContentLength, ']') && PutText(p, kContentLength, c);

    // Two brackets are held back here. In "a]]]>" the third one writes out one bracket and two
    // stay held, so the section ends as "a]". A byte other than "]" or ">" writes both back before
    // itself.
    case sCdataBrackets:
        if (cls == kGt)
        {
            p->state = sText;
            // The section goes out as a piece of its own, apart from the text before and after it.
            // Its "<" and "&" have come through as plain data, since the CDATA states look only
            // for the end mark.
            return DeliverText(p);
        }
        if (cls == kCloseBracket)
            return PutText(p, kContentLength, ']');
        p->state = sCdata;
        return PutText(p, kContentLength, ']') && PutText(p, kContentLength, ']') && PutText(p, kContentLength, c);

    case sCommentOpen:
        if (cls == kDash)
        {
            p->state = sComment;
            return true;
        }
        break;

    // The content is gathered although no handler gets it, so that its length can be limited and
    // its characters checked at the end.
    case sComment:
        if (cls == kDash)
        {
            p->state = sCommentDash;
            return true;
        }
        return PutText(p, kCommentLength, c);

    case sCommentDash:
        if (cls == kDash)
        {
            p->state = sCommentDashes;
            return true;
        }
        p->state = sComment;
        return PutText(p, kCommentLength, '-') && PutText(p, kCommentLength, c);

    case sCommentDashes:
        if (cls == kGt)
        {
            // Not reported, but a comment holds XML characters like any text.
            if (!KemXmlIsValidText(p->text.data, p->text.length))
                return Fail(p, kBadCharacter);
            Empty(&p->text);
            p->state = sText;
            return true;
        }
        if (cls == kDash)
            return PutText(p, kCommentLength, '-');
        p->state = sComment;
        return PutText(p, kCommentLength, '-') && PutText(p, kCommentLength, '-') && PutText(p, kCommentLength, c);

    case sEndTagOpen:
        if (cls == kSpace)
            return true;
        if (cls == kLetter)
        {
            p->state = sEndTagName;
            // Unlike StartName this does not clear first. It relies on every earlier use of the
            // name (element, attribute, end tag, CDATA keyword) having emptied it.
            return PutName(p, c);
        }
        break;

    case sEndTagName:
        if (IsNameChar(cls))
            return PutName(p, c);
        if (cls == kSpace)
        {
            p->state = sEndTagSpace;
            return true;
        }
        if (cls == kGt)
        {
            p->state = sText;
            return EndTag(p);
        }
        break;

    case sEndTagSpace:
        if (cls == kSpace)
            return true;
        if (cls == kGt)
        {
            p->state = sText;
            return EndTag(p);
        }
        break;

    case sStartTagName:
        if (IsNameChar(cls))
            return PutName(p, c);
        if (cls == kSpace)
        {
            p->state = sInTag;
            return OpenElement(p);
        }
        if (cls == kSlash)
        {
            p->state = sEmptyTagSlash;
            // The whole life of the element runs at the slash, in the order "<a></a>" would give,
            // and the first failure stops the chain. The ">" that has to follow only leads back to
            // text.
            return OpenElement(p) && EndOfStartTag(p) && CloseElement(p);
        }
        if (cls == kGt)
        {
            p->state = sText;
            return OpenElement(p) && EndOfStartTag(p);
        }
        break;

    case sEmptyTagSlash:
        if (cls == kSpace)
            return true;
        if (cls == kGt)
        {
            p->state = sText;
            return true;
        }
        break;

    case sInTag:
        switch (cls)
        {
        case kSpace:
            return true;
        case kSlash:
            p->state = sEmptyTagSlash;
            return EndOfStartTag(p) && CloseElement(p);
        case kGt:
            p->state = sText;
            return EndOfStartTag(p);
        case kLetter:
            p->state = sAttrName;
            return StartName(p, c);
        default:
            break;
        }
        break;

    case sAttrName:
        if (IsNameChar(cls))
            return PutName(p, c);
        if (cls == kSpace)
        {
            p->state = sAttrNameSpace;
            return true;
        }
        if (cls == kEquals)
        {
            p->state = sAttrEquals;
            return true;
        }
        break;

    case sAttrNameSpace:
        if (cls == kSpace)
            return true;
        if (cls == kEquals)
        {
            p->state = sAttrEquals;
            return true;
        }
        break;

    case sAttrEquals:
        if (cls == kSpace)
            return true;
        if (cls == kApos || cls == kQuot)
        {
            // Only the same sign ends the value. The other quote, "<" and ">" are data inside it.
            p->quote = c;
            p->state = sAttrValue;
            return true;
        }
        break;

    case sAttrValue:
        if (cls == kAmp)
        {
            p->state = sValueReference;
            return true;
        }
        if (c == p->quote)
        {
            // Both checks come before the handler, so it gets only qualified names and valid
            // characters.
            if (!IsQualifiedName(&p->name))
                return Fail(p, kBadName, &p->name);
            if (!KemXmlIsValidText(p->text.data, p->text.length))
                return Fail(p, kBadCharacter);
            bool ok = !p->attributeHandler || p->attributeHandler(p, &p->name, &p->text);
            Empty(&p->name);
            Empty(&p->text);
            p->state = sInTag;
            return ok ? true : HandlerFailed(p);
        }
        return PutText(p, kValueLength, c);

    default:
        break;
    }
    return Fail(p, kSyntaxError);
}

bool EndOfDocument(KemXmlParser* p)
{
    // Kept aside because sDone is set at once, while the text check below still has to know where
    // the input ended. With sDone set, the next parse call starts afresh after success as well.
    const uint8_t state = p->state;
    p->state = sDone;
    if (!KemVector_KemStringEmpty(&p->openElements))
        return Fail(p, kMissingEndTags);
    // Text after the root is never delivered, but its bytes are held to the rules of text.
    if (state == sText && !KemXmlIsValidText(p->text.data, p->text.length))
        return Fail(p, kBadCharacter);
    return true;
}

// Runs of plain text in content are the bulk of a message: find the run's end, then copy it
// in one piece, without going through the state switch byte by byte. Only new lines and tabs
// stop the scan on the way, for the line and column count.
struct TextStopTable
{
    bool stop[256];
    constexpr TextStopTable() : stop()
    {
        stop[(unsigned char)'<'] = stop[(unsigned char)'&'] = stop[(unsigned char)'\n'] = stop[(unsigned char)'\t'] =
            true;
    }
};
constexpr TextStopTable kTextStops;

// For state sText only. Returns the number of bytes taken; 0 leaves the next byte to Step, which
// deals with markup, a full buffer or a failed append.
uint32_t TextRun(KemXmlParser* p, const unsigned char* bytes, uint32_t length)
{
    KemString* t = &p->text;
    // A full buffer gives no room and so a run of 0, and the subtraction cannot wrap. The length
    // error then comes from Put.
    const uint32_t limitRoom = KEM_XML_MAX_TEXT_LENGTH > t->length ? KEM_XML_MAX_TEXT_LENGTH - t->length : 0;
    const uint32_t n = length < limitRoom ? length : limitRoom;
    uint32_t i = 0;
    uint32_t line = p->line;
    uint32_t column = p->column;
    // With tabWidth 4 and column 1, "ab\tc" adds 2 + 4 at the tab, giving 7, and sets this to 3;
    // the last byte is added after the loop, giving 8. Advance reaches the same number byte by
    // byte.
    uint32_t counted = 0; // bytes before this one already in column
    for (; i < n; ++i)
    {
#ifdef __SSE2__
        // Sixteen bytes at a time up to the first byte the scan must stop at.
        while (n - i >= 16)
        {
            const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
            const __m128i hit =
                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(w, _mm_set1_epi8('<')), _mm_cmpeq_epi8(w, _mm_set1_epi8('&'))),
                             _mm_or_si128(_mm_cmpeq_epi8(w, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(w, _mm_set1_epi8('\t'))));
            const int mask = _mm_movemask_epi8(hit);
            if (mask)
            {
                // Bit k of the mask belongs to byte k, so the lowest set bit is the first stop:
                // "abc<" gives bit 3 and moves i by 3. The count is undefined for 0, hence the
                // test before it.
                i += (uint32_t)__builtin_ctz((unsigned)mask);
                break;
            }
            i += 16;
        }
        // The blocks may have ended exactly at the end of the run; reading on would go past it.
        if (i == n)
            break;
#endif
        const unsigned char b = bytes[i];
        if (!kTextStops.stop[b])
            continue;
        if (b == '<' || b == '&')
            break;
        if (b == '\n')
        {
            ++line;
            column = 1;
        }
        else
            column += (i - counted) + (uint32_t)p->tabWidth;
        counted = i + 1;
    }
    column += i - counted;
    // A run that cannot be stored is left to the byte-wise path, which reports it.
    if (i == 0 || !KemStringAppendCStrLen(t, reinterpret_cast<const char*>(bytes), i))
        return 0;
    // Stored only once the text is in. After a failed append the bytes go through Advance, which
    // would otherwise count them a second time.
    p->line = line;
    p->column = column;
    return i;
}

} // namespace

// Texts and numeric references are held to the same set, so a reference cannot bring in a
// character that would be refused when written directly.
bool KemXmlIsCharCodePoint(uint32_t cp)
{
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
           (cp >= 0x10000 && cp <= 0x10FFFF);
}

// Returns the number of bytes used, 1 to 4, or 0 for a malformed or cut-off sequence or a
// character XML does not allow. codePoint has a meaning only when the result is not 0. n must be
// at least 1, as b[0] is read at once.
uint32_t KemXmlDecodeChar(const unsigned char* b, uint32_t n, uint32_t* codePoint)
{
    const unsigned char c = b[0];
    if (c < 0x80)
    {
        *codePoint = c;
        return KemXmlIsCharCodePoint(c) ? 1 : 0;
    }
    uint32_t need, cp, min;
    // cp starts with the payload bits of the first byte, and min is the smallest value that needs
    // this length. 0xC3 0xA9 starts with 3 and ends as 3 << 6 | 0x29 = 0xE9. 0xC0 and 0xC1 are
    // left out because they could only begin overlong forms of ASCII.
    if (c >= 0xC2 && c <= 0xDF)
        need = 1, cp = c & 0x1F, min = 0x80;
    else if (c >= 0xE0 && c <= 0xEF)
        need = 2, cp = c & 0x0F, min = 0x800;
    else if (c >= 0xF0 && c <= 0xF4)
        need = 3, cp = c & 0x07, min = 0x10000;
    else
        return 0;
    if (n < need + 1)
        return 0;
    for (uint32_t i = 1; i <= need; ++i)
    {
        if ((b[i] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b[i] & 0x3F);
    }
    // 0xE0 0x80 0x80 has the right shape but yields 0, below its min of 0x800, so this overlong
    // form is refused. 0xF4 0x90 0x80 0x80 yields 0x110000 and fails the range check.
    if (cp < min || !KemXmlIsCharCodePoint(cp))
        return 0;
    *codePoint = cp;
    return need + 1;
}

// An empty text is valid, and its pointer is not read.
bool KemXmlIsValidText(const char* text, uint32_t length)
{
    const unsigned char* b = reinterpret_cast<const unsigned char*>(text);
    uint32_t i = 0;
    while (i < length)
    {
        // Printable ASCII is the bulk of every message: eight bytes at a time while none has
        // its top bit set and none is below 0x20.
        while (length - i >= 8)
        {
            uint64_t w;
            memcpy(&w, b + i, 8);
            constexpr uint64_t kOnes = 0x0101010101010101ull;
            // The first test finds a top bit. The second subtracts 0x20 from each byte: 0x0A
            // becomes 0xEA, whose top bit shows, while "A" becomes 0x21. A borrow can mark a
            // neighbour wrongly, but only when a lower byte is below 0x20 already, so the yes or
            // no for the eight bytes is exact.
            if ((w & 0x80 * kOnes) || ((w - 0x20 * kOnes) & ~w & 0x80 * kOnes))
                break;
            i += 8;
        }
        if (i == length)
            break;
        // A block with a tab, a new line or a longer character is walked byte by byte from here,
        // and each round tries eight bytes again.
        if (b[i] >= 0x20 && b[i] < 0x80)
        {
            ++i;
            continue;
        }
        uint32_t cp;
        const uint32_t n = KemXmlDecodeChar(b + i, length - i, &cp);
        if (!n)
            return false;
        i += n;
    }
    return true;
}

bool KemXmlParserCategoriesInitialize()
{
    return KemLogRegisterCategory("KemXmlParser", "XML Parser") >= 0;
}

// Sets up a parser in memory the caller provides, ready for a first document. Handlers start as
// null, so events are skipped until they are set.
KemXmlParser* KemXmlParserConstruct(KemXmlParser* parser, int32_t tabWidth, void* userData,
                                    KemAllocator* allocator)
{
    parser->tabWidth = tabWidth;
    parser->line = 1;
    parser->column = 1;
    parser->state = sText;
    parser->quote = 0;
    parser->userData = userData;
    parser->startElementHandler = nullptr;
    parser->endOfStartElementHandler = nullptr;
    parser->endElementHandler = nullptr;
    parser->attributeHandler = nullptr;
    parser->characterDataHandler = nullptr;
    KemStringConstructDefault(&parser->errorText, allocator);
    KemStringConstructDefault(&parser->referenceName, allocator);
    KemStringConstructDefault(&parser->name, allocator);
    KemStringConstructDefault(&parser->text, allocator);
    KemVector_KemStringConstructDefault(&parser->openElements, allocator);
    // Everything is constructed before the first reservation, so Destruct can run whichever of
    // them fails. After a null result the parser is already destructed and must not be destructed
    // again.
    if (!KemStringReserve(&parser->errorText, 80) || !KemStringReserve(&parser->referenceName, 16) ||
        !KemStringReserve(&parser->name, 32) || !KemStringReserve(&parser->text, 256) ||
        !KemVector_KemStringReserve(&parser->openElements, 16))
    {
        KemXmlParserDestruct(parser);
        return nullptr;
    }
    return parser;
}

// Releases what the members hold; the memory of the parser itself stays with the caller.
void KemXmlParserDestruct(KemXmlParser* parser)
{
    KemVector_KemStringDestruct(&parser->openElements);
    KemStringDestruct(&parser->text);
    KemStringDestruct(&parser->name);
    KemStringDestruct(&parser->referenceName);
    KemStringDestruct(&parser->errorText);
}

// Returns the handler it replaces, so the caller can put it back later. Null is allowed: the event
// is then skipped and counts as a success. The same holds for the other four setters.
KemXmlStartElementHandler KemXmlParserSetStartElementHandler(KemXmlParser* parser, KemXmlStartElementHandler h)
{
    KemXmlStartElementHandler old = parser->startElementHandler;
    parser->startElementHandler = h;
    return old;
}

KemXmlEndOfStartElementHandler KemXmlParserSetEndOfStartElementHandler(KemXmlParser* parser,
                                                                       KemXmlEndOfStartElementHandler h)
{
    KemXmlEndOfStartElementHandler old = parser->endOfStartElementHandler;
    parser->endOfStartElementHandler = h;
    return old;
}

KemXmlEndElementHandler KemXmlParserSetEndElementHandler(KemXmlParser* parser, KemXmlEndElementHandler h)
{
    KemXmlEndElementHandler old = parser->endElementHandler;
    parser->endElementHandler = h;
    return old;
}

KemXmlAttributeHandler KemXmlParserSetAttributeHandler(KemXmlParser* parser, KemXmlAttributeHandler h)
{
    KemXmlAttributeHandler old = parser->attributeHandler;
    parser->attributeHandler = h;
    return old;
}

KemXmlCharacterDataHandler KemXmlParserSetCharacterDataHandler(KemXmlParser* parser, KemXmlCharacterDataHandler h)
{
    KemXmlCharacterDataHandler old = parser->characterDataHandler;
    parser->characterDataHandler = h;
    return old;
}

// Lets a handler give its own reason before it returns false. The text is taken as it is, without
// the "XML: " prefix, and setting it does not stop the parse by itself.
void KemXmlParserSetError(KemXmlParser* parser, const KemString* text)
{
    KemStringAssign(&parser->errorText, text);
}

// Drops whatever has been read of a document; handlers, user data and tab width stay. The buffers
// have to be emptied because a failure can leave part of a name or text in them.
void KemXmlParserReset(KemXmlParser* parser)
{
    parser->line = 1;
    parser->column = 1;
    parser->state = sText;
    Empty(&parser->referenceName);
    Empty(&parser->name);
    Empty(&parser->text);
    KemVector_KemStringClear(&parser->openElements);
}

// Pulls bytes until the source has none. On a wait it returns true with everything kept, so the
// next call goes on in the middle of a token. Any result other than a byte or a wait ends the
// document.
bool KemXmlParserParse(KemXmlParser* parser, KemXmlCharSource* source)
{
    if (parser->state == sDone)
        KemXmlParserReset(parser);
    for (;;)
    {
        char c = 0;
        int r = source->next(source, &c);
        if (r == KemXmlCharSourceByte)
        {
            unsigned char b = (unsigned char)c;
            Advance(parser, b);
            if (!Step(parser, b))
                return false;
            continue;
        }
        if (r == KemXmlCharSourceWait)
            return true;
        return EndOfDocument(parser);
    }
}

// Does the same for bytes already at hand, which may be cut at any point, even inside a character.
// True for a piece that is not the last means only that no error has turned up so far.
bool KemXmlParserParseBytes(KemXmlParser* parser, const char* bytes, uint32_t length, bool isLast)
{
    if (parser->state == sDone)
        KemXmlParserReset(parser);
    const unsigned char* in = reinterpret_cast<const unsigned char*>(bytes);
    uint32_t i = 0;
    while (i < length)
    {
        if (parser->state == sText)
        {
            uint32_t n = TextRun(parser, in + i, length - i);
            i += n;
            // The run may have used up the whole piece, and the read below would then go past its
            // end.
            if (i == length)
                break;
        }
        unsigned char b = in[i++];
        Advance(parser, b);
        if (!Step(parser, b))
            return false;
    }
    return isLast ? EndOfDocument(parser) : true;
}
