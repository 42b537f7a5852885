#include "base/BundleInfo.hpp"

#include <pthread.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velmora {
namespace {

// A binary property list written object by object, with four-byte references and offsets.
struct BinaryList {
    std::vector<std::string> objects;

    static void appendBig(std::string& out, std::uint64_t value, int width) {
        for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
    static std::string counted(unsigned kind, std::size_t count) {
        std::string out;
        if (count < 15) return std::string(1, static_cast<char>((kind << 4) | count));
        out.push_back(static_cast<char>((kind << 4) | 0xF));
        out.push_back('\x12');  // a four-byte integer follows
        appendBig(out, count, 4);
        return out;
    }
    std::uint32_t add(std::string object) {
        objects.push_back(std::move(object));
        return static_cast<std::uint32_t>(objects.size() - 1);
    }
    std::uint32_t ascii(const std::string& text) { return add(counted(0x5, text.size()) + text); }
    std::uint32_t utf16(const std::u16string& text) {
        std::string out = counted(0x6, text.size());
        for (char16_t c : text) appendBig(out, c, 2);
        return add(out);
    }
    static std::string array(const std::vector<std::uint32_t>& refs) {
        std::string out = counted(0xA, refs.size());
        for (auto r : refs) appendBig(out, r, 4);
        return out;
    }
    static std::string dict(const std::vector<std::uint32_t>& keys,
                            const std::vector<std::uint32_t>& values) {
        std::string out = counted(0xD, keys.size());
        for (auto r : keys) appendBig(out, r, 4);
        for (auto r : values) appendBig(out, r, 4);
        return out;
    }
    std::string bytes(std::uint32_t top = 0) const {
        std::string out = "bplist00";
        std::vector<std::uint64_t> offsets;
        for (const auto& o : objects) {
            offsets.push_back(out.size());
            out += o;
        }
        const std::uint64_t table = out.size();
        for (auto o : offsets) appendBig(out, o, 4);
        out += std::string(6, '\0');
        out += '\x04';
        out += '\x04';
        appendBig(out, objects.size(), 8);
        appendBig(out, top, 8);
        appendBig(out, table, 8);
        return out;
    }
};

// {"k": [[[...]]]} with `levels` arrays, the innermost empty: binary.
std::string binaryChain(int levels) {
    BinaryList list;
    list.add("");  // the root, written last
    const auto key = list.ascii("k");
    // Array i holds array i + 1; they take the indexes after the key.
    for (int i = 0; i < levels; ++i)
        list.add(BinaryList::array(i + 1 < levels
                                       ? std::vector<std::uint32_t>{key + 2 + static_cast<std::uint32_t>(i)}
                                       : std::vector<std::uint32_t>{}));
    list.objects[0] = BinaryList::dict({key}, {key + 1});
    return list.bytes();
}

std::string xmlChain(int levels) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>k</key>";
    for (int i = 0; i < levels; ++i) out += "<array>";
    for (int i = 0; i < levels; ++i) out += "</array>";
    return out + "</dict></plist>";
}

// libplist recurses once per level: a chain deep enough would overflow the stack before any cap
// after parsing is checked. Both forms are held to the same depth, exactly at the cap.
TEST(BundleInfo, NestingIsCappedBeforeParsingInBothForms) {
    const int cap = BundleInfo::kMaxDepth;
    for (const auto& [what, make] : {std::pair{"binary", &binaryChain}, std::pair{"XML", &xmlChain}}) {
        EXPECT_EQ(BundleInfo::parse(make(cap)).status, BundleInfo::Status::ok) << what;
        const auto deeper = BundleInfo::parse(make(cap + 1));
        EXPECT_EQ(deeper.status, BundleInfo::Status::damaged) << what;
        EXPECT_EQ(deeper.note, "information list nested too deeply") << what;
    }
    // About a megabyte of nested arrays: refused, not a crash.
    const std::string deep = binaryChain(110'000);
    ASSERT_LE(deep.size(), BundleInfo::kMaxBytes);
    EXPECT_EQ(BundleInfo::parse(deep).note, "information list nested too deeply");
    const std::string deepXml = xmlChain(60'000);
    ASSERT_LE(deepXml.size(), BundleInfo::kMaxBytes);
    EXPECT_EQ(BundleInfo::parse(deepXml).note, "information list nested too deeply");
}

// A binary list may reference one object from many places, and libplist copies it each time: a few
// hundred bytes of arrays that each reference the next level 15 times would expand to gigabytes.
TEST(BundleInfo, SharedReferencesAreCountedAsExpandedAndCapped) {
    auto bomb = [](int levels, int fanOut) {
        BinaryList list;
        list.add("");
        const auto key = list.ascii("k");
        const auto leaf = key + 1 + static_cast<std::uint32_t>(levels);
        for (int i = 0; i < levels; ++i)
            list.add(BinaryList::array(
                std::vector<std::uint32_t>(static_cast<std::size_t>(fanOut),
                                           i + 1 < levels ? key + 2 + static_cast<std::uint32_t>(i) : leaf)));
        list.ascii("a shared text");
        list.objects[0] = BinaryList::dict({key}, {key + 1});
        return list.bytes();
    };
    const std::string huge = bomb(7, 15);
    EXPECT_LT(huge.size(), 1024u);
    const auto refused = BundleInfo::parse(huge);
    EXPECT_EQ(refused.status, BundleInfo::Status::damaged);
    EXPECT_EQ(refused.note, "information list expands too far");

    // Sharing on the scale of a real list (one text used a few hundred times) is read in full.
    const auto fine = BundleInfo::parse(bomb(2, 14));
    ASSERT_EQ(fine.status, BundleInfo::Status::ok) << fine.note;
    EXPECT_EQ(fine.info["k"].size(), 14u);
    EXPECT_EQ(fine.info["k"][13][13], "a shared text");

    // A long text referenced many times counts by its bytes.
    BinaryList texts;
    texts.add("");
    const auto key = texts.ascii("k");
    texts.add(BinaryList::array(std::vector<std::uint32_t>(2'000, key + 2)));
    texts.ascii(std::string(8 * 1024, 'x'));
    texts.objects[0] = BinaryList::dict({key}, {key + 1});
    EXPECT_EQ(BundleInfo::parse(texts.bytes()).note, "information list expands too far");
}

// Found by fuzzing: a UTF-16 key holding U+0000 made libplist's key reader assert, ending the process;
// in XML, a character reference to NUL does the same.
TEST(BundleInfo, TextsWithNulAreDamagedNotFatal) {
    BinaryList list;
    list.add("");
    const auto key = list.utf16(std::u16string(u"Na\0me", 5));
    const auto value = list.ascii("v");
    list.objects[0] = BinaryList::dict({key}, {value});
    EXPECT_EQ(BundleInfo::parse(list.bytes()).status, BundleInfo::Status::damaged);
    for (const char* xml : {"<plist><dict><key>a&#0;b</key><string>v</string></dict></plist>",
                            "<plist><dict><key>ab</key><string>v&#x000;</string></dict></plist>"})
        EXPECT_EQ(BundleInfo::parse(xml).status, BundleInfo::Status::damaged) << xml;
    EXPECT_EQ(
        BundleInfo::parse("<plist><dict><key>a&#65;b</key><string>v</string></dict></plist>").info["aAb"],
        "v");
}

// Parses on a thread with a small stack, as a worker thread of the application has: a list that
// reached libplist with thousands of levels would overflow it.
BundleInfo::Read parseOnSmallStack(const std::string& bytes) {
    struct Job {
        const std::string* bytes;
        BundleInfo::Read result;
    } job{&bytes, {}};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    const int started = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
            auto* j = static_cast<Job*>(p);
            j->result = BundleInfo::parse(*j->bytes);
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(started, 0);
    if (started == 0) pthread_join(thread, nullptr);
    return job.result;
}

// Quotes in a tag and brackets in a document type can hide markup from a scan that does not read
// them as libplist does: deep nesting then reached the parser unchecked.
TEST(BundleInfo, MarkupHiddenInQuotesOrDocumentTypesIsRefused) {
    const std::string head =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>k</key>";
    std::string opens, closes;
    for (int i = 0; i < 40'000; ++i) {
        opens += "<array>";
        closes += "</array>";
    }
    // The attribute's quotes hold what looks like the start of a comment that ends after the nesting.
    const std::string quoted =
        head + "<array x=\"><!--\">" + opens + closes + "<string>--></string></array></dict></plist>";
    // Closing tags inside a document type's brackets, one batch after each batch of opening tags.
    std::string bracketed = head;
    for (int i = 0; i < 1'000; ++i) {
        bracketed += "<array><array><array><array><array><array><array><array><array><array>";
        bracketed +=
            "<!DOCTYPE x [ </array></array></array></array></array></array></array></array></array></array> "
            "]>";
    }
    for (int i = 0; i < 1'000; ++i)
        bracketed += "</array></array></array></array></array></array></array></array></array></array>";
    bracketed += "</dict></plist>";
    for (const auto& bytes : {quoted, bracketed}) {
        ASSERT_LE(bytes.size(), BundleInfo::kMaxBytes);
        const auto read = parseOnSmallStack(bytes);
        EXPECT_EQ(read.status, BundleInfo::Status::damaged);
        EXPECT_EQ(read.note, "information list cannot be parsed");
    }

    // The quotes and declarations of an ordinary list are read as before.
    const auto plain = BundleInfo::parse(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version='1.0'><dict><key>a</key>"
        "<string>it's \"x\" &gt; y</string></dict></plist>");
    ASSERT_EQ(plain.status, BundleInfo::Status::ok) << plain.note;
    EXPECT_EQ(plain.info["a"], "it's \"x\" > y");
}

TEST(BundleInfo, NegativeIntegersKeepTheirSign) {
    const auto read = BundleInfo::parse(
        "<plist><dict><key>n</key><integer>-1</integer><key>m</key><integer>-4096</integer>"
        "<key>p</key><integer>9223372036854775807</integer></dict></plist>");
    ASSERT_EQ(read.status, BundleInfo::Status::ok) << read.note;
    EXPECT_EQ(read.info["n"], -1);
    EXPECT_EQ(read.info["m"], -4096);
    EXPECT_EQ(read.info["p"], INT64_MAX);
}

}  // namespace
}  // namespace velmora
