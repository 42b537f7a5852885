#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include <cairo.h>
#include <fmt/format.h>
#include <turbojpeg.h>

#include "chat/ChatAttachmentLoader.hpp"
#include "platform/Log.hpp"

namespace velmora {

namespace {

struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};
struct TjDeleter {
    void operator()(void* h) const { tjDestroy(h); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using Context = std::unique_ptr<cairo_t, ContextDeleter>;
using TjHandle = std::unique_ptr<void, TjDeleter>;

// Cairo keeps each pixel as a native-endian 32-bit ARGB word.
int cairoPixelFormat() {
    return std::endian::native == std::endian::little ? TJPF_BGRA : TJPF_ARGB;
}

struct PngReader {
    const std::string& data;
    std::size_t offset = 0;
};

cairo_status_t readPngChunk(void* closure, unsigned char* out, unsigned int length) {
    auto* reader = static_cast<PngReader*>(closure);
    if (reader->data.size() - reader->offset < length) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(out, reader->data.data() + reader->offset, length);
    reader->offset += length;
    return CAIRO_STATUS_SUCCESS;
}

std::uint32_t readBig32(const std::string& data, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(data[at + i]);
    return value;
}

bool withinPixelLimit(std::uint64_t width, std::uint64_t height) {
    return width * height <= ChatAttachmentLoader::kMaxDecodedPixels;
}

Surface decodePng(const std::string& data) {
    // The size comes first, in the header chunk: nothing is decoded for a picture over the limit.
    constexpr std::string_view kSignature = "\x89PNG\r\n\x1a\n";
    if (data.size() < 24 || data.compare(0, kSignature.size(), kSignature) != 0 ||
        data.compare(12, 4, "IHDR") != 0 || !withinPixelLimit(readBig32(data, 16), readBig32(data, 20)))
        return nullptr;
    PngReader reader{data};
    Surface surface(cairo_image_surface_create_from_png_stream(&readPngChunk, &reader));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    return surface;
}

Surface decodeJpeg(const std::string& data) {
    TjHandle handle(tjInitDecompress());
    if (!handle) return nullptr;
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    if (tjDecompressHeader3(handle.get(), bytes, static_cast<unsigned long>(data.size()), &width, &height,
                            &subsampling, &colorspace) != 0 ||
        width <= 0 || height <= 0 ||
        !withinPixelLimit(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)))
        return nullptr;
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    cairo_surface_flush(surface.get());
    unsigned char* pixels = cairo_image_surface_get_data(surface.get());
    int stride = cairo_image_surface_get_stride(surface.get());
    // A progressive picture may repeat its scans without end, each one a full pass over the
    // picture: beyond 500 scans it is refused rather than decoded for minutes.
    if (tjDecompress2(handle.get(), bytes, static_cast<unsigned long>(data.size()), pixels, width, stride,
                      height, cairoPixelFormat(), TJFLAG_LIMITSCANS) != 0)
        return nullptr;
    cairo_surface_mark_dirty(surface.get());
    return surface;
}

// The bitmap drawn at the new size with the best filter, on opaque white (JPEG keeps no alpha).
Surface scaled(cairo_surface_t* source, int width, int height) {
    Surface target(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    if (cairo_surface_status(target.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    Context cr(cairo_create(target.get()));
    cairo_set_source_rgb(cr.get(), 1, 1, 1);
    cairo_paint(cr.get());
    cairo_scale(cr.get(), static_cast<double>(width) / cairo_image_surface_get_width(source),
                static_cast<double>(height) / cairo_image_surface_get_height(source));
    cairo_set_source_surface(cr.get(), source, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr.get()), CAIRO_FILTER_BEST);
    cairo_paint(cr.get());
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    cairo_surface_flush(target.get());
    return target;
}

std::optional<std::string> encodeJpeg(cairo_surface_t* surface, int quality) {
    TjHandle handle(tjInitCompress());
    if (!handle) return std::nullopt;
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    int status = tjCompress2(handle.get(), cairo_image_surface_get_data(surface),
                             cairo_image_surface_get_width(surface), cairo_image_surface_get_stride(surface),
                             cairo_image_surface_get_height(surface), cairoPixelFormat(), &jpeg, &size,
                             TJSAMP_420, quality, 0);
    std::optional<std::string> out;
    if (status == 0 && jpeg && size > 0) out.emplace(reinterpret_cast<const char*>(jpeg), size);
    tjFree(jpeg);
    return out;
}

}  // namespace

ChatAttachmentLoader::WireImage ChatAttachmentLoader::wireImage(std::string data, std::string mimeType) {
    WireImage unchanged{std::move(data), std::move(mimeType)};
    if (unchanged.data.size() <= kReencodeAboveBytes) return unchanged;
    Surface source =
        unchanged.mimeType == "image/jpeg" ? decodeJpeg(unchanged.data) : decodePng(unchanged.data);
    if (!source) return unchanged;
    const int w = cairo_image_surface_get_width(source.get());
    const int h = cairo_image_surface_get_height(source.get());
    const double scale = std::min(static_cast<double>(kMaxLongSide) / std::max(w, h), 1.0);
    const int width = std::max(1, static_cast<int>(std::lround(scale * w)));
    const int height = std::max(1, static_cast<int>(std::lround(scale * h)));
    Surface bitmap = scaled(source.get(), width, height);
    if (!bitmap) return unchanged;

    // The quality is lowered by repeated subtraction, so 0.3 is tried too: six encodings at most.
    double quality = 0.8;
    auto jpeg = encodeJpeg(bitmap.get(), static_cast<int>(std::lround(quality * 100)));
    if (!jpeg) return unchanged;
    while (jpeg->size() > kReencodeAboveBytes && quality > 0.4) {
        quality -= 0.1;
        jpeg = encodeJpeg(bitmap.get(), static_cast<int>(std::lround(quality * 100)));
        if (!jpeg) return unchanged;
    }
    if (jpeg->size() >= unchanged.data.size()) return unchanged;
    logLine(fmt::format("[attachments] screenshot {} bytes → {} bytes JPEG at {} px", unchanged.data.size(),
                        jpeg->size(), std::max(width, height)));
    return {std::move(*jpeg), "image/jpeg"};
}

}  // namespace velmora
