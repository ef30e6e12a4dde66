#include "Render/KemVideoLabel.h"

#include <cstring>

#include "Render/KemLabelFont.h"

KEM_VECTOR_IMPLEMENT_IN(KemUint16, KemUint16, "KemVideoLabel");
KEM_VECTOR_IMPLEMENT_IN(KemLabelTextSegment, KemLabelTextSegment, "KemVideoLabel");
KEM_VECTOR_IMPLEMENT_IN(KemVideoLabel, KemVideoLabel, "KemVideoLabel");

namespace
{
const uint16_t kNoUnits = 0;

void TakeFont(KemSharedPtr* target, const KemSharedPtr* font)
{
    KemSharedPtr taken;
    memset(&taken, 0, sizeof taken);
    if (font)
        KemSharedPtrAssign(&taken, font);
    else
        KemLabelFontGetShared(&taken, nullptr, 0, nullptr);
    KemSharedPtrDestruct(target);
    *target = taken;
}

bool SetUnits(KemLabelTextSegment* s, const uint16_t* units, uint32_t count)
{
    KemVector_KemUint16 v;
    KemVector_KemUint16ConstructDefault(&v, s->allocator);
    const uint16_t zero = 0;
    if (!KemVector_KemUint16Reserve(&v, count + 1) ||
        (count && !KemVector_KemUint16InsertRange(&v, v.end, units, units + count)) ||
        !KemVector_KemUint16PushBack(&v, &zero))
    {
        KemVector_KemUint16Destruct(&v);
        return false;
    }
    KemVector_KemUint16Destruct(&s->wideText);
    s->wideText = v;
    s->wideValid = 1;
    s->textValid = 0;
    return true;
}

// Brings the UTF-16 form up to date; false when it cannot be stored.
bool EnsureWide(KemLabelTextSegment* s)
{
    if (s->wideValid)
        return true;
    const uint16_t zero = 0;
    if (!KemVector_KemUint16Resize(&s->wideText, s->text.length + 1, &zero))
        return false;
    uint32_t units = 0;
    // One unit per byte at most. A malformed sequence leaves an empty text.
    if (!KemUtf8ToUtf16(KemStringGetCStr(&s->text), s->wideText.begin, &units))
        units = 0;
    s->wideText.begin[units] = 0;
    KemVector_KemUint16Resize(&s->wideText, units + 1, &zero); // shrinks: cannot fail
    s->wideValid = 1;
    return true;
}

bool EnsureText(KemLabelTextSegment* s)
{
    if (s->textValid)
        return true;
    uint32_t units = KemVector_KemUint16Size(&s->wideText);
    units = units ? units - 1 : 0;
    KemString converted;
    KemStringConstructDefault(&converted, s->allocator);
    if (!KemStringResize(&converted, 3 * units, 0))
        return false;
    uint32_t length = units ? KemUtf16ToUtf8(s->wideText.begin, converted.data) : 0;
    KemStringResize(&converted, length, 0);
    KemStringDestruct(&s->text);
    s->text = converted;
    s->textValid = 1;
    return true;
}
} // namespace

KemLabelTextSegment* KemLabelTextSegmentConstruct(KemLabelTextSegment* segment, const char* text,
                                                  const KemSharedPtr* font, uint8_t red, uint8_t green, uint8_t blue,
                                                  KemAllocator* allocator)
{
    memset(segment, 0, sizeof *segment);
    segment->allocator = allocator ? allocator : KemAllocatorGetDefault();
    if (!KemStringConstructCStr(&segment->text, text ? text : "", segment->allocator))
        return nullptr;
    KemVector_KemUint16ConstructDefault(&segment->wideText, segment->allocator);
    segment->textValid = 1;
    TakeFont(&segment->font, font);
    segment->red = red;
    segment->green = green;
    segment->blue = blue;
    segment->alpha = 255;
    return segment;
}

KemLabelTextSegment* KemLabelTextSegmentConstructCopy(KemLabelTextSegment* segment,
                                                      const KemLabelTextSegment* source)
{
    *segment = *source;
    KemStringConstructDefault(&segment->text, source->allocator);
    KemVector_KemUint16ConstructDefault(&segment->wideText, source->allocator);
    memset(&segment->font, 0, sizeof segment->font);
    segment->cachedFont = nullptr;
    if ((source->textValid && !KemStringAssign(&segment->text, &source->text)) ||
        (source->wideValid && !KemVector_KemUint16Assign(&segment->wideText, &source->wideText)))
    {
        KemStringDestruct(&segment->text);
        KemVector_KemUint16Destruct(&segment->wideText);
        memset(segment, 0, sizeof *segment);
        return nullptr;
    }
    KemSharedPtrAssign(&segment->font, &source->font);
    return segment;
}

bool KemLabelTextSegmentAssign(KemLabelTextSegment* segment, const KemLabelTextSegment* source)
{
    if (segment == source)
        return true;
    KemLabelTextSegment copy;
    if (!KemLabelTextSegmentConstructCopy(&copy, source))
        return false;
    copy.cachedFont = segment->cachedFont;
    KemLabelTextSegmentDestruct(segment);
    *segment = copy;
    return true;
}

void KemLabelTextSegmentDestruct(KemLabelTextSegment* segment)
{
    KemStringDestruct(&segment->text);
    KemVector_KemUint16Destruct(&segment->wideText);
    KemSharedPtrDestruct(&segment->font);
}

bool KemLabelTextSegmentSetText(KemLabelTextSegment* segment, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    KemString text;
    bool ok = KemStringConstructFormattedV(&text, segment->allocator, format, args) != nullptr;
    va_end(args);
    if (!ok)
        return false;
    KemStringDestruct(&segment->text);
    segment->text = text;
    segment->textValid = 1;
    segment->wideValid = 0;
    return true;
}

bool KemLabelTextSegmentSetWideText(KemLabelTextSegment* segment, const uint16_t* text)
{
    if (!text)
        text = &kNoUnits;
    uint32_t count = 0;
    while (text[count])
        ++count;
    return SetUnits(segment, text, count);
}

bool KemLabelTextSegmentSetWideTextVector(KemLabelTextSegment* segment, const KemVector_KemUint16* units)
{
    return SetUnits(segment, units->begin, KemVector_KemUint16Size(units));
}

void KemLabelTextSegmentSetFont(KemLabelTextSegment* segment, const KemSharedPtr* font)
{
    TakeFont(&segment->font, font);
}

const char* KemLabelTextSegmentGetText(KemLabelTextSegment* segment)
{
    return EnsureText(segment) ? KemStringGetCStr(&segment->text) : "";
}

uint32_t KemLabelTextSegmentGetTextLength(KemLabelTextSegment* segment)
{
    return EnsureText(segment) ? segment->text.length : 0;
}

const uint16_t* KemLabelTextSegmentGetWideText(KemLabelTextSegment* segment)
{
    return EnsureWide(segment) ? segment->wideText.begin : &kNoUnits;
}

uint32_t KemLabelTextSegmentGetWideLength(KemLabelTextSegment* segment)
{
    return EnsureWide(segment) ? KemVector_KemUint16Size(&segment->wideText) - 1 : 0;
}

KemVideoLabel* KemVideoLabelConstruct(KemVideoLabel* label, int32_t x, int32_t y, uint32_t width, uint32_t height,
                                      KemAllocator* allocator)
{
    memset(label, 0, sizeof *label);
    label->allocator = allocator ? allocator : KemAllocatorGetDefault();
    label->x = x;
    label->y = y;
    label->width = width;
    label->height = height;
    label->pictureAlignment = 2;
    label->secondAlignment = 2;
    label->textAlignment = 1;
    KemVector_KemLabelTextSegmentConstructDefault(&label->segments, label->allocator);
    return label;
}

KemVideoLabel* KemVideoLabelConstructCopy(KemVideoLabel* label, const KemVideoLabel* source)
{
    *label = *source;
    if (!KemVector_KemLabelTextSegmentConstructCopy(&label->segments, &source->segments))
    {
        memset(label, 0, sizeof *label);
        return nullptr;
    }
    KemDataBufferConstructCopy(&label->pictureData, &source->pictureData);
    label->reserved2 = 0;
    return label;
}

bool KemVideoLabelAssign(KemVideoLabel* label, const KemVideoLabel* source)
{
    if (label == source)
        return true;
    KemVideoLabel copy;
    if (!KemVideoLabelConstructCopy(&copy, source))
        return false;
    KemVideoLabelDestruct(label);
    *label = copy;
    return true;
}

void KemVideoLabelDestruct(KemVideoLabel* label)
{
    KemDataBufferDestruct(&label->pictureData);
    KemVector_KemLabelTextSegmentDestruct(&label->segments);
    label->pixels = nullptr;
}

bool KemVideoLabelSetPicture(KemVideoLabel* label, const uint8_t* rgba, uint32_t width, uint32_t height,
                             uint32_t parameter)
{
    uint64_t bytes = (uint64_t)width * height * 4;
    KemDataBuffer picture;
    memset(&picture, 0, sizeof picture);
    if (bytes)
    {
        if (bytes > 0x7FFFFFFFu || !rgba || !KemDataBufferConstruct(&picture, (uint32_t)bytes, label->allocator))
            return false;
        memcpy(picture.data, rgba, (size_t)bytes);
        KemDataBufferSetLength(&picture, (uint32_t)bytes);
    }
    else
        width = height = 0;
    KemDataBufferDestruct(&label->pictureData);
    label->pictureData = picture;
    label->pixels = picture.data;
    label->pictureWidth = width;
    label->pictureHeight = height;
    label->pictureParameter = parameter;
    label->reserved1 = 0;
    label->reserved2 = 0;
    return true;
}

void KemVideoLabelGetPixelRect(const KemVideoLabel* label, int32_t areaWidth, int32_t areaHeight, KemRect* rect)
{
    // Integer arithmetic gives the truncated percentages exactly.
    int64_t x = (int64_t)label->x * areaWidth / 100;
    int64_t y = (int64_t)label->y * areaHeight / 100;
    int64_t w = ((int64_t)label->width * areaWidth / 100) & ~(int64_t)1;
    int64_t h = ((int64_t)label->height * areaHeight / 100) & ~(int64_t)1;
    *rect = KemRect{(int32_t)x, (int32_t)y, (int32_t)(x + w), (int32_t)(y + h)};
}
