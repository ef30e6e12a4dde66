#include "Capture/KemMjpegDecoder.h"

#include <csetjmp>
#include <cstdio>
#include <new>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

struct KemMjpegDecoder
{
    jpeg_decompress_struct info;
    struct Error
    {
        jpeg_error_mgr manager;
        jmp_buf jump;
        bool truncated; // the data ended inside the picture (the rest would be filler)
    } error;
};

namespace
{
void Fail(j_common_ptr info)
{
    auto* e = reinterpret_cast<KemMjpegDecoder::Error*>(info->err);
    longjmp(e->jump, 1);
}

// Damaged camera pictures are common; the caller logs what matters.
void Quiet(j_common_ptr) {}

void Note(j_common_ptr info, int level)
{
    auto* e = reinterpret_cast<KemMjpegDecoder::Error*>(info->err);
    if (level < 0 && e->manager.msg_code == JWRN_JPEG_EOF)
        e->truncated = true;
}
} // namespace

KemMjpegDecoder* KemMjpegDecoderCreate()
{
    auto* d = new (std::nothrow) KemMjpegDecoder;
    if (!d)
        return nullptr;
    d->info.err = jpeg_std_error(&d->error.manager);
    d->error.manager.error_exit = &Fail;
    d->error.manager.output_message = &Quiet;
    d->error.manager.emit_message = &Note;
    if (setjmp(d->error.jump))
    {
        delete d;
        return nullptr;
    }
    jpeg_create_decompress(&d->info);
    return d;
}

void KemMjpegDecoderDestroy(KemMjpegDecoder* d)
{
    if (!d)
        return;
    jpeg_destroy_decompress(&d->info);
    delete d;
}

bool KemMjpegDecoderGetSize(KemMjpegDecoder* d, const uint8_t* data, size_t size, uint32_t* width, uint32_t* height)
{
    if (!data || size < 4)
        return false;
    if (setjmp(d->error.jump))
    {
        jpeg_abort_decompress(&d->info);
        return false;
    }
    jpeg_mem_src(&d->info, data, (unsigned long)size);
    if (jpeg_read_header(&d->info, TRUE) != JPEG_HEADER_OK)
    {
        jpeg_abort_decompress(&d->info);
        return false;
    }
    *width = d->info.image_width;
    *height = d->info.image_height;
    jpeg_abort_decompress(&d->info);
    return true;
}

bool KemMjpegDecoderDecodeBgra(KemMjpegDecoder* d, const uint8_t* data, size_t size, uint8_t* out, uint32_t stride,
                               uint32_t width, uint32_t height)
{
    if (!data || size < 4 || stride < 4ull * width)
        return false;
    if (setjmp(d->error.jump))
    {
        jpeg_abort_decompress(&d->info);
        return false;
    }
    jpeg_mem_src(&d->info, data, (unsigned long)size);
    if (jpeg_read_header(&d->info, TRUE) != JPEG_HEADER_OK || d->info.image_width != width ||
        d->info.image_height != height)
    {
        jpeg_abort_decompress(&d->info);
        return false;
    }
    d->info.out_color_space = JCS_EXT_BGRA;
    // Chroma samples are repeated, not interpolated, as the usual converters do.
    d->info.do_fancy_upsampling = FALSE;
    d->error.truncated = false;
    jpeg_start_decompress(&d->info);
    if (d->info.output_width != width || d->info.output_height != height || d->info.output_components != 4)
    {
        jpeg_abort_decompress(&d->info);
        return false;
    }
    while (d->info.output_scanline < height)
    {
        JSAMPROW rows[4];
        JDIMENSION first = d->info.output_scanline;
        int n = 0;
        for (; n < 4 && first + n < height; ++n)
            rows[n] = out + (size_t)(first + n) * stride;
        if (jpeg_read_scanlines(&d->info, rows, (JDIMENSION)n) == 0)
        {
            jpeg_abort_decompress(&d->info);
            return false;
        }
    }
    if (d->error.truncated)
    {
        jpeg_abort_decompress(&d->info);
        return false;
    }
    jpeg_finish_decompress(&d->info);
    return !d->error.truncated;
}
