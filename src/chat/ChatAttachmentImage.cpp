#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include <cairo.h>
#include <fmt/format.h>
#include <gif_lib.h>
#include <turbojpeg.h>
#include <webp/decode.h>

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

std::uint32_t readBig32(const std::string& data, std::size_t at);

// The pieces of a PNG file that go to the decoder, in order.
struct PngPieces {
    std::vector<std::string_view> pieces;
    std::size_t piece = 0;
    std::size_t offset = 0;
};

cairo_status_t readPngPieces(void* closure, unsigned char* out, unsigned int length) {
    auto* reader = static_cast<PngPieces*>(closure);
    while (length > 0) {
        if (reader->piece == reader->pieces.size()) return CAIRO_STATUS_READ_ERROR;
        const auto piece = reader->pieces[reader->piece];
        const std::size_t take = std::min<std::size_t>(length, piece.size() - reader->offset);
        std::memcpy(out, piece.data() + reader->offset, take);
        out += take;
        length -= static_cast<unsigned int>(take);
        reader->offset += take;
        if (reader->offset == piece.size()) {
            ++reader->piece;
            reader->offset = 0;
        }
    }
    return CAIRO_STATUS_SUCCESS;
}

// The PNG without its text chunks: the decoder would inflate every compressed one (a few kilobytes
// can hold megabytes of text) only to drop it, as no text changes a pixel. Everything else goes as
// it is, a chunk that runs past the end of the file too, so that a damaged file fails as before.
std::vector<std::string_view> withoutTextChunks(const std::string& data) {
    constexpr std::size_t kSignatureBytes = 8;
    const std::string_view all(data);
    std::vector<std::string_view> pieces;
    std::size_t start = 0;  // of the piece being gathered
    std::size_t at = kSignatureBytes;
    while (data.size() - at >= 12) {
        const std::uint64_t length = readBig32(data, at);
        if (length > data.size() - at - 12) break;
        const auto type = all.substr(at + 4, 4);
        const std::size_t next = at + 12 + static_cast<std::size_t>(length);
        if (type == "tEXt" || type == "zTXt" || type == "iTXt") {
            if (at > start) pieces.push_back(all.substr(start, at - start));
            start = next;
        }
        at = next;
    }
    if (data.size() > start) pieces.push_back(all.substr(start));
    return pieces;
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
    PngPieces reader{withoutTextChunks(data)};
    Surface surface(cairo_image_surface_create_from_png_stream(&readPngPieces, &reader));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    return surface;
}

// A decoded picture: its pixels and the size the picture itself states (the pixels may be fewer).
struct Decoded {
    Surface surface;
    int width = 0;
    int height = 0;
};

Decoded decodeJpeg(const std::string& data);

bool isJpeg(const std::string& data) {
    return data.size() >= 3 && data.compare(0, 3, "\xff\xd8\xff") == 0;
}

bool isGif(const std::string& data) {
    return data.size() >= 6 && (data.compare(0, 6, "GIF87a") == 0 || data.compare(0, 6, "GIF89a") == 0);
}

bool isWebp(const std::string& data) {
    return data.size() >= 12 && data.compare(0, 4, "RIFF") == 0 && data.compare(8, 4, "WEBP") == 0;
}

// Cairo's pixels are premultiplied by their alpha.
std::uint32_t premultiplied(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    auto times = [a](std::uint8_t c) { return static_cast<std::uint32_t>((c * a + 127) / 255); };
    return (static_cast<std::uint32_t>(a) << 24) | (times(r) << 16) | (times(g) << 8) | times(b);
}

// A new picture ready for its pixels to be written directly, or nothing when Cairo cannot make it.
Surface writableSurface(int width, int height) {
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    cairo_surface_flush(surface.get());
    return surface;
}

// The first frame of a GIF, on the canvas its screen descriptor names.
Surface decodeGif(const std::string& data) {
    PngReader reader{data};
    auto read = [](GifFileType* gif, GifByteType* out, int length) -> int {
        auto* r = static_cast<PngReader*>(gif->UserData);
        const std::size_t take =
            std::min<std::size_t>(static_cast<std::size_t>(length), r->data.size() - r->offset);
        std::memcpy(out, r->data.data() + r->offset, take);
        r->offset += take;
        return static_cast<int>(take);
    };
    int error = 0;
    std::unique_ptr<GifFileType, void (*)(GifFileType*)> gif(DGifOpen(&reader, read, &error),
                                                             [](GifFileType* g) {
                                                                 int ignored = 0;
                                                                 DGifCloseFile(g, &ignored);
                                                             });
    // The size comes first, in the screen descriptor: nothing is decoded for a picture over the limit.
    if (!gif || gif->SWidth <= 0 || gif->SHeight <= 0 ||
        !withinPixelLimit(static_cast<std::uint64_t>(gif->SWidth), static_cast<std::uint64_t>(gif->SHeight)))
        return nullptr;
    // Frames are read up to the first image only: the rest of an animation is never decoded.
    int transparent = -1;
    while (true) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) return nullptr;
        if (record == TERMINATE_RECORD_TYPE) return nullptr;
        if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) return nullptr;
            while (block) {
                if (code == GRAPHICS_EXT_FUNC_CODE && block[0] >= 4 && (block[1] & 0x01))
                    transparent = block[4];
                if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) return nullptr;
            }
            continue;
        }
        if (record != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return nullptr;
        const GifImageDesc& frame = gif->Image;
        const ColorMapObject* colours = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
        if (!colours || frame.Width <= 0 || frame.Height <= 0 || frame.Left < 0 || frame.Top < 0 ||
            frame.Left + frame.Width > gif->SWidth || frame.Top + frame.Height > gif->SHeight)
            return nullptr;
        std::vector<GifPixelType> rows(static_cast<std::size_t>(frame.Width) * frame.Height);
        auto line = [&](int y) { return rows.data() + static_cast<std::size_t>(y) * frame.Width; };
        if (frame.Interlace) {
            constexpr int kStart[] = {0, 4, 2, 1};
            constexpr int kStep[] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass)
                for (int y = kStart[pass]; y < frame.Height; y += kStep[pass])
                    if (DGifGetLine(gif.get(), line(y), frame.Width) == GIF_ERROR) return nullptr;
        } else {
            for (int y = 0; y < frame.Height; ++y)
                if (DGifGetLine(gif.get(), line(y), frame.Width) == GIF_ERROR) return nullptr;
        }
        Surface surface = writableSurface(gif->SWidth, gif->SHeight);
        if (!surface) return nullptr;
        unsigned char* pixels = cairo_image_surface_get_data(surface.get());
        const int stride = cairo_image_surface_get_stride(surface.get());
        std::memset(pixels, 0, static_cast<std::size_t>(stride) * gif->SHeight);  // transparent canvas
        for (int y = 0; y < frame.Height; ++y) {
            auto* out =
                reinterpret_cast<std::uint32_t*>(pixels + static_cast<std::size_t>(y + frame.Top) * stride) +
                frame.Left;
            for (int x = 0; x < frame.Width; ++x) {
                const int index = line(y)[x];
                if (index == transparent || index >= colours->ColorCount) continue;
                const GifColorType& c = colours->Colors[index];
                out[x] = premultiplied(c.Red, c.Green, c.Blue, 255);
            }
        }
        cairo_surface_mark_dirty(surface.get());
        return surface;
    }
}

Surface decodeWebp(const std::string& data) {
    auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    int width = 0, height = 0;
    // The size comes first, from the headers: nothing is decoded for a picture over the limit.
    if (!WebPGetInfo(bytes, data.size(), &width, &height) || width <= 0 || height <= 0 ||
        !withinPixelLimit(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)))
        return nullptr;
    Surface surface = writableSurface(width, height);
    if (!surface) return nullptr;
    unsigned char* pixels = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    const std::size_t size = static_cast<std::size_t>(stride) * height;
    // Straight alpha in the byte order of Cairo's words, premultiplied afterwards.
    auto* decoded = std::endian::native == std::endian::little
                        ? WebPDecodeBGRAInto(bytes, data.size(), pixels, size, stride)
                        : WebPDecodeARGBInto(bytes, data.size(), pixels, size, stride);
    if (!decoded) return nullptr;
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(pixels + static_cast<std::size_t>(y) * stride);
        for (int x = 0; x < width; ++x) {
            const std::uint32_t p = row[x];
            row[x] = premultiplied(static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 8),
                                   static_cast<std::uint8_t>(p), static_cast<std::uint8_t>(p >> 24));
        }
    }
    cairo_surface_mark_dirty(surface.get());
    return surface;
}

// A picture decoded at its own size.
Decoded wholeSize(Surface surface) {
    if (!surface) return {};
    const int width = cairo_image_surface_get_width(surface.get());
    const int height = cairo_image_surface_get_height(surface.get());
    return {std::move(surface), width, height};
}

// The picture the bytes hold, read by what they are, not by the name they came with.
Decoded decodeImage(const std::string& data) {
    if (isJpeg(data)) return decodeJpeg(data);
    if (isGif(data)) return wholeSize(decodeGif(data));
    if (isWebp(data)) return wholeSize(decodeWebp(data));
    return wholeSize(decodePng(data));
}

// The longer side a picture of that size is sent at.
int sentLongSide(int width, int height) {
    return std::min(std::max(width, height), ChatAttachmentLoader::kMaxLongSide);
}

// The scans of a JPEG, counted from its markers without decoding anything: every start of a scan
// before the end of the picture. Entropy-coded data runs to the next marker that is neither a
// stuffed zero nor a restart, and bytes between segments are passed over, as the decoder does.
std::uint64_t scansIn(const std::string& data) {
    auto byte = [&](std::size_t at) { return static_cast<unsigned char>(data[at]); };
    std::uint64_t scans = 0;
    std::size_t at = 2;  // past the start of the picture
    while (at + 1 < data.size()) {
        if (byte(at) != 0xFF || byte(at + 1) == 0xFF) {
            ++at;
            continue;
        }
        const unsigned char marker = byte(at + 1);
        at += 2;
        if (marker == 0xD9) break;  // the end of the picture
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // no length
        if (at + 1 >= data.size()) break;
        at += (static_cast<std::size_t>(byte(at)) << 8) | byte(at + 1);  // the length counts itself
        if (marker != 0xDA) continue;
        ++scans;
        while (at + 1 < data.size()) {
            const void* found = std::memchr(data.data() + at, 0xFF, data.size() - at);
            if (!found) return scans;
            at = static_cast<std::size_t>(static_cast<const char*>(found) - data.data());
            if (at + 1 >= data.size()) return scans;
            const unsigned char next = byte(at + 1);
            if (next != 0x00 && next != 0xFF && (next < 0xD0 || next > 0xD7)) break;
            at += next == 0xFF ? 1 : 2;
        }
    }
    return scans;
}

Decoded decodeJpeg(const std::string& data) {
    TjHandle handle(tjInitDecompress());
    if (!handle) return {};
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    if (tjDecompressHeader3(handle.get(), bytes, static_cast<unsigned long>(data.size()), &width, &height,
                            &subsampling, &colorspace) != 0 ||
        width <= 0 || height <= 0 ||
        !withinPixelLimit(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)))
        return {};
    // Each scan is a pass over the whole picture, and a progressive picture may hold hundreds: one
    // whose scans would take too long over its pixels is refused before anything is decoded.
    const auto pixelCount = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    if (scansIn(data) > ChatAttachmentLoader::kMaxDecodedScanPixels / pixelCount) return {};
    // A picture larger than it is sent is decoded at a half, a quarter or an eighth of its size
    // when that still holds the size it is sent at: the decoder reduces it as it goes, in a fraction
    // of the time and memory of the whole picture, which would only be shrunk afterwards.
    const int wanted = sentLongSide(width, height);
    int divisor = 1;
    while (divisor < 8 && (std::max(width, height) + 2 * divisor - 1) / (2 * divisor) >= wanted) divisor *= 2;
    const int decodedWidth = (width + divisor - 1) / divisor;
    const int decodedHeight = (height + divisor - 1) / divisor;
    Surface surface = writableSurface(decodedWidth, decodedHeight);
    if (!surface) return {};
    unsigned char* pixels = cairo_image_surface_get_data(surface.get());
    int stride = cairo_image_surface_get_stride(surface.get());
    // However the scans were counted, the decoder itself stops beyond 500.
    if (tjDecompress2(handle.get(), bytes, static_cast<unsigned long>(data.size()), pixels, decodedWidth,
                      stride, decodedHeight, cairoPixelFormat(), TJFLAG_LIMITSCANS) != 0)
        return {};
    cairo_surface_mark_dirty(surface.get());
    return {std::move(surface), width, height};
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
    // The bytes say what the picture is, whatever its name says (a JPEG saved as .png).
    const Decoded source = decodeImage(unchanged.data);
    if (!source.surface) return unchanged;
    const int w = source.width;
    const int h = source.height;
    const double scale = std::min(static_cast<double>(kMaxLongSide) / std::max(w, h), 1.0);
    const int width = std::max(1, static_cast<int>(std::lround(scale * w)));
    const int height = std::max(1, static_cast<int>(std::lround(scale * h)));
    Surface bitmap = scaled(source.surface.get(), width, height);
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
