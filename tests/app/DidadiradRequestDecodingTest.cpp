/*
 * Checks how the JSON text a plug-in sends becomes typed updates, and how the stored analysis
 * records go to JSON and back. The two sides follow opposite rules. The request decoders are
 * lenient: a field that is missing or has the wrong type becomes absent or takes a default, and
 * the rest of the body is still read. The record decoders are strict and refuse the whole object.
 * Most cases feed one small literal to a decoder and compare fields; the long-string case instead
 * compares decodeAnalysisUpdate with plainReading, a simple second reader kept here as the
 * reference.
 */
#include "app/DidadiradRequestDecoding.hpp"

#include <gtest/gtest.h>

#include "base/Base64.hpp"
#include "capture/AudioSnapshotStore.hpp"
#include "sim/VirtualClock.hpp"

namespace velmora {
namespace {

using namespace DidadiradRequestDecoding;
using json::Json;

std::string base64(const std::string& bytes) {
    return encodeBase64(bytes);
}

TEST(DidadiradRequestDecoding, BodiesThatAreNotObjectsGiveNothing) {
    for (std::string body : {"", "not json", "[1,2]", "\"text\"", "{\"instanceID\": "}) {
        auto u = decodeAnalysisUpdate(body);
        EXPECT_FALSE(u.bodyWasObject) << body;
        // Each optional counts as true once it holds a value, so even an empty string or an
        // editorVisible of false would fail this check.
        EXPECT_FALSE(u.instanceID || u.trackName || u.pluginVersion || u.audioAnalysis || u.barAnalysisMap ||
                     u.audioChunk || u.editorVisible)
            << body;
    }
}

TEST(DidadiradRequestDecoding, TopLevelFieldsAndWrongTypes) {
    auto u = decodeAnalysisUpdate(
        R"({"instanceID":"","trackName":"Bass\u0007\nDI","pluginVersion":3,"editorVisible":true,
            "audioAnalysis":[],"audioChunk":"x","extra":1})");
    EXPECT_TRUE(u.bodyWasObject);
    EXPECT_EQ(u.instanceID, "");  // empty stays empty
    EXPECT_EQ(u.trackName, "BassDI");
    // A value of the wrong type is dropped, not converted: the number 3 does not become the text
    // "3", and the other fields of the body are still read.
    EXPECT_FALSE(u.pluginVersion);
    EXPECT_EQ(u.editorVisible, true);
    EXPECT_FALSE(u.audioAnalysis);
    EXPECT_FALSE(u.audioChunk);
}

TEST(DidadiradRequestDecoding, NamesAreCappedAndFreeOfControlCharacters) {
    std::string longName(5000, 'a');
    auto u = decodeAnalysisUpdate(Json{{"trackName", longName}, {"instanceID", "id\u0085\u001b[31m"}}.dump());
    // size() counts bytes. It equals the character limit here only because each 'a' is one byte
    // long.
    EXPECT_EQ(u.trackName->size(), kMaxNameCharacters);
    // Only the control characters themselves go. The "[31m" that followed the escape character is
    // printable and stays.
    EXPECT_EQ(u.instanceID, "id[31m");
    // Characters of two and four bytes pass unchanged, so cleaning works on whole characters and
    // not on single bytes above 127.
    EXPECT_EQ(cleanName("Gesang \xC3\xA9 \xF0\x9F\x8E\xB8"), "Gesang \xC3\xA9 \xF0\x9F\x8E\xB8");
    // A byte that is not valid UTF-8 is replaced by U+FFFD, the three bytes EF BF BD, and does not
    // cause the name to be refused.
    EXPECT_EQ(cleanName("bad\xff"), "bad\xEF\xBF\xBD");
}

TEST(DidadiradRequestDecoding, EmptySummaryTakesDefaults) {
    auto s = decodeAudioAnalysisSummary(Json::object());
    EXPECT_EQ(s.source, "master_output");
    // Levels start at -100 and headroom at 100, so a summary without measurements reads as very
    // quiet and not as 0 dB, which would be full scale.
    EXPECT_EQ(s.peakDbfs, -100);
    EXPECT_EQ(s.rmsDbfs, -100);
    EXPECT_EQ(s.momentaryLufs, -100);
    EXPECT_EQ(s.shortTermLufs, -100);
    EXPECT_EQ(s.headroomDb, 100);
    EXPECT_EQ(s.phaseCorrelation, 1);
    EXPECT_EQ(s.lowBandStability, 1);
    EXPECT_EQ(s.timeSigNumerator, 4);
    EXPECT_EQ(s.timeSigDenominator, 4);
    EXPECT_EQ(s.bpm, 0);
    EXPECT_FALSE(s.hasTimelineInfo);
    EXPECT_FALSE(s.transportWasPlaying);
}

TEST(DidadiradRequestDecoding, SummaryValueTypes) {
    auto s = decodeAudioAnalysisSummary(Json::parse(R"({
        "timeSigNumerator": 3.0, "timeSigDenominator": 3.5, "captureEndBar": 1e300, "captureStartBar": 12,
        "peakDbfs": "-3", "rmsDbfs": -18.25, "bpm": true, "transportWasPlaying": 1, "hasTimelineInfo": true,
        "source": "track"})"));
    // A number written with a decimal point still counts as an integer when its fraction is zero:
    // 3.0 gives 3, while 3.5 below falls back to the default 4.
    EXPECT_EQ(s.timeSigNumerator, 3);
    EXPECT_EQ(s.timeSigDenominator, 4);  // a fraction is not an integer
    EXPECT_EQ(s.captureEndBar, 0);       // out of range
    EXPECT_EQ(s.captureStartBar, 12);
    EXPECT_EQ(s.peakDbfs, -100);  // a string is not a number
    EXPECT_EQ(s.rmsDbfs, -18.25);
    EXPECT_EQ(s.bpm, 0);                  // a boolean is not a number
    EXPECT_FALSE(s.transportWasPlaying);  // nor a number a boolean
    EXPECT_TRUE(s.hasTimelineInfo);
    EXPECT_EQ(s.source, "track");

    // The source is a name like any other the plug-in sends: cleaned and cut.
    auto noisy = decodeAudioAnalysisSummary(Json{{"source", "tr\x1b[31mack\n" + std::string(1000, 's')}});
    EXPECT_EQ(noisy.source.size(), kMaxNameCharacters);
    // The first ten characters are the nine that survive from the prefix and the first 's', which
    // shows that both the escape character and the newline are gone.
    EXPECT_EQ(noisy.source.substr(0, 10), "tr[31macks");
}

TEST(DidadiradRequestDecoding, BarMaps) {
    // An object without "bar" is skipped and its neighbours are kept, so three entries give two.
    // The index in the result is therefore not the index in the request.
    auto u = decodeAnalysisUpdate(R"({"barAnalysisMap":[{"bar":3,"lufs":-14},{"peakDbfs":-1},{"bar":4.0}]})");
    ASSERT_TRUE(u.barAnalysisMap);
    ASSERT_EQ(u.barAnalysisMap->size(), 2u);
    EXPECT_EQ((*u.barAnalysisMap)[0].bar, 3);
    EXPECT_EQ((*u.barAnalysisMap)[0].lufs, -14);
    EXPECT_EQ((*u.barAnalysisMap)[0].peakDbfs, -100);
    EXPECT_EQ((*u.barAnalysisMap)[1].bar, 4);

    // An element that is no object at all costs the whole map, unlike an object that merely lacks
    // its bar number.
    EXPECT_FALSE(decodeAnalysisUpdate(R"({"barAnalysisMap":[{"bar":1}, 7]})").barAnalysisMap);
    auto empty = decodeAnalysisUpdate(R"({"barAnalysisMap":[]})");
    // An empty array is a value of its own: the map is present with no entries, which differs from
    // a map that was not sent.
    ASSERT_TRUE(empty.barAnalysisMap);
    EXPECT_TRUE(empty.barAnalysisMap->empty());
}

TEST(DidadiradRequestDecoding, BeatLevels) {
    // The parsed value lives only until this lambda returns. The pointer serves the one call, and
    // the result holds its own numbers.
    auto levels = [](const char* text) {
        Json v = Json::parse(text);
        return decodeBeatRms(&v);
    };
    EXPECT_EQ(levels("[-20, -18.5, -19, -21]"), (std::vector<double>{-20, -18.5, -19, -21}));
    EXPECT_FALSE(levels("[]"));
    // One element that is not a number drops the whole list; the remaining beats are not kept,
    // since their positions would no longer match the beats.
    EXPECT_FALSE(levels("[-20, \"-18\"]"));
    EXPECT_FALSE(levels("{\"a\":1}"));
    // A null pointer is accepted and gives no levels, the same result as an empty list.
    EXPECT_FALSE(decodeBeatRms(nullptr));
}

TEST(DidadiradRequestDecoding, AudioChunks) {
    auto chunk = [](const Json& j) { return decodeAudioChunk(j); };

    // Without a signal the samples and the measured levels are ignored even when they were sent:
    // headroom 6 reads as 0. The sample rate is still taken.
    auto silent = chunk(
        {{"hasSignal", false}, {"samples", base64("\x01\x02")}, {"headroomDb", 6}, {"sampleRate", 48000}});
    EXPECT_FALSE(silent.hasSignal);
    EXPECT_TRUE(silent.samples.empty());
    EXPECT_EQ(silent.headroomDb, 0);
    EXPECT_EQ(silent.sampleRate, 48000);

    // Samples are 16-bit, low byte first: 01 80 is 0x8001, or -32767, and ff 7f is 0x7fff, or
    // 32767. The fifth byte has no partner and is dropped.
    auto odd = chunk({{"hasSignal", true},
                      {"samples", base64(std::string("\x01\x80\xff\x7f\x05", 5))},
                      {"headroomDb", 3.5},
                      {"truePeakDbfs", -0.4}});
    EXPECT_EQ(odd.samples, (std::vector<std::int16_t>{-32767, 32767}));
    EXPECT_EQ(odd.sampleRate, 16000);
    EXPECT_EQ(odd.headroomDb, 3.5);
    EXPECT_EQ(odd.truePeakDbfs, -0.4);

    // Audio that cannot be used leaves an empty chunk with its levels back at 0, while hasSignal
    // keeps what was sent. The base64 reading is strict: "AQI=" would give the bytes 01 02, but a
    // newline in place of the padding is refused.
    for (Json bad : {Json("AQI\n"), Json("***="), Json(12), Json("")}) {
        auto c = chunk({{"hasSignal", true}, {"samples", bad}, {"headroomDb", 3}});
        EXPECT_TRUE(c.hasSignal);
        EXPECT_TRUE(c.samples.empty());
        EXPECT_EQ(c.headroomDb, 0);
    }
    // Any whole rate is read, and the snapshot store keeps the chunk at the nearest rate it holds:
    // zero and below at 8,000 Hz, a rate past 32 bits at 192,000 Hz. Only a rate that is no whole
    // number is the default.
    struct RateCase {
        Json rate;
        int kept;
    };
    // The case 1e12 tells limiting from wrapping. Cut to its low 32 bits it would read as
    // -727379968 and end at 8,000 Hz, not at 192,000.
    for (const auto& [rate, kept] :
         {RateCase{0, 8000}, RateCase{-48000, 8000}, RateCase{1e12, 192000}, RateCase{-5000000000LL, 8000},
          RateCase{44100.5, 16000}, RateCase{"48000", 16000}, RateCase{96000, 96000}}) {
        auto c = chunk({{"hasSignal", true}, {"samples", base64("\x01\x02")}, {"sampleRate", rate}});
        EXPECT_TRUE(c.hasSignal) << rate;
        EXPECT_EQ(c.samples, std::vector<std::int16_t>{0x0201}) << rate;
        // Each rate gets a fresh store, so the snapshot is built from this one chunk and its rate
        // cannot come from an earlier case.
        sim::VirtualClock clock;
        AudioSnapshotStore store(clock);
        store.appendChunk("i", "Bass", c.sampleRate, c.samples, c.headroomDb, c.truePeakDbfs);
        auto snapshot =
            store.finalizeSnapshot("i", "Bass", 1, 1, clock.now(), false, false, SnapshotOrigin::Listen)
                .snapshot;
        ASSERT_TRUE(snapshot) << rate;
        EXPECT_EQ(snapshot->sampleRate, kept) << rate;
    }
    // One byte only: no whole sample.
    EXPECT_TRUE(chunk({{"hasSignal", true}, {"samples", "AQ=="}}).samples.empty());
}

// The whole text parsed in one piece and read field by field: what the reader must give back.
AnalysisUpdate plainReading(const std::string& body) {
    // pluginVersion, editorVisible and barAnalysisMap are not read here, and the comparison below
    // does not look at them. A body that uses them needs them added in both places.
    AnalysisUpdate u;
    // With exceptions switched off, a syntax error comes back as a discarded value, which the next
    // line turns into an empty update.
    Json root = Json::parse(body, nullptr, false);
    if (root.is_discarded() || !root.is_object()) return u;
    u.bodyWasObject = true;
    auto text = [&](const char* key) -> std::optional<std::string> {
        if (!root.contains(key) || !root[key].is_string()) return std::nullopt;
        return cleanName(root[key].get<std::string>());
    };
    u.instanceID = text("instanceID");
    u.trackName = text("trackName");
    // The nested objects go through the same decoders that are tested above, so a difference from
    // decodeAnalysisUpdate points to how the text was parsed and not to how fields are decoded.
    if (root.contains("audioAnalysis") && root["audioAnalysis"].is_object())
        u.audioAnalysis = decodeAudioAnalysisSummary(root["audioAnalysis"]);
    if (root.contains("audioChunk") && root["audioChunk"].is_object())
        u.audioChunk = decodeAudioChunk(root["audioChunk"]);
    return u;
}

// Long plain strings (the audio above all) take a faster road through the reader; wherever they
// stand, as keys or values, repeated, beside escapes, or in a text that is not JSON, the reading
// must be the one of the whole text parsed in one piece.
TEST(DidadiradRequestDecoding, LongStringsReadAsInOnePiece) {
    std::string pcm;
    // The values repeat only after 251 bytes, so audio that lost or shifted a few bytes would not
    // compare equal by chance.
    for (int i = 0; i < 3000; ++i) pcm += static_cast<char>(i * 37 % 251);
    // 3000 bytes divide evenly by three, so this is 4000 base64 characters without padding; the
    // shorter string below is 2000.
    const std::string audio = base64(pcm);
    const std::string other = base64(pcm.substr(0, 1500));
    const std::string longName(700, 'n');
    const std::string chunk =
        R"({"hasSignal":true,"sampleRate":48000,"headroomDb":2,"samples":")" + audio + "\"}";
    // The unterminated body loses five characters of the chunk: the closing brace, the closing
    // quote and three characters of audio.
    const std::string bodies[] = {
        R"({"instanceID":"a","audioChunk":)" + chunk + "}",
        R"({"audioChunk":)" + chunk + R"(,"instanceID":")" + longName + R"(","trackName":"T"})",
        // A repeated key: the last one stands.
        R"({"audioChunk":)" + chunk + R"(,"audioChunk":{"hasSignal":true,"samples":")" + other + "\"}}",
        // A long key, and long strings with escapes and non-ASCII text beside the audio.
        "{\"" + longName + R"(":1,"trackName":"x\")" + longName + R"(\u00e9","instanceID":"\u00e9)" +
            longName + R"(","audioChunk":)" + chunk + "}",
        "{\"" + longName + "\":\"" + audio + R"(","instanceID":"k","audioAnalysis":{"source":")" + audio +
            R"(","bpm":97.5}})",
        // Texts that are not JSON: trailing text, an unterminated string, a control character in a
        // long string, a long string where a key's colon should be.
        R"({"audioChunk":)" + chunk + "} x",
        R"({"audioChunk":)" + chunk.substr(0, chunk.size() - 5),
        R"({"trackName":")" + longName + "\x01" + longName + R"(","audioChunk":)" + chunk + "}",
        "{\"" + longName + "\" \"" + audio + "\"}",
        "[\"" + audio + "\"]",
        "\"" + audio + "\"",
    };
    for (const auto& body : bodies) {
        auto expected = plainReading(body);
        auto u = decodeAnalysisUpdate(body);
        // Failure messages show only the first 120 characters, as a whole body holds thousands of
        // characters of audio.
        const std::string shown = body.substr(0, 120);
        EXPECT_EQ(u.bodyWasObject, expected.bodyWasObject) << shown;
        EXPECT_EQ(u.instanceID, expected.instanceID) << shown;
        EXPECT_EQ(u.trackName, expected.trackName) << shown;
        EXPECT_EQ(u.audioAnalysis, expected.audioAnalysis) << shown;
        EXPECT_EQ(u.audioChunk, expected.audioChunk) << shown;
    }
    // And the audio itself arrives whole.
    auto u = decodeAnalysisUpdate(bodies[0]);
    ASSERT_TRUE(u.audioChunk);
    ASSERT_EQ(u.audioChunk->samples.size(), 1500u);
    // Sample 1 is made of bytes 2 and 3, which are 74 and 111: 111 * 256 + 74 = 28490. The casts
    // to unsigned char keep bytes above 127 from being widened as negative numbers.
    EXPECT_EQ(static_cast<std::uint16_t>(u.audioChunk->samples[1]),
              static_cast<std::uint16_t>(static_cast<unsigned char>(pcm[2]) |
                                         static_cast<unsigned char>(pcm[3]) << 8));
    EXPECT_EQ(u.audioChunk->headroomDb, 2);
}

TEST(AnalysisRecords, SummaryRoundTripsAndNeedsEveryKey) {
    AudioAnalysisSummary s;
    s.source = "Bass \xE2\x80\x94 DI";
    s.timeSigNumerator = 7;
    s.captureEndBar = 33;
    s.transportWasPlaying = true;
    s.stereoWidth = 0.42;
    s.shortTermLufs = -14.2;
    Json encoded = s.encode();
    // The number of keys is fixed on purpose: a field added to or taken from the encoding has to
    // change this number too.
    EXPECT_EQ(encoded.size(), 38u);
    EXPECT_EQ(AudioAnalysisSummary::decode(encoded), s);

    for (const auto& [key, value] : encoded.items()) {
        // The key is erased from a copy, because the loop is still walking through the original.
        Json missing = encoded;
        missing.erase(key);
        std::string error;
        EXPECT_FALSE(AudioAnalysisSummary::decode(missing, &error)) << key;
        // The error has to name the missing key, so that a refused record can be traced to its
        // field.
        EXPECT_NE(error.find(key), std::string::npos) << error;
    }
    Json wrongType = encoded;
    // The strict decoder refuses the fraction, where the request decoder would have put a default
    // in its place.
    wrongType["captureEndBar"] = 1.5;
    EXPECT_FALSE(AudioAnalysisSummary::decode(wrongType));
}

TEST(AnalysisRecords, BarEntryBeatsAreOptional) {
    BarAnalysisEntry bar;
    bar.bar = 9;
    bar.lufs = -12;
    Json encoded = bar.encode();
    // Thirteen keys without the beats: an unset list is left out and not written as null.
    EXPECT_EQ(encoded.size(), 13u);
    EXPECT_FALSE(encoded.contains("beatRmsDbfs"));
    EXPECT_EQ(BarAnalysisEntry::decode(encoded), bar);

    bar.beatRmsDbfs = std::vector<double>{-20, -19.5};
    EXPECT_EQ(BarAnalysisEntry::decode(bar.encode()), bar);
    // An explicit null is read like a missing key, although encode does not write one.
    encoded["beatRmsDbfs"] = nullptr;
    EXPECT_EQ(BarAnalysisEntry::decode(encoded)->beatRmsDbfs, std::nullopt);
    // Only the beats are optional. Without "crestDb" the whole entry is refused.
    encoded.erase("crestDb");
    EXPECT_FALSE(BarAnalysisEntry::decode(encoded));
}

}  // namespace
}  // namespace velmora
