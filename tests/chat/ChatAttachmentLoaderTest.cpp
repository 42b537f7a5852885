#include <sys/stat.h>

#include <array>
#include <fstream>
#include <random>
#include <vector>

#include <fmt/format.h>
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <turbojpeg.h>
#include <webp/encode.h>

#include "base/Base64.hpp"
#include "base/Text.hpp"
#include "chat/ChatAttachmentLoader.hpp"
#include "sim/QueuedMainExecutor.hpp"
#include "sim/VirtualClock.hpp"
#include "testing/CapturingLog.hpp"
#include "testing/Growth.hpp"
#include "testing/TempDir.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// An RGB picture as a JPEG made by libjpeg-turbo, at 4:4:4 (empty when the encoder fails).
std::string encodeJpeg(const std::vector<unsigned char>& rgb, int w, int h, int quality, int flags = 0) {
    tjhandle handle = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    std::string out;
    if (tjCompress2(handle, rgb.data(), w, 0, h, TJPF_RGB, &jpeg, &size, TJSAMP_444, quality, flags) == 0)
        out.assign(reinterpret_cast<const char*>(jpeg), size);
    tjFree(jpeg);
    tjDestroy(handle);
    return out;
}

// A grayscale (or, with three channels, RGB) PNG written with stored deflate blocks: a second,
// independent encoder whose file size is known in advance (about width × height × channels bytes).
class TinyPngWriter {
  public:
    // `pixel(x, y)` gives the x-th byte of row y; with one bit per sample, each byte holds eight.
    static std::string write(int width, int height, const std::function<std::uint8_t(int, int)>& pixel,
                             int channels = 1, int bitDepth = 8) {
        const int rowBytes = (width * channels * bitDepth + 7) / 8;
        std::string raw;
        raw.reserve(static_cast<std::size_t>(rowBytes + 1) * static_cast<std::size_t>(height));
        for (int y = 0; y < height; ++y) {
            raw.push_back('\0');  // filter: none
            for (int x = 0; x < rowBytes; ++x) raw.push_back(static_cast<char>(pixel(x, y)));
        }
        std::string zlib = "\x78\x01";
        for (std::size_t pos = 0; pos < raw.size() || pos == 0;) {
            std::size_t n = std::min<std::size_t>(65535, raw.size() - pos);
            bool last = pos + n == raw.size();
            zlib.push_back(last ? '\x01' : '\x00');
            auto len = static_cast<std::uint16_t>(n);
            zlib.push_back(static_cast<char>(len & 0xFF));
            zlib.push_back(static_cast<char>(len >> 8));
            zlib.push_back(static_cast<char>(~len & 0xFF));
            zlib.push_back(static_cast<char>((~len >> 8) & 0xFF));
            zlib.append(raw, pos, n);
            pos += n;
            if (last) break;
        }
        std::uint32_t a = 1, b = 0;
        for (unsigned char c : raw) {
            a = (a + c) % 65521;
            b = (b + a) % 65521;
        }
        appendBig(zlib, (b << 16) | a);

        std::string png = "\x89PNG\r\n\x1a\n";
        std::string ihdr;
        appendBig(ihdr, static_cast<std::uint32_t>(width));
        appendBig(ihdr, static_cast<std::uint32_t>(height));
        ihdr += std::string(1, static_cast<char>(bitDepth)) + static_cast<char>(channels == 3 ? 2 : 0) +
                std::string(3, '\0');
        chunk(png, "IHDR", ihdr);
        chunk(png, "IDAT", zlib);
        chunk(png, "IEND", "");
        return png;
    }

    static void appendChunk(std::string& png, const char* type, const std::string& data) {
        chunk(png, type, data);
    }

  private:
    static void appendBig(std::string& s, std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>((v >> shift) & 0xFF));
    }
    static std::uint32_t crc(const std::string& data) {
        static const auto table = [] {
            std::array<std::uint32_t, 256> t{};
            for (std::uint32_t n = 0; n < 256; ++n) {
                std::uint32_t c = n;
                for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
                t[n] = c;
            }
            return t;
        }();
        std::uint32_t c = 0xFFFFFFFFu;
        for (unsigned char ch : data) c = table[(c ^ ch) & 0xFF] ^ (c >> 8);
        return c ^ 0xFFFFFFFFu;
    }
    static void chunk(std::string& png, const char* type, const std::string& data) {
        appendBig(png, static_cast<std::uint32_t>(data.size()));
        std::string body = std::string(type) + data;
        png += body;
        appendBig(png, crc(body));
    }
};

// A smooth screenshot-like picture: gradients and a few flat panels.
std::uint8_t screenshotPixel(int x, int y) {
    if ((x / 400 + y / 300) % 3 == 0) return 40;
    return static_cast<std::uint8_t>((x / 16 + y / 12) % 256);
}

// The JPEG's pixel size, read from its first start-of-frame marker.
std::pair<int, int> jpegSize(const std::string& jpeg) {
    for (std::size_t i = 2; i + 9 < jpeg.size();) {
        auto marker = static_cast<unsigned char>(jpeg[i + 1]);
        auto length =
            (static_cast<unsigned char>(jpeg[i + 2]) << 8) | static_cast<unsigned char>(jpeg[i + 3]);
        if (marker == 0xC0 || marker == 0xC2) {
            int h = (static_cast<unsigned char>(jpeg[i + 5]) << 8) | static_cast<unsigned char>(jpeg[i + 6]);
            int w = (static_cast<unsigned char>(jpeg[i + 7]) << 8) | static_cast<unsigned char>(jpeg[i + 8]);
            return {w, h};
        }
        i += 2 + static_cast<std::size_t>(length);
    }
    return {0, 0};
}

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(WireImageTest, ALargePngBecomesASmallerJpegOfAtMost1800Pixels) {
    testing::ScopedCapturingLog log;
    std::string png = TinyPngWriter::write(3600, 1668, screenshotPixel);
    ASSERT_GT(png.size(), 6'000'000u);
    auto wire = ChatAttachmentLoader::wireImage(png, "image/png");
    EXPECT_EQ(wire.mimeType, "image/jpeg");
    EXPECT_LE(wire.data.size(), ChatAttachmentLoader::kReencodeAboveBytes);
    EXPECT_EQ(jpegSize(wire.data), (std::pair{1800, 834}));
    EXPECT_TRUE(log->contains(fmt::format("[attachments] screenshot {} bytes → {} bytes JPEG at 1800 px",
                                          png.size(), wire.data.size())));
}

TEST(WireImageTest, SmallUndecodableAndUnknownImagesGoOutAsTheyAre) {
    std::string exact(ChatAttachmentLoader::kReencodeAboveBytes, 'x');
    EXPECT_EQ(ChatAttachmentLoader::wireImage(exact, "image/png").data, exact);
    std::string corrupt(ChatAttachmentLoader::kReencodeAboveBytes + 1, 'x');
    auto wire = ChatAttachmentLoader::wireImage(corrupt, "image/png");
    EXPECT_EQ(wire.data, corrupt);
    EXPECT_EQ(wire.mimeType, "image/png");
    // Noise needs lower qualities before it fits; a picture already within 1800 px keeps its size.
    std::mt19937 noise(7);
    std::string png = TinyPngWriter::write(
        1800, 1800, [&](int, int) { return static_cast<std::uint8_t>(noise()); }, 3);
    wire = ChatAttachmentLoader::wireImage(png, "image/png");
    EXPECT_EQ(wire.mimeType, "image/jpeg");
    EXPECT_LE(wire.data.size(), ChatAttachmentLoader::kReencodeAboveBytes);
    EXPECT_EQ(jpegSize(wire.data), (std::pair{1800, 1800}));
}

// A few megabytes of PNG can state more pixels than is sane to decode: such a picture goes out as it
// is, undecoded, while one just within the limit is still shrunk.
TEST(WireImageTest, APictureOverThePixelLimitIsNotDecoded) {
    const auto blank = [](int, int) { return std::uint8_t{0}; };
    // One bit a pixel keeps the file small: 8000 × 6000 is 48 million pixels in 6 MB.
    const std::string over = TinyPngWriter::write(8000, 6000, blank, 1, 1);
    ASSERT_GT(8000ull * 6000, ChatAttachmentLoader::kMaxDecodedPixels);
    ASSERT_GT(over.size(), ChatAttachmentLoader::kReencodeAboveBytes);
    auto wire = ChatAttachmentLoader::wireImage(over, "image/png");
    EXPECT_EQ(wire.mimeType, "image/png");
    EXPECT_EQ(wire.data, over);

    const std::string within = TinyPngWriter::write(8000, 5000, blank, 1, 1);
    ASSERT_LE(8000ull * 5000, ChatAttachmentLoader::kMaxDecodedPixels);
    wire = ChatAttachmentLoader::wireImage(within, "image/png");
    EXPECT_EQ(wire.mimeType, "image/jpeg");
    EXPECT_EQ(jpegSize(wire.data), (std::pair{1800, 1125}));
}

TEST(WireImageTest, ALargeJpegIsDecodedAndShrunk) {
    // A photo-like 3000 × 2000 picture at full quality, well over the limit.
    const int w = 3000, h = 2000;
    std::vector<unsigned char> rgb(static_cast<std::size_t>(w) * h * 3);
    std::mt19937 noise(3);
    for (std::size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<unsigned char>((i / 3 % w) / 12 + noise() % 24);
    std::string original = encodeJpeg(rgb, w, h, 100);
    ASSERT_FALSE(original.empty());
    ASSERT_GT(original.size(), ChatAttachmentLoader::kReencodeAboveBytes);

    // The bytes decide how it is read, not the name it came with (a JPEG saved as .png).
    for (const std::string named : {"image/jpeg", "image/png"}) {
        SCOPED_TRACE(named);
        auto wire = ChatAttachmentLoader::wireImage(original, named);
        EXPECT_EQ(wire.mimeType, "image/jpeg");
        EXPECT_LT(wire.data.size(), original.size());
        EXPECT_EQ(jpegSize(wire.data), (std::pair{1800, 1200}));
    }
}

// A JPEG twice the size it is sent at or more is decoded at a reduced size that still holds it: the
// picture comes out at the size and with the content of one decoded whole and then shrunk.
TEST(WireImageTest, ALargeJpegDecodedAtAReducedSizeKeepsItsSizeAndContent) {
    const int w = 3700, h = 2000;  // sent at 1800 × 973, decoded at 1850 × 1000
    std::vector<unsigned char> rgb(static_cast<std::size_t>(w) * h * 3);
    std::mt19937 noise(9);
    for (std::size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<unsigned char>((i / 3 % w < w / 2 ? 20 : 220) + noise() % 16);
    const std::string original = encodeJpeg(rgb, w, h, 100);
    ASSERT_FALSE(original.empty());
    ASSERT_GT(original.size(), ChatAttachmentLoader::kReencodeAboveBytes);

    const auto wire = ChatAttachmentLoader::wireImage(original, "image/jpeg");
    ASSERT_EQ(wire.mimeType, "image/jpeg");
    ASSERT_EQ(jpegSize(wire.data), (std::pair{1800, 973}));
    // Dark on the left half, light on the right, all the way down.
    tjhandle handle = tjInitDecompress();
    std::vector<unsigned char> gray(1800 * 973);
    ASSERT_EQ(tjDecompress2(handle, reinterpret_cast<const unsigned char*>(wire.data.data()),
                            wire.data.size(), gray.data(), 1800, 0, 973, TJPF_GRAY, 0),
              0);
    tjDestroy(handle);
    for (const int y : {5, 486, 967}) {
        EXPECT_NEAR(gray[static_cast<std::size_t>(y) * 1800 + 450], 28, 12) << y;
        EXPECT_NEAR(gray[static_cast<std::size_t>(y) * 1800 + 1350], 228, 12) << y;
    }
}

// A noisy picture in 256 colours as a GIF (noise does not compress, so it passes the limit).
std::string noisyGif(int w, int h) {
    std::string out;
    int error = 0;
    GifFileType* gif = EGifOpen(
        &out,
        [](GifFileType* g, const GifByteType* bytes, int length) {
            static_cast<std::string*>(g->UserData)->append(reinterpret_cast<const char*>(bytes), length);
            return length;
        },
        &error);
    std::vector<GifColorType> palette(256);
    for (int i = 0; i < 256; ++i)
        palette[i] = {static_cast<GifByteType>(i), static_cast<GifByteType>(255 - i),
                      static_cast<GifByteType>(i * 7)};
    ColorMapObject* colours = GifMakeMapObject(256, palette.data());
    EGifPutScreenDesc(gif, w, h, 8, 0, colours);
    EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr);
    std::mt19937 noise(11);
    std::vector<GifPixelType> row(static_cast<std::size_t>(w));
    for (int y = 0; y < h; ++y) {
        for (auto& p : row) p = static_cast<GifPixelType>(noise());
        EGifPutLine(gif, row.data(), w);
    }
    EGifCloseFile(gif, &error);
    GifFreeMapObject(colours);
    return out;
}

std::string noisyWebp(int w, int h) {
    std::vector<std::uint8_t> bgra(static_cast<std::size_t>(w) * h * 4);
    std::mt19937 noise(13);
    for (std::size_t i = 0; i < bgra.size(); ++i)
        bgra[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>(noise());
    std::uint8_t* encoded = nullptr;
    const std::size_t size = WebPEncodeLosslessBGRA(bgra.data(), w, h, w * 4, &encoded);
    std::string out(reinterpret_cast<const char*>(encoded), size);
    WebPFree(encoded);
    return out;
}

// A GIF or a WebP over the limit is read and shrunk too, whatever name it came with; one whose
// header states more pixels than the limit is sent as it is, undecoded.
TEST(WireImageTest, LargeGifAndWebpPicturesAreShrunk) {
    for (const auto& [picture, named] :
         std::vector<std::pair<std::string, std::string>>{{noisyGif(2400, 1000), "image/gif"},
                                                          {noisyWebp(1500, 1000), "image/webp"},
                                                          {noisyWebp(1500, 1000), "image/png"}}) {
        SCOPED_TRACE(named);
        ASSERT_GT(picture.size(), ChatAttachmentLoader::kReencodeAboveBytes);
        auto wire = ChatAttachmentLoader::wireImage(picture, named);
        EXPECT_EQ(wire.mimeType, "image/jpeg");
        EXPECT_LT(wire.data.size(), picture.size());
        const auto expected = named == "image/gif" ? std::pair{1800, 750} : std::pair{1500, 1000};
        EXPECT_EQ(jpegSize(wire.data), expected);
    }
    // The same GIF stating a 65535 × 65535 screen.
    std::string huge = noisyGif(2400, 1000);
    huge.replace(6, 4, "\xff\xff\xff\xff");
    auto wire = ChatAttachmentLoader::wireImage(huge, "image/gif");
    EXPECT_EQ(wire.mimeType, "image/gif");
    EXPECT_EQ(wire.data, huge);
}

// A progressive JPEG whose last scan is repeated until the file passes the re-encoding size: each
// scan is a whole pass over the picture, so such a file is refused, not decoded scan after scan.
TEST(WireImageTest, AJpegWithEndlesslyRepeatedScansIsNotDecoded) {
    const int w = 96, h = 96;
    std::vector<unsigned char> rgb(static_cast<std::size_t>(w) * h * 3);
    std::mt19937 noise(5);
    for (auto& byte : rgb) byte = static_cast<unsigned char>(noise());
    const std::string progressive = encodeJpeg(rgb, w, h, 100, TJFLAG_PROGRESSIVE);
    ASSERT_FALSE(progressive.empty());
    // The last scan runs from the last start-of-scan marker to the end-of-image marker.
    const auto lastScan = progressive.rfind("\xff\xda");
    const auto end = progressive.rfind("\xff\xd9");
    ASSERT_NE(lastScan, std::string::npos);
    ASSERT_EQ(end, progressive.size() - 2);
    const std::string scan = progressive.substr(lastScan, end - lastScan);
    std::string repeated = progressive.substr(0, end);
    std::size_t copies = 0;
    while (repeated.size() <= ChatAttachmentLoader::kReencodeAboveBytes || copies < 600) {
        repeated += scan;
        ++copies;
    }
    repeated += "\xff\xd9";

    auto wire = ChatAttachmentLoader::wireImage(repeated, "image/jpeg");
    EXPECT_EQ(wire.mimeType, "image/jpeg");
    EXPECT_EQ(wire.data, repeated);
}

// A zlib stream of `count` zero bytes in fixed-code deflate: one literal, then copies of 258 bytes
// from one byte back, each in 13 bits, so a few kilobytes hold megabytes.
std::string zerosDeflated(std::uint32_t count) {
    std::string out = "\x78\x01";
    std::uint32_t bits = 0;
    int used = 0;
    auto put = [&](std::uint32_t value, int length) {  // least significant bit first
        for (int i = 0; i < length; ++i) {
            bits |= ((value >> i) & 1u) << used;
            if (++used == 8) {
                out.push_back(static_cast<char>(bits));
                bits = 0;
                used = 0;
            }
        }
    };
    auto code = [&](std::uint32_t value, int length) {  // a Huffman code, most significant bit first
        for (int i = length - 1; i >= 0; --i) put((value >> i) & 1u, 1);
    };
    put(1, 1);      // the last block
    put(1, 2);      // fixed codes
    code(0x30, 8);  // the literal 0
    for (std::uint32_t done = 1; done + 258 <= count; done += 258) {
        code(0xC5, 8);  // length 258
        code(0, 5);     // distance 1
    }
    code(0, 7);  // end of block
    if (used > 0) out.push_back(static_cast<char>(bits));
    const std::uint32_t written = 1 + (count - 1) / 258 * 258;
    const std::uint32_t adler = ((written % 65521) << 16) | 1u;
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((adler >> shift) & 0xFF));
    return out;
}

// A 1 × 1 PNG carrying `count` chunks of the given type before its picture data.
std::string pngWithChunks(const std::string& type, const std::string& data, int count) {
    const std::string plain = TinyPngWriter::write(1, 1, [](int, int) { return std::uint8_t{200}; });
    const auto pictureData = plain.find("IDAT") - 4;
    std::string extra;
    for (int i = 0; i < count; ++i) TinyPngWriter::appendChunk(extra, type.c_str(), data);
    return plain.substr(0, pictureData) + extra + plain.substr(pictureData);
}

// Compressed text chunks each hold megabytes of text in a few kilobytes: a picture carrying many is
// read at the cost of its picture, as one carrying as many bytes of a chunk nobody reads.
TEST(WireImageTest, ThePicturesTextIsNeverInflated) {
    const std::string text = std::string("Comment") + '\0' + '\0' + zerosDeflated(7'000'000);
    const int chunks = static_cast<int>(ChatAttachmentLoader::kReencodeAboveBytes / text.size()) + 2;
    const std::string withText = pngWithChunks("zTXt", text, chunks);
    const std::string withOther = pngWithChunks("vlMr", std::string(text.size(), 'x'), chunks);
    ASSERT_GT(withText.size(), ChatAttachmentLoader::kReencodeAboveBytes);
    ASSERT_EQ(withOther.size(), withText.size());
    for (const auto* picture : {&withText, &withOther}) {
        const auto wire = ChatAttachmentLoader::wireImage(*picture, "image/png");
        EXPECT_EQ(wire.mimeType, "image/jpeg");
        EXPECT_EQ(jpegSize(wire.data), (std::pair{1, 1}));
    }
    if (!testing::Growth::kComparable) GTEST_SKIP() << "costs are not compared under a sanitizer";
    const double ratio =
        testing::Growth::ratio([&] { ChatAttachmentLoader::wireImage(withOther, "image/png"); },
                               [&] { ChatAttachmentLoader::wireImage(withText, "image/png"); }, 3);
    EXPECT_LT(ratio, 4.0) << chunks << " text chunks of " << text.size() << " bytes each";
}

// A progressive JPEG holds as many scans as it likes, each a pass over every pixel: one whose scans
// over its pixels pass the bound goes out as it is, however few scans it has, while the same
// picture with its ordinary scans is decoded and shrunk.
TEST(WireImageTest, AJpegWhoseScansOverItsPixelsPassTheBoundIsNotDecoded) {
    const int w = 2000, h = 2000;
    std::vector<unsigned char> rgb(static_cast<std::size_t>(w) * h * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<unsigned char>((i / 3 % w) / 8);
    const std::string progressive = encodeJpeg(rgb, w, h, 90, TJFLAG_PROGRESSIVE);
    ASSERT_FALSE(progressive.empty());
    // Comments, which no decoder reads, bring the file over the re-encoding size.
    std::string comments;
    while (progressive.size() + comments.size() <= ChatAttachmentLoader::kReencodeAboveBytes)
        comments += std::string("\xff\xfe\xff\xff", 4) + std::string(0xFFFD, 'c');
    const std::string ordinary = progressive.substr(0, 2) + comments + progressive.substr(2);
    auto wire = ChatAttachmentLoader::wireImage(ordinary, "image/jpeg");
    EXPECT_EQ(wire.mimeType, "image/jpeg");
    EXPECT_EQ(jpegSize(wire.data), (std::pair{1800, 1800}));

    // The last scan repeated: far fewer scans than the decoder's own limit of 500, but more than
    // the bound allows over four million pixels.
    const auto lastScan = ordinary.rfind("\xff\xda");
    const auto end = ordinary.rfind("\xff\xd9");
    ASSERT_EQ(end, ordinary.size() - 2);
    const std::size_t scans = ChatAttachmentLoader::kMaxDecodedScanPixels / (w * h) + 1;
    ASSERT_LT(scans, 500u);
    std::string repeated = ordinary.substr(0, end);
    for (std::size_t i = 0; i < scans; ++i) repeated += ordinary.substr(lastScan, end - lastScan);
    repeated += "\xff\xd9";
    wire = ChatAttachmentLoader::wireImage(repeated, "image/jpeg");
    EXPECT_EQ(wire.mimeType, "image/jpeg");
    EXPECT_EQ(wire.data, repeated);
}

TEST(WireImageTest, MimeTypesByExtension) {
    for (auto [ext, mime] : std::vector<std::pair<std::string, std::string>>{{"JPG", "image/jpeg"},
                                                                             {"jpeg", "image/jpeg"},
                                                                             {"gif", "image/gif"},
                                                                             {"WebP", "image/webp"},
                                                                             {"tiff", "image/png"},
                                                                             {"", "image/png"}})
        EXPECT_EQ(ChatAttachmentLoader::mimeType(ext), mime) << ext;
}

class ChatAttachmentLoaderTest : public ::testing::Test {
  protected:
    ChatAttachmentLoaderTest()
        : store(clock),
          main(clock),
          root(support.path() / "captures"),
          loader(store, main, {root}, 4'000'000) {
        fs::create_directories(root);
        thread = store.createThread(std::nullopt).currentThreadID;
    }

    void queue(std::optional<fs::path> path, std::string title = "") {
        CaptureMetadata capture;
        if (path) capture.filePath = path->string();
        if (!title.empty()) capture.logicContext.focusedWindowTitle = title;
        store.appendPendingCapture(capture, thread);
    }

    testing::ScopedSupportDir support;
    sim::VirtualClock clock;
    ConversationStore store;
    sim::QueuedMainExecutor main;
    fs::path root;
    ChatAttachmentLoader loader;
    std::string thread;
};

TEST_F(ChatAttachmentLoaderTest, AttachesReadableCapturesInQueueOrder) {
    writeFile(root / "a.png", "PNGDATA");
    writeFile(root / "b.JPG", "JPEGDATA");
    queue(root / "a.png", "Song - Tracks");
    queue(std::nullopt);
    queue(root / "gone.png");
    queue(root / "b.JPG");
    EXPECT_FALSE(loader.loadAttachedCaptureInput(thread, false).input);

    // Called on the main thread: the files are read on a worker meanwhile.
    ASSERT_TRUE(main.isMainThread());
    auto result = loader.loadAttachedCaptureInput(thread, true);
    ASSERT_TRUE(result.input);
    const auto& captures = result.input->captures;
    ASSERT_EQ(captures.size(), 2u);
    EXPECT_EQ(captures[0].imageDataURL, "data:image/png;base64," + encodeBase64(std::string("PNGDATA")));
    EXPECT_EQ(captures[0].metadata.logicContext.focusedWindowTitle, "Song - Tracks");
    EXPECT_EQ(captures[1].imageDataURL, "data:image/jpeg;base64," + encodeBase64(std::string("JPEGDATA")));
    EXPECT_EQ(captures[1].contextLabel, "user-queued Logic screenshot");
    EXPECT_TRUE(result.refused.empty());                  // a vanished file is skipped quietly
    EXPECT_EQ(store.pendingCaptures(thread).size(), 4u);  // the queue is left alone
}

TEST_F(ChatAttachmentLoaderTest, RefusesFoldersDevicesLinksOutAndOversizedFiles) {
    testing::TempDir outside;
    writeFile(outside.path() / "secret.png", "SECRET");
    fs::create_directories(root / "folder.png");
    fs::create_symlink(outside.path() / "secret.png", root / "link.png");
    fs::create_symlink("/dev/zero", root / "zero.png");
    ASSERT_EQ(::mkfifo((root / "pipe.png").c_str(), 0600), 0);
    writeFile(root / "big.png", std::string(4'000'001, 'x'));
    writeFile(root / "ok.png", "OK");
    for (const char* name : {"folder.png", "link.png", "zero.png", "pipe.png", "big.png", "ok.png"})
        queue(root / name);
    queue(outside.path() / "secret.png");
    writeFile(root.parent_path() / "escape.png", "ESCAPE");
    queue(root / ".." / "escape.png");

    const auto delivered = loader.loadAttachedCaptureInput(thread, true);
    ASSERT_TRUE(delivered.input);
    ASSERT_EQ(delivered.input->captures.size(), 1u);
    EXPECT_EQ(delivered.input->captures[0].imageDataURL,
              "data:image/png;base64," + encodeBase64(std::string("OK")));
    std::map<std::string, std::string> reasons;
    for (const auto& r : delivered.refused) reasons[fs::path(r.path).filename().string()] = r.reason;
    EXPECT_EQ(reasons["folder.png"], "The attachment is a folder, not an image file.");
    EXPECT_EQ(reasons["link.png"], "The attachment lies outside the folders images are attached from.");
    EXPECT_EQ(reasons["zero.png"], "The attachment lies outside the folders images are attached from.");
    EXPECT_EQ(reasons["pipe.png"], "The attachment is not a regular file.");
    EXPECT_EQ(reasons["big.png"], "The attachment is larger than the 3 MB limit.");
    EXPECT_EQ(reasons["secret.png"], "The attachment lies outside the folders images are attached from.");
    EXPECT_EQ(reasons["escape.png"], "The attachment lies outside the folders images are attached from.");
    EXPECT_EQ(reasons.size(), 7u);
}

}  // namespace
}  // namespace velmora
