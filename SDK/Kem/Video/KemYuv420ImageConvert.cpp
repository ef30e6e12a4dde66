/*
 * Converts pixel buffers of many layouts into new 4:2:0 images and images back into packed pixels,
 * and also flips, sharpens and loads BMP pictures. Callers use a constructor for one format or the
 * driver KemYuv420ImageConstructUsingMediaFormatEx, which checks the crop window, lets Convert
 * choose the route by format code, and then scales and trims. Pixel work goes mostly through the
 * shared table KemVideoKernels, which must be filled before use. A negative height marks rows
 * stored bottom-up. Constructors return null on failure and overwrite the image without releasing
 * earlier contents.
 */
#include "Video/KemYuv420ImageConvert.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "Video/KemBmpReader.h"
#include "Video/KemVideoKernelTable.h"
#include "Video/KemYuv420Scale.h"

namespace
{
// The array type admits exactly four characters plus the terminator, so a code of the wrong length
// does not compile; this is why "raw " carries its space.
constexpr uint32_t Code(const char (&text)[5])
{
    return KemMediaFormatCode(text);
}

bool ValidRotation(int32_t r)
{
    // Only these four values pass. 360 or −90 is refused, so a caller that adds angles must bring
    // the sum into range first.
    return r == 0 || r == 90 || r == 180 || r == 270;
}
bool Swaps(int32_t r)
{
    return r == 90 || r == 270;
}
int32_t Abs(int32_t v)
{
    // The negation of INT32_MIN does not fit int32_t, which is why FromPacked refuses that height
    // before it calls this.
    return v < 0 ? -v : v;
}

void ClearImage(KemYuv420Image* image)
{
    // Leaves null pointers and zero sizes, so an image whose construction is refused early does
    // not hold stray values.
    std::memset(image, 0, sizeof(*image));
}

// A bottom-up plane of rows rows is walked from its last row upwards.
void Upright(const uint8_t*& p, int32_t& pitch, int32_t rows, bool bottomUp)
{
    // With 4 rows and a pitch of 100 the pointer moves forward by 300 and the pitch becomes −100.
    // With no rows the pointer must stay, as it would otherwise step in front of the buffer.
    if (bottomUp && rows > 0)
    {
        p += intptr_t(rows - 1) * pitch;
        pitch = -pitch;
    }
}

bool NewImage(KemYuv420Image* image, int32_t w, int32_t h, KemAllocator* reserved, KemAllocator* allocator)
{
    ClearImage(image);
    // Signs are tested before the casts, which would turn a negative size into a huge unsigned
    // one.
    return w > 0 && h > 0 && KemYuv420ImageConstruct(image, uint32_t(w), uint32_t(h), reserved, allocator);
}

// Borrowed pointers to source planes, each with its pitch in bytes. It is passed by value, so
// FromPlanar can turn its copy upright without affecting the caller.
struct Planar
{
    const uint8_t* y;
    int32_t yPitch;
    const uint8_t* u;
    int32_t uPitch;
    const uint8_t* v;
    int32_t vPitch;
};

// Copies (or rotates) three planes of w × |h| luma and chromaW × chromaH chroma.
KemYuv420Image* FromPlanar(KemYuv420Image* image, Planar s, int32_t w, int32_t h, int32_t chromaW,
                           int32_t chromaH, int32_t rotation, KemAllocator* reserved, KemAllocator* allocator)
{
    const int32_t H = Abs(h);
    // A bottom-up source is accepted only without rotation. These refusals happen before the image
    // is cleared, so callers clear it themselves first.
    if (s.y == nullptr || s.u == nullptr || s.v == nullptr || w <= 0 || H == 0 || !ValidRotation(rotation) ||
        (h < 0 && rotation != 0))
        return nullptr;
    // A quarter turn exchanges the sides: 640 × 480 rotated by 90 degrees needs a 480 × 640 image.
    if (!NewImage(image, Swaps(rotation) ? H : w, Swaps(rotation) ? w : H, reserved, allocator))
        return nullptr;
    const KemVideoKernelTable& k = KemVideoKernels;
    // Each plane is turned with its own row count; using the luma count for chroma would start
    // beyond the end of the chroma plane.
    Upright(s.y, s.yPitch, H, h < 0);
    Upright(s.u, s.uPitch, chromaH, h < 0);
    Upright(s.v, s.vPitch, chromaH, h < 0);
    if (rotation == 0)
    {
        k.copyPlane(s.y, s.yPitch, KemYuv420ImageGetY(image), KemYuv420ImageGetYStride(image), w, H);
        // chromaW and chromaH may be rounded up and so exceed the visible chroma by one. The
        // storage has room for that: a width of 5 writes 3 chroma columns, of which 2 are visible.
        k.copyPlane(s.u, s.uPitch, KemYuv420ImageGetU(image), KemYuv420ImageGetUStride(image), chromaW,
                    chromaH);
        k.copyPlane(s.v, s.vPitch, KemYuv420ImageGetV(image), KemYuv420ImageGetVStride(image), chromaW,
                    chromaH);
    }
    else
    {
        // The rotating kernels take the size of the source; the destination's exchanged size
        // follows from the angle.
        k.rotatePlane(s.y, s.yPitch, KemYuv420ImageGetY(image), KemYuv420ImageGetYStride(image), w, H,
                      rotation);
        k.rotatePlane(s.u, s.uPitch, KemYuv420ImageGetU(image), KemYuv420ImageGetUStride(image), chromaW,
                      chromaH, rotation);
        k.rotatePlane(s.v, s.vPitch, KemYuv420ImageGetV(image), KemYuv420ImageGetVStride(image), chromaW,
                      chromaH, rotation);
    }
    return image;
}

// Packed 4:2:2 holds pixels in pairs, so an odd width leaves its last luma line unconverted;
// it takes the values of its neighbour rather than whatever the storage held. The line is
// the last column (0 and 180 degrees) or the last row (90 and 270) of the result.
void CompleteOddWidth(KemYuv420Image* image, int32_t w, int32_t rotation)
{
    // w is the source width, which is what decides whether a pixel was left over; after a quarter
    // turn the image's own width is the source height. A single column has no neighbour to copy
    // from.
    if ((w & 1) == 0 || w < 2)
        return;
    uint8_t* y = KemYuv420ImageGetY(image);
    const int32_t pitch = KemYuv420ImageGetYStride(image);
    const int32_t width = int32_t(KemYuv420ImageGetWidth(image));
    const int32_t height = int32_t(KemYuv420ImageGetHeight(image));
    // For a source width of 5, an unturned row gets y[4] = y[3]. After a quarter turn, row 3 is
    // copied to row 4 as a whole.
    if (Swaps(rotation))
        std::memcpy(y + intptr_t(height - 1) * pitch, y + intptr_t(height - 2) * pitch, size_t(width));
    else
        for (int32_t r = 0; r < height; ++r)
            y[intptr_t(r) * pitch + width - 1] = y[intptr_t(r) * pitch + width - 2];
}

KemYuv420Image* FromPacked(KemYuv420Image* image, KemVideoToI420Func convert, const uint8_t* source,
                           int32_t pitch, int32_t w, int32_t h, KemAllocator* reserved,
                           KemAllocator* allocator, bool pairsOnly = false)
{
    ClearImage(image);
    // INT32_MIN is refused before Abs sees it. A format that stores pairs needs at least one
    // complete pair, which also guarantees CompleteOddWidth a neighbour.
    if (source == nullptr || w <= 0 || h == 0 || h == INT32_MIN || (pairsOnly && w < 2))
        return nullptr;
    if (!NewImage(image, w, Abs(h), reserved, allocator))
        return nullptr;
    // The converter receives h with its sign and deals with bottom-up rows itself, so source is
    // not passed through Upright here.
    convert(KemYuv420ImageGetY(image), KemYuv420ImageGetYStride(image), KemYuv420ImageGetU(image),
            KemYuv420ImageGetUStride(image), KemYuv420ImageGetV(image), KemYuv420ImageGetVStride(image),
            source, pitch, w, h);
    if (pairsOnly)
        CompleteOddWidth(image, w, 0);
    return image;
}

KemYuv420Image* FromPackedRotated(KemYuv420Image* image, KemVideoToI420RotateFunc convert,
                                  const uint8_t* source, int32_t pitch, int32_t w, int32_t h,
                                  int32_t rotation, KemAllocator* reserved, KemAllocator* allocator)
{
    ClearImage(image);
    const int32_t H = Abs(h);
    // The minimum width of 2 applies to every call, since there is no flag for formats without
    // pairs as in FromPacked.
    if (source == nullptr || w < 2 || h == 0 || h == INT32_MIN || !ValidRotation(rotation))
        return nullptr;
    // The image has the rotated size, while the converter below still gets the source's w and h
    // together with the angle.
    if (!NewImage(image, Swaps(rotation) ? H : w, Swaps(rotation) ? w : H, reserved, allocator))
        return nullptr;
    convert(KemYuv420ImageGetY(image), KemYuv420ImageGetYStride(image), KemYuv420ImageGetU(image),
            KemYuv420ImageGetUStride(image), KemYuv420ImageGetV(image), KemYuv420ImageGetVStride(image),
            source, pitch, w, h, rotation);
    CompleteOddWidth(image, w, rotation); // every rotating converter reads pixel pairs
    return image;
}

// Bi-planar: chroma of ((w + 1) / 2) × ((|h| + 1) / 2) pairs; evenFirstToU says which
// plane the even bytes go to.
KemYuv420Image* FromBiPlanar(KemYuv420Image* image, const uint8_t* y, const uint8_t* uv, int32_t pitch,
                             int32_t uvPitch, int32_t w, int32_t h, int32_t rotation, bool evenToU,
                             bool mirror, KemAllocator* reserved, KemAllocator* allocator)
{
    ClearImage(image);
    const int32_t H = Abs(h);
    if (y == nullptr || uv == nullptr || w <= 0 || H == 0 || h == INT32_MIN || !ValidRotation(rotation))
        return nullptr;
    if (!NewImage(image, Swaps(rotation) ? H : w, Swaps(rotation) ? w : H, reserved, allocator))
        return nullptr;
    // Counted in pairs, not bytes: a width of 5 has 3 pairs, that is 6 bytes per chroma row.
    const int32_t cw = (w + 1) / 2, ch = (H + 1) / 2;
    Upright(y, pitch, H, h < 0);
    Upright(uv, uvPitch, ch, h < 0);
    // a is the plane for the first byte of each pair and b the one for the second. NV12 stores U
    // first and NV21 stores V first, so exchanging the targets lets one set of splitting kernels
    // serve both.
    uint8_t* a = evenToU ? KemYuv420ImageGetU(image) : KemYuv420ImageGetV(image);
    uint8_t* b = evenToU ? KemYuv420ImageGetV(image) : KemYuv420ImageGetU(image);
    const int32_t aPitch = evenToU ? KemYuv420ImageGetUStride(image) : KemYuv420ImageGetVStride(image);
    const int32_t bPitch = evenToU ? KemYuv420ImageGetVStride(image) : KemYuv420ImageGetUStride(image);
    const KemVideoKernelTable& k = KemVideoKernels;
    // Mirroring takes precedence and ignores the rotation, so the two cannot be combined; the
    // mirrored constructors pass 0.
    if (mirror)
    {
        k.mirrorPlane(y, pitch, KemYuv420ImageGetY(image), KemYuv420ImageGetYStride(image), w, H);
        // The chroma is mirrored while it is split, pair by pair. Mirroring the interleaved bytes
        // as a plain plane would exchange U and V.
        k.splitUvMirror(uv, uvPitch, a, aPitch, b, bPitch, cw, ch);
    }
    else if (rotation == 0)
    {
        k.copyPlane(y, pitch, KemYuv420ImageGetY(image), KemYuv420ImageGetYStride(image), w, H);
        k.splitUv(uv, uvPitch, a, aPitch, b, bPitch, cw, ch);
    }
    else
    {
        k.rotatePlane(y, pitch, KemYuv420ImageGetY(image), KemYuv420ImageGetYStride(image), w, H, rotation);
        k.splitUvRotate(uv, uvPitch, a, aPitch, b, bPitch, cw, ch, rotation);
    }
    return image;
}

// The interleaved chroma plane's pitch for a luma pitch (even sizes: the same).
int32_t InterleavedPitch(int32_t pitch)
{
    // A row of pairs needs an even number of bytes, so a luma pitch of 5 becomes 6.
    return (pitch + 1) & ~1;
}
// The planar chroma pitch for a luma pitch (even sizes: half).
int32_t PlanarChromaPitch(int32_t pitch)
{
    // Rounded up to hold the last chroma sample of an odd row: 5 becomes 3, 640 becomes 320.
    return (pitch + 1) / 2;
}

// Rotates every plane of a converted image into a new one.
KemYuv420Image* RotateImage(KemYuv420Image* image, KemYuv420Image* converted, int32_t rotation,
                            KemAllocator* reserved, KemAllocator* allocator)
{
    // Takes over converted and destructs it whether or not the rotation succeeds, so callers must
    // not touch it afterwards.
    const int32_t w = int32_t(KemYuv420ImageGetWidth(converted));
    const int32_t h = int32_t(KemYuv420ImageGetHeight(converted));
    Planar s = {KemYuv420ImageGetY(converted), KemYuv420ImageGetYStride(converted),
                KemYuv420ImageGetU(converted), KemYuv420ImageGetUStride(converted),
                KemYuv420ImageGetV(converted), KemYuv420ImageGetVStride(converted)};
    // The chroma size is rounded up again, taking the spare column and row of an odd-sized image
    // along. They exist because converted comes from KemYuv420ImageConstruct.
    KemYuv420Image* result =
        FromPlanar(image, s, w, h, (w + 1) / 2, (h + 1) / 2, rotation, reserved, allocator);
    KemYuv420ImageDestruct(converted);
    return result;
}

// Describes how one packed format code is converted. bytesPerPixel also steers behaviour: 2 marks
// formats that store pixels in pairs, which need an even crop column and the odd-width repair.
struct PackedRoute
{
    uint32_t code;
    int32_t bytesPerPixel;
    // A member pointer rather than a function pointer, so the kernel is read from the table at the
    // time of the call and a later change of the table takes effect.
    KemVideoToI420Func KemVideoKernelTable::*slot;
    KemVideoToI420RotateFunc KemVideoKernelTable::*rotatingSlot; // null: convert, then rotate
};

// Searched from the top, and several codes share a converter. A code without a rotating slot still
// rotates, through a temporary image, as YUYV does where YUY2 turns directly.
const PackedRoute kPackedRoutes[] = {
    {Code("raw "), 3, &KemVideoKernelTable::rgb24ToI420, nullptr},
    {Code("24BG"), 3, &KemVideoKernelTable::bgr24ToI420, nullptr},
    {Code("BGRA"), 4, &KemVideoKernelTable::bgraToI420, nullptr},
    {Code("BYR2"), 4, &KemVideoKernelTable::bgraToI420, nullptr},
    {Code("RGBA"), 4, &KemVideoKernelTable::rgbaToI420, nullptr},
    {Code("ARGB"), 4, &KemVideoKernelTable::argbToI420, nullptr},
    {Code("YUYV"), 2, &KemVideoKernelTable::yuyvToI420, nullptr},
    {Code("YUY2"), 2, &KemVideoKernelTable::yuyvToI420, &KemVideoKernelTable::yuyvToI420Rotate},
    {Code("yuvs"), 2, &KemVideoKernelTable::yuyvToI420, &KemVideoKernelTable::yuyvToI420Rotate},
    {Code("UYVY"), 2, &KemVideoKernelTable::uyvyToI420, &KemVideoKernelTable::uyvyToI420Rotate},
    {Code("HDYC"), 2, &KemVideoKernelTable::uyvyToI420, &KemVideoKernelTable::uyvyToI420Rotate},
    {Code("2vuy"), 2, &KemVideoKernelTable::uyvyToI420, &KemVideoKernelTable::uyvyToI420Rotate},
};

// The conversion before any scaling; crop window already checked against the picture.
KemYuv420Image* Convert(KemYuv420Image* image, uint32_t code, const void* source, int32_t pitch, int32_t W,
                        int32_t H, bool bottomUp, bool cropNeeded, int32_t cw, int32_t ch, int32_t x,
                        int32_t y, int32_t rotation, bool scaling, KemAllocator* reserved,
                        KemAllocator* allocator)
{
    ClearImage(image);
    // Subsampled formats can only start on an even row and column, since one chroma sample covers
    // a 2 × 2 block. An offset of 5 becomes 4.
    const int32_t x2 = x & ~1, y2 = y & ~1;
    // The orientation travels on as the sign of the height. y already counts rows in memory order,
    // so the offsets below need no special case for bottom-up pictures.
    const int32_t signedCh = bottomUp ? -ch : ch;
    const uint8_t* bytes = static_cast<const uint8_t*>(source);
    if (code == Code("*420"))
    {
        // For this code source points to an image object, not to pixels, and the pitches come from
        // that object instead of the pitch argument.
        const KemYuv420Image* src = static_cast<const KemYuv420Image*>(source);
        if (int64_t(W) > int64_t(KemYuv420ImageGetWidth(src)) ||
            int64_t(H) > int64_t(KemYuv420ImageGetHeight(src)))
            return nullptr; // the picture must lie inside the image
        // Nothing has to change, so the result shares the source's planes instead of copying
        // pixels. It must be made writable before anyone writes to it.
        if (!cropNeeded && !scaling && rotation == 0)
            return KemYuv420ImageConstructCopy(image, src);
        Planar s = {KemYuv420ImageGetY(src) + intptr_t(y2) * KemYuv420ImageGetYStride(src) + x2,
                    KemYuv420ImageGetYStride(src),
                    KemYuv420ImageGetU(src) + intptr_t(y / 2) * KemYuv420ImageGetUStride(src) + x / 2,
                    KemYuv420ImageGetUStride(src),
                    KemYuv420ImageGetV(src) + intptr_t(y / 2) * KemYuv420ImageGetVStride(src) + x / 2,
                    KemYuv420ImageGetVStride(src)};
        // The chroma size is rounded down, matching the visible chroma of an image; the raw buffer
        // formats below round it up.
        return FromPlanar(image, s, cw, signedCh, cw / 2, ch / 2, rotation, reserved, allocator);
    }
    if (code == Code("I420") || code == Code("YU12"))
    {
        // The planes follow one another, so their starts depend on the full height H and not on
        // the cropped one. With a pitch of 640 and 480 rows, U starts at 307200 and V at 307200 +
        // 320·240 = 384000.
        const int32_t cp = PlanarChromaPitch(pitch);
        const uint8_t* u = bytes + intptr_t(pitch) * H;
        const uint8_t* v = u + intptr_t(cp) * ((H + 1) / 2);
        Planar s = {bytes + x2 + intptr_t(y2) * pitch, pitch, u + x / 2 + intptr_t(y / 2) * cp, cp,
                    v + x / 2 + intptr_t(y / 2) * cp,  cp};
        return FromPlanar(image, s, cw, signedCh, (cw + 1) / 2, (ch + 1) / 2, rotation, reserved, allocator);
    }
    // The remaining bi-planar code, NV21, has the opposite byte order; nv12 is handed on as the
    // choice of plane for the even bytes.
    const bool nv12 = code == Code("NV12") || code == Code("420f") || code == Code("420v");
    if (nv12 || code == Code("NV21"))
    {
        const int32_t uvPitch = InterleavedPitch(pitch);
        const uint8_t* uv = bytes + intptr_t(pitch) * H;
        // The column offset in the chroma plane is x2 without halving, because two luma columns
        // correspond to one pair of two bytes: column 6 is byte 6, the fourth pair. Only the row
        // is halved.
        return FromBiPlanar(image, bytes + x2 + intptr_t(y2) * pitch, uv + x2 + intptr_t(y2 / 2) * uvPitch,
                            pitch, uvPitch, cw, signedCh, rotation, nv12, false, reserved, allocator);
    }
    if (code == Code("M420"))
    {
        // Whole groups only: a crop must start on a row pair and an even column and keep
        // whole row pairs, and the rows must run top-down.
        if (bottomUp || (x & 1) != 0 || (y & 1) != 0 || (ch & 1) != 0 || int64_t(pitch) * 3 > INT32_MAX)
            return nullptr;
        // A group is two luma rows and one chroma row, so row y starts y / 2 groups of three rows
        // down: y = 4 skips 6 rows. x is even here and so also lands on a pair in the chroma row.
        const uint8_t* p = bytes + intptr_t(y / 2) * 3 * pitch + x;
        KemYuv420Image converted;
        // The constructor expects the pitch of a whole group, hence 3 * pitch; the check above
        // keeps that product within int32_t. With a rotation the result goes to a temporary image
        // that RotateImage releases.
        if (!KemYuv420ImageConstructFromM420(rotation ? &converted : image, p, 3 * pitch, cw, ch, reserved,
                                             allocator))
            return nullptr;
        return rotation ? RotateImage(image, &converted, rotation, reserved, allocator) : image;
    }
    if (code == Code("BYR1"))
    {
        // One byte per pixel; the window starts on an even row and column so the mosaic's
        // colours stay where they are.
        if (bottomUp)
            return nullptr;
        // Rounding the start moves the window up or left by at most one, so it stays within the
        // picture.
        const uint8_t* p = bytes + x2 + intptr_t(y2) * pitch;
        KemYuv420Image converted;
        if (!KemYuv420ImageConstructFromBYR1(rotation ? &converted : image, p, pitch, cw, ch, reserved,
                                             allocator))
            return nullptr;
        return rotation ? RotateImage(image, &converted, rotation, reserved, allocator) : image;
    }
    for (const PackedRoute& route : kPackedRoutes)
    {
        if (route.code != code)
            continue;
        // The pitch arrives in pixels and is multiplied in 64 bits, so an oversized one is refused
        // instead of wrapping.
        const int64_t pitchBytes = int64_t(pitch) * route.bytesPerPixel;
        if (pitchBytes > INT32_MAX)
            return nullptr;
        // Formats of two bytes per pixel share chroma between neighbours and must start on a whole
        // pair: column 5 becomes 4, byte 8. The others can start at any column.
        const int32_t cx = route.bytesPerPixel == 2 ? x2 : x;
        const uint8_t* p = bytes + intptr_t(route.bytesPerPixel) * cx + intptr_t(y) * pitchBytes;
        // Converting and rotating in one step saves the temporary image that the path below needs.
        if (rotation != 0 && route.rotatingSlot != nullptr)
            return FromPackedRotated(image, KemVideoKernels.*route.rotatingSlot, p, int32_t(pitchBytes), cw,
                                     signedCh, rotation, reserved, allocator);
        KemYuv420Image converted;
        // The last argument turns on the pair rules of FromPacked for the two-byte formats.
        if (!FromPacked(rotation ? &converted : image, KemVideoKernels.*route.slot, p, int32_t(pitchBytes),
                        cw, signedCh, reserved, allocator, route.bytesPerPixel == 2))
            return nullptr;
        return rotation ? RotateImage(image, &converted, rotation, reserved, allocator) : image;
    }
    // An unknown code ends here, with the image still cleared.
    return nullptr;
}

uint8_t* ToPackedBytes(const KemYuv420Image* image, uint8_t* destination, uint32_t pitchBytes,
                       int32_t ditherLevel, KemVideoFromI420Func KemVideoKernelTable::*slot,
                       uint32_t bytesPerPixel)
{
    const uint32_t w = KemYuv420ImageGetWidth(image);
    // The product is formed in 64 bits so that a large width cannot wrap and let a short pitch
    // through. The pitch must also fit int32_t, as the kernel takes it signed. On refusal the
    // destination is not written.
    if (destination == nullptr || uint64_t(pitchBytes) < uint64_t(bytesPerPixel) * w ||
        pitchBytes > INT32_MAX)
        return nullptr;
    (KemVideoKernels.*slot)(
        KemYuv420ImageGetY(image), KemYuv420ImageGetYStride(image), KemYuv420ImageGetU(image),
        KemYuv420ImageGetUStride(image), KemYuv420ImageGetV(image), KemYuv420ImageGetVStride(image),
        destination, int32_t(pitchBytes), int32_t(w), int32_t(KemYuv420ImageGetHeight(image)), ditherLevel);
    return destination;
}
} // namespace

// ---- per-format constructors --------------------------------------------------------------

#define KEM_PACKED_DEFINE(name, slot, pairs)                                                                 \
    KEM_YUV420_PACKED_CONSTRUCTOR(name)                                                                      \
    {                                                                                                        \
        return FromPacked(image, KemVideoKernels.slot, source, pitchBytes, width, height, reserved,          \
                          allocator, pairs);                                                                 \
    }
// The final flag marks layouts that store pixels in pairs: FromPacked refuses them below a width
// of 2 and fills the last luma column of odd widths. The kernel is read from the table on each
// call.
KEM_PACKED_DEFINE(KemYuv420ImageConstructFromRaw, rgb24ToI420, false)
KEM_PACKED_DEFINE(KemYuv420ImageConstructFrom24BG, bgr24ToI420, false)
KEM_PACKED_DEFINE(KemYuv420ImageConstructFromBGRA, bgraToI420, false)
KEM_PACKED_DEFINE(KemYuv420ImageConstructFromBYR2, bgraToI420, false)
KEM_PACKED_DEFINE(KemYuv420ImageConstructFromRGBA, rgbaToI420, false)
KEM_PACKED_DEFINE(KemYuv420ImageConstructFromARGB, argbToI420, false)
KEM_PACKED_DEFINE(KemYuv420ImageConstructFromABGR, abgrToI420, false)
KEM_PACKED_DEFINE(KemYuv420ImageConstructFromBGRABt709, bgraToI420Bt709, false)
KEM_PACKED_DEFINE(KemYuv420ImageConstructFromYUYV, yuyvToI420, true)
KEM_PACKED_DEFINE(KemYuv420ImageConstructFromYUY2, yuyvToI420, true)
KEM_PACKED_DEFINE(KemYuv420ImageConstructFromUYVY, uyvyToI420, true)
KEM_PACKED_DEFINE(KemYuv420ImageConstructFrom2vuy, uyvyToI420, true)
KEM_PACKED_DEFINE(KemYuv420ImageConstructFromYuv2, yuv2ToI420, true)
#undef KEM_PACKED_DEFINE

KEM_YUV420_PACKED_CONSTRUCTOR(KemYuv420ImageConstructFromM420)
{
    ClearImage(image);
    // Two luma rows share one chroma row in a group, so an odd height would leave a group
    // incomplete. Bottom-up input is refused as well. pitchBytes is the distance between groups,
    // not between rows.
    if (height <= 0 || (height & 1) != 0)
        return nullptr;
    return FromPacked(image, KemVideoKernels.m420ToI420, source, pitchBytes, width, height, reserved,
                      allocator);
}

KEM_YUV420_PACKED_CONSTRUCTOR(KemYuv420ImageConstructFromBYR1)
{
    ClearImage(image);
    if (source == nullptr || width <= 0 || height <= 0 ||
        !NewImage(image, width, height, reserved, allocator))
        return nullptr;
    // Unlike the table kernels this conversion reports failure, so the image just allocated has to
    // be released on that path.
    if (!KemBayerToYuv420(KemYuv420ImageGetY(image), KemYuv420ImageGetYStride(image),
                          KemYuv420ImageGetU(image), KemYuv420ImageGetUStride(image),
                          KemYuv420ImageGetV(image), KemYuv420ImageGetVStride(image), source, pitchBytes,
                          uint32_t(width), height, allocator))
    {
        KemYuv420ImageDestruct(image);
        return nullptr;
    }
    return image;
}

KEM_YUV420_PACKED_ROTATED_CONSTRUCTOR(KemYuv420ImageConstructFromYUY2Rotated)
{
    // Rotation 0 is valid here too, and a negative height still means bottom-up rows; both are
    // left to the converter.
    return FromPackedRotated(image, KemVideoKernels.yuyvToI420Rotate, source, pitchBytes, width, height,
                             rotation, reserved, allocator);
}
KEM_YUV420_PACKED_ROTATED_CONSTRUCTOR(KemYuv420ImageConstructFromUYVYRotated)
{
    return FromPackedRotated(image, KemVideoKernels.uyvyToI420Rotate, source, pitchBytes, width, height,
                             rotation, reserved, allocator);
}
KEM_YUV420_PACKED_ROTATED_CONSTRUCTOR(KemYuv420ImageConstructFrom2vuyRotated)
{
    return FromPackedRotated(image, KemVideoKernels.uyvyToI420Rotate, source, pitchBytes, width, height,
                             rotation, reserved, allocator);
}

KemYuv420Image* KemYuv420ImageConstructFromNV12(KemYuv420Image* image, const uint8_t* y, const uint8_t* uv,
                                                int32_t pitchBytes, int32_t width, int32_t height,
                                                KemAllocator* reserved, KemAllocator* allocator)
{
    // One pitch describes both planes, with the chroma pitch rounded up to even. The two pointers
    // are independent, so the planes need not be adjacent in memory.
    return FromBiPlanar(image, y, uv, pitchBytes, InterleavedPitch(pitchBytes), width, height, 0, true, false,
                        reserved, allocator);
}
KemYuv420Image* KemYuv420ImageConstructFromNV21(KemYuv420Image* image, const uint8_t* y, const uint8_t* vu,
                                                int32_t pitchBytes, int32_t width, int32_t height,
                                                KemAllocator* reserved, KemAllocator* allocator)
{
    // Same path as NV12, except that the first byte of each pair goes to V.
    return FromBiPlanar(image, y, vu, pitchBytes, InterleavedPitch(pitchBytes), width, height, 0, false,
                        false, reserved, allocator);
}
KemYuv420Image* KemYuv420ImageConstructFromNV12Rotated(KemYuv420Image* image, const uint8_t* y,
                                                       const uint8_t* uv, int32_t pitchBytes, int32_t width,
                                                       int32_t height, int32_t rotation,
                                                       KemAllocator* reserved, KemAllocator* allocator)
{
    return FromBiPlanar(image, y, uv, pitchBytes, InterleavedPitch(pitchBytes), width, height, rotation, true,
                        false, reserved, allocator);
}
KemYuv420Image* KemYuv420ImageConstructFromNV21Rotated(KemYuv420Image* image, const uint8_t* y,
                                                       const uint8_t* vu, int32_t pitchBytes, int32_t width,
                                                       int32_t height, int32_t rotation,
                                                       KemAllocator* reserved, KemAllocator* allocator)
{
    return FromBiPlanar(image, y, vu, pitchBytes, InterleavedPitch(pitchBytes), width, height, rotation,
                        false, false, reserved, allocator);
}
KemYuv420Image* KemYuv420ImageConstructFromNV12Mirrored(KemYuv420Image* image, const uint8_t* y,
                                                        const uint8_t* uv, int32_t pitchBytes, int32_t width,
                                                        int32_t height, KemAllocator* reserved,
                                                        KemAllocator* allocator)
{
    // The rotation argument is 0, as mirroring would override it in FromBiPlanar.
    return FromBiPlanar(image, y, uv, pitchBytes, InterleavedPitch(pitchBytes), width, height, 0, true, true,
                        reserved, allocator);
}
KemYuv420Image* KemYuv420ImageConstructFromNV21Mirrored(KemYuv420Image* image, const uint8_t* y,
                                                        const uint8_t* vu, int32_t pitchBytes, int32_t width,
                                                        int32_t height, KemAllocator* reserved,
                                                        KemAllocator* allocator)
{
    return FromBiPlanar(image, y, vu, pitchBytes, InterleavedPitch(pitchBytes), width, height, 0, false, true,
                        reserved, allocator);
}

KemYuv420Image* KemYuv420ImageConstructFromI420Planes(KemYuv420Image* image, const uint8_t* y, int32_t yPitch,
                                                      const uint8_t* u, int32_t uPitch, const uint8_t* v,
                                                      int32_t vPitch, int32_t width, int32_t height,
                                                      KemAllocator* reserved, KemAllocator* allocator)
{
    // Needed because FromPlanar can refuse its arguments before it touches the image.
    ClearImage(image);
    const int32_t H = Abs(height);
    return FromPlanar(image, Planar{y, yPitch, u, uPitch, v, vPitch}, width, height, (width + 1) / 2,
                      (H + 1) / 2, 0, reserved, allocator);
}

KemYuv420Image* KemYuv420ImageConstructFromI420PlanesRotated(KemYuv420Image* image, const uint8_t* y,
                                                             int32_t yPitch, const uint8_t* u, int32_t uPitch,
                                                             const uint8_t* v, int32_t vPitch, int32_t width,
                                                             int32_t height, int32_t rotation,
                                                             KemAllocator* reserved, KemAllocator* allocator)
{
    ClearImage(image);
    const int32_t H = Abs(height);
    // A negative height is accepted only with rotation 0; FromPlanar refuses the combination of
    // both.
    return FromPlanar(image, Planar{y, yPitch, u, uPitch, v, vPitch}, width, height, (width + 1) / 2,
                      (H + 1) / 2, rotation, reserved, allocator);
}

KemYuv420Image* KemYuv420ImageConstructMirrored(KemYuv420Image* image, const uint8_t* y, int32_t yPitch,
                                                const uint8_t* u, int32_t uPitch, const uint8_t* v,
                                                int32_t vPitch, int32_t width, int32_t height,
                                                KemAllocator* reserved, KemAllocator* allocator)
{
    ClearImage(image);
    const int32_t H = Abs(height);
    if (y == nullptr || u == nullptr || v == nullptr || width <= 0 || H == 0 ||
        !NewImage(image, width, H, reserved, allocator))
        return nullptr;
    const int32_t cw = (width + 1) / 2, ch = (H + 1) / 2;
    // Only the local pointers and pitches change, so a bottom-up source is read from its far end
    // and comes out upright as well as mirrored.
    Upright(y, yPitch, H, height < 0);
    Upright(u, uPitch, ch, height < 0);
    Upright(v, vPitch, ch, height < 0);
    const KemVideoKernelTable& k = KemVideoKernels;
    k.mirrorPlane(y, yPitch, KemYuv420ImageGetY(image), KemYuv420ImageGetYStride(image), width, H);
    // Planar chroma is mirrored plane by plane with its own rounded-up size, so no pairs have to
    // be kept together.
    k.mirrorPlane(u, uPitch, KemYuv420ImageGetU(image), KemYuv420ImageGetUStride(image), cw, ch);
    k.mirrorPlane(v, vPitch, KemYuv420ImageGetV(image), KemYuv420ImageGetVStride(image), cw, ch);
    return image;
}

KemYuv420Image* KemYuv420ImageConstructFromI420Buffer(KemYuv420Image* image, const uint8_t* buffer,
                                                      int32_t pitch, int32_t width, int32_t height,
                                                      KemAllocator* reserved, KemAllocator* allocator)
{
    ClearImage(image);
    // Checked before the plane addresses are computed; adding offsets to null would give U and V
    // values that pass a later null test.
    if (buffer == nullptr)
        return nullptr;
    const int32_t H = Abs(height);
    // For a pitch of 5 and 3 rows the chroma pitch is 3, U starts at byte 15 and V at 15 + 3·2 =
    // 21. H is positive for bottom-up buffers too, so the plane order in memory stays Y, U, V.
    const int32_t cp = PlanarChromaPitch(pitch);
    const uint8_t* u = buffer + intptr_t(pitch) * H;
    const uint8_t* v = u + intptr_t(cp) * ((H + 1) / 2);
    return KemYuv420ImageConstructFromI420Planes(image, buffer, pitch, u, cp, v, cp, width, height, reserved,
                                                 allocator);
}

KemYuv420Image* KemYuv420ImageConstructFromI422Planes(KemYuv420Image* image, const uint8_t* y, int32_t yPitch,
                                                      const uint8_t* u, int32_t uPitch, const uint8_t* v,
                                                      int32_t vPitch, int32_t width, int32_t height,
                                                      KemAllocator* reserved, KemAllocator* allocator)
{
    ClearImage(image);
    const int32_t H = Abs(height);
    if (y == nullptr || u == nullptr || v == nullptr || width <= 0 || H == 0 ||
        !NewImage(image, width, H, reserved, allocator))
        return nullptr;
    const int32_t cw = (width + 1) / 2;
    Upright(y, yPitch, H, height < 0);
    // 4:2:2 chroma has as many rows as luma, so all three planes are turned with H.
    Upright(u, uPitch, H, height < 0);
    Upright(v, vPitch, H, height < 0);
    const KemVideoKernelTable& k = KemVideoKernels;
    k.copyPlane(y, yPitch, KemYuv420ImageGetY(image), KemYuv420ImageGetYStride(image), width, H);
    const uint8_t* src[2] = {u, v};
    const int32_t pitches[2] = {uPitch, vPitch};
    uint8_t* dst[2] = {KemYuv420ImageGetU(image), KemYuv420ImageGetV(image)};
    const int32_t dstPitches[2] = {KemYuv420ImageGetUStride(image), KemYuv420ImageGetVStride(image)};
    for (int i = 0; i < 2; ++i)
    {
        // Each output row is made from two source rows, which halves the chroma height. Five rows
        // give two averaged rows, and source row 4 then goes into chroma row 2, which the storage
        // has because it is rounded up.
        k.averageRowPairs(src[i], pitches[i], dst[i], dstPitches[i], cw, H / 2);
        if (H & 1) // the odd last row goes unchanged into the extra chroma row
            k.copyPlane(src[i] + intptr_t(H - 1) * pitches[i], pitches[i],
                        dst[i] + intptr_t(H / 2) * dstPitches[i], dstPitches[i], cw, 1);
    }
    return image;
}

KemYuv420Image* KemYuv420ImageConstructFromI422Buffer(KemYuv420Image* image, const uint8_t* buffer,
                                                      int32_t pitch, int32_t width, int32_t height,
                                                      KemAllocator* reserved, KemAllocator* allocator)
{
    ClearImage(image);
    if (buffer == nullptr)
        return nullptr;
    const int32_t H = Abs(height);
    const int32_t cp = PlanarChromaPitch(pitch);
    const uint8_t* u = buffer + intptr_t(pitch) * H;
    // V starts after H chroma rows, not half as many as in the 4:2:0 buffer. With a pitch of 640
    // and 480 rows, U is at 307200 and V at 307200 + 320·480 = 460800.
    const uint8_t* v = u + intptr_t(cp) * H;
    return KemYuv420ImageConstructFromI422Planes(image, buffer, pitch, u, cp, v, cp, width, height, reserved,
                                                 allocator);
}

// ---- the driver -------------------------------------------------------------------------------

KemYuv420Image* KemYuv420ImageConstructUsingMediaFormatEx(KemYuv420Image* image, const KemMediaFormat* format,
                                                          const void* source, int32_t pitchPixels,
                                                          int32_t width, int32_t height, int32_t cropWidth,
                                                          int32_t cropHeight, int32_t cropX, int32_t cropY,
                                                          int32_t scalePercent, int32_t finalWidth,
                                                          int32_t finalHeight, int32_t rotation,
                                                          KemAllocator* reserved, KemAllocator* allocator)
{
    ClearImage(image);
    // A bottom-up picture is expressed by height alone; the pitch must be positive, and it counts
    // pixels, not bytes.
    if (format == nullptr || source == nullptr || allocator == nullptr || width <= 0 || height == 0 ||
        height == INT32_MIN || pitchPixels <= 0)
        return nullptr;
    const bool cropNeeded = cropWidth != width || cropHeight != height;
    const int32_t W = width, H = Abs(height);
    if (cropWidth <= 0 || cropHeight <= 0)
        return nullptr;
    // Held in 64 bits so that offset plus crop size cannot overflow in the tests below.
    int64_t x = cropX, y = cropY;
    if (W < cropWidth || H < cropHeight)
        return nullptr;
    // A negative offset asks for a centred window: a crop of 320 in a width of 640 starts at 160.
    if (x < 0)
        x = (W - cropWidth) / 2;
    else if (W < x + cropWidth)
        return nullptr;
    if (y < 0)
        y = (H - cropHeight) / 2;
    else if (H < y + cropHeight)
        return nullptr;
    const bool bottomUp = height < 0;
    // Crop offsets refer to the upright picture. With 480 rows and a crop of 100 rows at y = 20,
    // the window's lowest row comes first in memory, at 480 − 20 − 100 = 360. This must follow the
    // range check, which works on upright coordinates.
    if (bottomUp)
        y = H - y - cropHeight; // the window's first row in memory
    if (!ValidRotation(rotation) ||
        (scalePercent != 25 && scalePercent != 50 && scalePercent != 75 && scalePercent != 100))
        return nullptr;
    const uint32_t code = format->value;
    // An image source is exempt, since its own pitches are used.
    if (code != Code("*420") && int64_t(pitchPixels) < W)
        return nullptr; // rows would overlap
    // Work goes into local images, so image stays cleared until a result is complete.
    KemYuv420Image converted;
    if (!Convert(&converted, code, source, pitchPixels, W, H, bottomUp, cropNeeded, cropWidth, cropHeight,
                 int32_t(x), int32_t(y), rotation, scalePercent != 100, reserved, allocator))
        return nullptr;
    // The plain struct assignment hands the planes over to the caller, so converted must not be
    // destructed afterwards. finalWidth and finalHeight play no part without scaling.
    if (scalePercent == 100)
    {
        *image = converted;
        return image;
    }
    // The size is read back from the image because a quarter turn has exchanged the crop's width
    // and height.
    const int32_t cw = int32_t(KemYuv420ImageGetWidth(&converted));
    const int32_t chh = int32_t(KemYuv420ImageGetHeight(&converted));
    KemYuv420Image scaled;
    const bool ok =
        KemYuv420ImageConstructScaled(&scaled, scalePercent * cw / 100, scalePercent * chh / 100,
                                      KemYuv420ImageGetY(&converted), KemYuv420ImageGetYStride(&converted),
                                      KemYuv420ImageGetU(&converted), KemYuv420ImageGetUStride(&converted),
                                      KemYuv420ImageGetV(&converted), KemYuv420ImageGetVStride(&converted),
                                      cw, chh, reserved, allocator) != nullptr;
    // Released before the result is tested, so that both outcomes free it.
    KemYuv420ImageDestruct(&converted);
    if (!ok)
        return nullptr;
    // The final size is given for the unrotated picture: 320 × 240 with a rotation of 90 trims the
    // image to 240 × 320.
    int32_t fw = Swaps(rotation) ? finalHeight : finalWidth;
    int32_t fh = Swaps(rotation) ? finalWidth : finalHeight;
    // If either size is zero or negative, both are dropped and the scaled picture is kept whole.
    if (fw <= 0 || fh <= 0)
    {
        fw = int32_t(KemYuv420ImageGetWidth(&scaled));
        fh = int32_t(KemYuv420ImageGetHeight(&scaled));
    }
    // The two −1 centre the window, trimming surplus evenly from both sides up to rounding. A
    // final size larger than the scaled picture fails here.
    if (!KemYuv420ImageCrop(&scaled, fw, fh, -1, -1))
    {
        KemYuv420ImageDestruct(&scaled);
        return nullptr;
    }
    *image = scaled;
    return image;
}

KemYuv420Image* KemYuv420ImageConstructUsingMediaFormat(KemYuv420Image* image, const KemMediaFormat* format,
                                                        const void* source, int32_t pitchPixels,
                                                        int32_t width, int32_t height, KemAllocator* reserved,
                                                        KemAllocator* allocator)
{
    // The crop equals the whole picture, so the driver sees no crop. The absolute height is passed
    // because the crop size is always positive, while height keeps its sign for the row order.
    return KemYuv420ImageConstructUsingMediaFormatEx(image, format, source, pitchPixels, width, height,
                                                     Abs(width), Abs(height), 0, 0, 100, 0, 0, 0, reserved,
                                                     allocator);
}

KemYuv420Image* KemYuv420ImageConstructUsingMediaFormatCropped(
    KemYuv420Image* image, const KemMediaFormat* format, const void* source, int32_t pitchPixels,
    int32_t width, int32_t height, int32_t cropWidth, int32_t cropHeight, int32_t cropX, int32_t cropY,
    KemAllocator* reserved, KemAllocator* allocator)
{
    // The scale of 100 makes the two zero final sizes irrelevant, and the zero rotation keeps the
    // crop's orientation.
    return KemYuv420ImageConstructUsingMediaFormatEx(image, format, source, pitchPixels, width, height,
                                                     cropWidth, cropHeight, cropX, cropY, 100, 0, 0, 0,
                                                     reserved, allocator);
}

KemYuv420Image* KemYuv420ImageConstructFromVideoFrame(KemYuv420Image* image, const KemVideoFrame* frame,
                                                      KemAllocator* allocator)
{
    ClearImage(image);
    if (frame == nullptr)
        return nullptr;
    // The frame's width also serves as the pitch, so rows are taken to follow each other without
    // padding. The frame's rotation is used as it is and must be one of the four valid angles.
    return KemYuv420ImageConstructUsingMediaFormatEx(image, &frame->base.format, KemVideoFrameGetData(frame),
                                                     Abs(frame->width), frame->width, frame->height,
                                                     Abs(frame->width), Abs(frame->height), 0, 0, 100, 0, 0,
                                                     frame->rotation, KemAllocatorGetDefault(), allocator);
}

KemYuv420Image* KemYuv420ImageConstructFromVideoFrameFitted(KemYuv420Image* image, const KemVideoFrame* frame,
                                                            int32_t targetWidth, int32_t targetHeight,
                                                            int32_t rotation, KemAllocator* allocator)
{
    ClearImage(image);
    if (frame == nullptr)
        return nullptr;
    const int32_t W = Abs(frame->width), H = Abs(frame->height);
    // A target of 0 stands for the frame's own size. The result must be even, so an odd frame size
    // cannot be requested this way.
    const int32_t tw = targetWidth == 0 ? W : targetWidth;
    const int32_t th = targetHeight == 0 ? H : targetHeight;
    if (tw <= 0 || th <= 0 || (tw & 1) || (th & 1) || tw > W || th > H)
        return nullptr;
    const auto fits = [&](int64_t w, int64_t h) { return w <= W && h <= H; };
    // Starting point when no reduction fits: a window of the target size is cut from the middle
    // and not scaled.
    int32_t cw = tw, ch = th, scale = 100;
    // The source size that gives at least the target at 75 percent. For 320 the target is rounded
    // up to 324, a multiple of 6, and 324 / 3 · 4 = 432; 75 percent of that is 324, and the driver
    // trims the result to 320.
    const int64_t w75 = (int64_t(tw) + 5) / 6 * 6 / 3 * 4, h75 = (int64_t(th) + 5) / 6 * 6 / 3 * 4;
    // The strongest reduction is tried first, as it keeps the most of the picture. A 1280 × 720
    // frame with a target of 320 × 180 is used whole at 25 percent; a target of 640 × 360 fails
    // this test and takes 50 percent. The 64-bit products cannot overflow.
    if (fits(4 * int64_t(tw), 4 * int64_t(th)))
        cw = 4 * tw, ch = 4 * th, scale = 25;
    else if (fits(2 * int64_t(tw), 2 * int64_t(th)))
        cw = 2 * tw, ch = 2 * th, scale = 50;
    else if (fits(w75, h75))
        cw = int32_t(w75), ch = int32_t(h75), scale = 75;
    // The remainder of a negative sum is negative in C++, so 360 is added and the remainder taken
    // again: −90 becomes 270 and 450 becomes 90.
    const int32_t r = ((rotation + frame->rotation) % 360 + 360) % 360;
    // The crop offsets of −1 centre the window. tw and th are passed in the frame's orientation,
    // so a quarter turn yields a picture of th × tw.
    return KemYuv420ImageConstructUsingMediaFormatEx(image, &frame->base.format, KemVideoFrameGetData(frame),
                                                     W, frame->width, frame->height, cw, ch, -1, -1, scale,
                                                     tw, th, r, KemAllocatorGetDefault(), allocator);
}

// ---- back to packed pixels -------------------------------------------------------------------

uint8_t* KemYuv420ImageToPacked(const KemYuv420Image* image, uint8_t* destination, uint32_t pitchBytes,
                                int32_t ditherLevel)
{
    // Two bytes per pixel is the minimum pitch demanded; the slot is resolved in ToPackedBytes at
    // the time of the call.
    return ToPackedBytes(image, destination, pitchBytes, ditherLevel, &KemVideoKernelTable::i420ToYuyv, 2);
}
uint8_t* KemYuv420ImageToPackedUyvy(const KemYuv420Image* image, uint8_t* destination, uint32_t pitchBytes,
                                    int32_t ditherLevel)
{
    return ToPackedBytes(image, destination, pitchBytes, ditherLevel, &KemVideoKernelTable::i420ToUyvy, 2);
}
uint8_t* KemYuv420ImageToBgra(const KemYuv420Image* image, uint8_t* destination, uint32_t pitchBytes,
                              int32_t ditherLevel)
{
    return ToPackedBytes(image, destination, pitchBytes, ditherLevel, &KemVideoKernelTable::i420ToBgra, 4);
}
uint8_t* KemYuv420ImageToRgba(const KemYuv420Image* image, uint8_t* destination, uint32_t pitchBytes,
                              int32_t ditherLevel)
{
    return ToPackedBytes(image, destination, pitchBytes, ditherLevel, &KemVideoKernelTable::i420ToRgba, 4);
}
uint8_t* KemYuv420ImageToArgb(const KemYuv420Image* image, uint8_t* destination, uint32_t pitchBytes,
                              int32_t ditherLevel)
{
    return ToPackedBytes(image, destination, pitchBytes, ditherLevel, &KemVideoKernelTable::i420ToArgb, 4);
}
uint8_t* KemYuv420ImageToAbgr(const KemYuv420Image* image, uint8_t* destination, uint32_t pitchBytes,
                              int32_t ditherLevel)
{
    return ToPackedBytes(image, destination, pitchBytes, ditherLevel, &KemVideoKernelTable::i420ToAbgr, 4);
}
uint8_t* KemYuv420ImageToBgraBt709(const KemYuv420Image* image, uint8_t* destination, uint32_t pitchBytes,
                                   int32_t ditherLevel)
{
    return ToPackedBytes(image, destination, pitchBytes, ditherLevel, &KemVideoKernelTable::i420ToBgraBt709,
                         4);
}

uint8_t* KemYuv420ImageToRgbWithMatrix(const KemYuv420Image* image, uint8_t* destination, uint32_t pitchBytes,
                                       const KemVideoColorMatrix* matrix, int32_t ditherLevel)
{
    const uint32_t w = KemYuv420ImageGetWidth(image);
    // The unsigned 64-bit constant widens the product, so a large width cannot wrap below
    // pitchBytes.
    if (destination == nullptr || matrix == nullptr || uint64_t(pitchBytes) < 4ull * w ||
        pitchBytes > INT32_MAX)
        return nullptr;
    KemI420ToRgbaWithMatrix(KemYuv420ImageGetY(image), KemYuv420ImageGetYStride(image),
                            KemYuv420ImageGetU(image), KemYuv420ImageGetUStride(image),
                            KemYuv420ImageGetV(image), KemYuv420ImageGetVStride(image), destination,
                            int32_t(pitchBytes), int32_t(w), int32_t(KemYuv420ImageGetHeight(image)), matrix,
                            ditherLevel);
    return destination;
}

void KemYuv420ImageFlip(KemYuv420Image* image)
{
    // Works in place on storage that other images may share, so the caller has to make the image
    // writable first, keeping its pixels.
    KemVideoKernels.flipI420(KemYuv420ImageGetY(image), KemYuv420ImageGetYStride(image),
                             KemYuv420ImageGetU(image), KemYuv420ImageGetUStride(image),
                             KemYuv420ImageGetV(image), KemYuv420ImageGetVStride(image),
                             int32_t(KemYuv420ImageGetWidth(image)), int32_t(KemYuv420ImageGetHeight(image)));
}

int32_t KemYuv420ImageSharpen(const KemYuv420Image* source, const KemImagePlane* scratch,
                              KemYuv420Image* destination, int32_t level, KemAllocator* allocator)
{
    // Level 0 returns before the destination is looked at. The caller has to go on with the
    // source, because nothing has been copied.
    if (level == 0)
        return KemYuv420SharpenNothingToDo;
    if (level < 1 || level > 6)
        return KemYuv420SharpenBadLevel;
    const int32_t w = int32_t(KemYuv420ImageGetWidth(source));
    const int32_t h = int32_t(KemYuv420ImageGetHeight(source));
    if (KemYuv420ImageGetWidth(destination) < uint32_t(w) ||
        KemYuv420ImageGetHeight(destination) < uint32_t(h))
        return KemYuv420SharpenTooSmall;
    uint8_t* buffer = nullptr;
    uint8_t* scratchData = nullptr;
    int32_t scratchPitch = w;
    const uint32_t bytes = uint32_t(w) * uint32_t(h);
    // The caller's plane saves an allocation when it covers the picture in both directions; one
    // that is too small is ignored without an error.
    if (scratch != nullptr && scratch->data != nullptr && scratch->width >= w && scratch->height >= h)
    {
        scratchData = scratch->data;
        scratchPitch = KemImagePlaneGetPitch(scratch);
    }
    else if (bytes > 0)
    {
        // The temporary buffer is tightly packed, which is why scratchPitch started as w. An empty
        // picture skips the allocation and is not reported as out of memory.
        buffer = static_cast<uint8_t*>(KemAllocatorAllocate(allocator, bytes));
        if (buffer == nullptr)
            return KemYuv420SharpenNoMemory;
        scratchData = buffer;
    }
    // The kernel counts the other way round: level 1 passes 5 and level 6 passes 0. Luma is
    // written straight into the destination's storage, which must therefore be writable already.
    KemVideoKernels.sharpen(KemYuv420ImageGetY(source), KemYuv420ImageGetYStride(source), w, h, scratchData,
                            scratchPitch, KemYuv420ImageGetY(destination),
                            KemYuv420ImageGetYStride(destination), 6 - level);
    if (buffer != nullptr)
        KemAllocatorDeallocate(allocator, buffer, bytes);
    // Chroma is not sharpened: the destination first shares the source's planes and then gets
    // private copies, so that later writes to it do not reach the source. If that copy fails, the
    // luma has already been written although an error is returned.
    KemImagePlaneAssign(KemYuv420ImageGetUPlane(destination), &source->planes[1]);
    KemImagePlaneAssign(KemYuv420ImageGetVPlane(destination), &source->planes[2]);
    if (!KemImagePlaneMakeWritableCopy(KemYuv420ImageGetUPlane(destination)) ||
        !KemImagePlaneMakeWritableCopy(KemYuv420ImageGetVPlane(destination)))
        return KemYuv420SharpenNoMemory;
    return KemYuv420SharpenDone;
}

// ---- BMP --------------------------------------------------------------------------------------

namespace
{
// A bottom-up file (positive height) is read from its last stored row; a top-down one from
// its first; either way the image comes out upright.
KemYuv420Image* FromBmpPixels(KemYuv420Image* image, const KemBmpInfo& info, const uint8_t* pixels,
                              KemAllocator* reserved, KemAllocator* allocator)
{
    // BMP and this code use opposite signs: a positive BMP height means bottom-up, which
    // FromPacked expects as negative. A file height of 100 is passed as −100.
    return KemYuv420ImageConstructFrom24BG(image, pixels, info.pitch, info.width, -info.height, reserved,
                                           allocator);
}
} // namespace

KemYuv420Image* KemYuv420ImageConstructFromBmpBytes(KemYuv420Image* image, const uint8_t* bytes, size_t size,
                                                    KemAllocator* reserved, KemAllocator* allocator)
{
    ClearImage(image);
    KemBmpInfo info;
    // The size is given twice because the header and the whole file are in the same buffer; the
    // file loader passes the header's size and the file's size separately.
    if (bytes == nullptr || !KemBmpParseHeader(bytes, size, size, &info))
        return nullptr;
    return FromBmpPixels(image, info, bytes + info.dataOffset, reserved, allocator);
}

KemYuv420Image* KemYuv420ImageConstructFromBmpFile(KemYuv420Image* image, const char* path,
                                                   KemAllocator* reserved, KemAllocator* allocator)
{
    ClearImage(image);
    if (path == nullptr || allocator == nullptr)
        return nullptr;
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr)
        return nullptr;
    struct stat st;
    uint8_t header[KemBmpHeaderSize];
    KemBmpInfo info;
    uint8_t* pixels = nullptr;
    KemYuv420Image* result = nullptr;
    // The order matters: the size in st is meaningful only for a regular file, the header is
    // parsed only when fully read, and pixelBytes is valid only after parsing. The allocator's
    // limit is checked before anything is requested.
    if (fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode) &&
        std::fread(header, 1, sizeof(header), file) == sizeof(header) &&
        KemBmpParseHeader(header, sizeof(header), uint64_t(st.st_size), &info) &&
        info.pixelBytes <= allocator->maxSize)
    {
        pixels = static_cast<uint8_t*>(KemAllocatorAllocate(allocator, info.pixelBytes));
        // Pixel data need not follow the header directly, so the position is set explicitly. A
        // short read gives no image rather than one with undefined rows.
        if (pixels != nullptr && std::fseek(file, long(info.dataOffset), SEEK_SET) == 0 &&
            std::fread(pixels, 1, info.pixelBytes, file) == info.pixelBytes)
            result = FromBmpPixels(image, info, pixels, reserved, allocator);
    }
    // The conversion has written the image's own storage, so the file's pixels can go on success
    // as well as on failure. pixels is non-null only if info was filled in, so the size is valid
    // here.
    if (pixels != nullptr)
        KemAllocatorDeallocate(allocator, pixels, info.pixelBytes);
    std::fclose(file);
    return result;
}
