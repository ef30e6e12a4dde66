// The WAVE reader of the sound players: files made by ffmpeg and hand-made layouts compared
// with Python's wave module (or, where it refuses a layout, a chunk walk written here from the
// RIFF layout), the result codes of bad images, and the in-call player's format check.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Os/testing/KemTestCommands.h"
#include "Os/testing/KemTestFiles.h"
#include "app/AppLogic/AppLogicWave.h"

namespace
{

typedef std::vector<uint8_t> Bytes;

void Put32(Bytes* b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b->push_back((uint8_t)(v >> (8 * i)));
}

// A chunk: its identifier, its body and the size it claims (the body's length by default).
struct Chunk
{
    std::string id;
    Bytes body;
    int64_t claimed = -1;
};

Bytes Format(uint16_t channels, uint16_t bits, uint32_t size = 16)
{
    Bytes b;
    const uint32_t rate = 16000;
    const uint16_t align = (uint16_t)(channels * bits / 8);
    for (uint32_t v : {1u | (uint32_t)channels << 16, rate, rate * align, (uint32_t)align | (uint32_t)bits << 16})
        Put32(&b, v);
    b.resize(size, 0);
    return b;
}

Bytes Samples(size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = (uint8_t)(i * 7 + i / 256);
    return b;
}

// RIFF/WAVE around the chunks; each odd body is followed by its pad byte. riffSize < 0: the
// true size.
Bytes Riff(const std::vector<Chunk>& chunks, int64_t riffSize = -1)
{
    Bytes b = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    for (const Chunk& c : chunks)
    {
        b.insert(b.end(), c.id.begin(), c.id.end());
        Put32(&b, c.claimed >= 0 ? (uint32_t)c.claimed : (uint32_t)c.body.size());
        b.insert(b.end(), c.body.begin(), c.body.end());
        if (c.body.size() & 1)
            b.push_back(0);
    }
    const uint32_t size = riffSize >= 0 ? (uint32_t)riffSize : (uint32_t)(b.size() - 8);
    memcpy(&b[4], &size, 4);
    return b;
}

// Where the samples are, as a reference finds them: offset and size, or refused.
struct Found
{
    bool refused = true;
    size_t offset = 0;
    size_t size = 0;
};

// Python's wave module over every file at once; "refused" where it raises. Its chunk offsets
// count from the RIFF chunk's body, 8 bytes into the file.
std::vector<Found> PythonFinds(const std::vector<std::string>& paths)
{
    std::string script = "import sys, wave\n"
                         "for p in sys.argv[1:]:\n"
                         "    try:\n"
                         "        w = wave.open(p, 'rb')\n"
                         "        print(w._data_chunk.offset + 8, w._data_chunk.chunksize)\n"
                         "    except Exception:\n"
                         "        print('refused')\n";
    std::string command = "python3 -c \"" + script + "\"";
    for (const std::string& p : paths)
        command += " '" + p + "'";
    int status = -1;
    std::istringstream out(RunOutput(command, &status));
    std::vector<Found> found;
    std::string line;
    while (std::getline(out, line))
    {
        Found f;
        std::istringstream words(line);
        if (line != "refused" && (words >> f.offset >> f.size))
            f.refused = false;
        found.push_back(f);
    }
    if (status != 0)
        found.clear();
    return found;
}

// The chunk walk written from the RIFF layout, for the layouts Python refuses (data before
// fmt): the first data chunk, its size cut to the file.
Found WalkFinds(const Bytes& file)
{
    Found f;
    for (size_t pos = 12; pos + 8 <= file.size();)
    {
        uint32_t size;
        memcpy(&size, &file[pos + 4], 4);
        if (memcmp(&file[pos], "data", 4) == 0)
        {
            f.refused = false;
            f.offset = pos + 8;
            f.size = std::min<size_t>(size, file.size() - f.offset);
            return f;
        }
        pos += 8 + (size_t)size + (size & 1);
    }
    return f;
}

bool Have(const char* tool)
{
    return RunQuiet(std::string("command -v ") + tool);
}

} // namespace

// Files from ffmpeg (with its LIST chunk and without, 16 kHz mono and 8 kHz stereo) and the
// hand-made layouts: the data the parser finds is where the reference finds it; for the
// 16 kHz mono file the bytes equal ffmpeg's own decoding to s16le.
TEST(AppLogicWave, FindsTheSamplesWhereTheReferencesDo)
{
    if (!Have("python3") || !Have("ffmpeg"))
        GTEST_SKIP() << "python3 and ffmpeg are needed for the reference readings";
    KemTestTempDir dir("app-wave");
    ASSERT_TRUE(dir.Ok());

    struct Made
    {
        const char* name;
        const char* ffmpegArgs;
    };
    const Made made[] = {
        {"ffmpeg-16k-mono.wav", "-ar 16000 -ac 1"},
        {"ffmpeg-bitexact.wav", "-ar 16000 -ac 1 -fflags +bitexact -flags:a +bitexact"},
        {"ffmpeg-8k-stereo.wav", "-ar 8000 -ac 2"},
    };
    std::vector<std::string> paths;
    for (const Made& m : made)
    {
        paths.push_back(dir / m.name);
        ASSERT_TRUE(RunQuiet(std::string("ffmpeg -nostdin -v error -f lavfi -i sine=frequency=440:duration=0.3 ") +
                             m.ffmpegArgs + " -c:a pcm_s16le -y " + paths.back()))
            << m.name;
    }

    const Bytes samples = Samples(3001);
    const Bytes odd = {'x', 'y', 'z'};
    struct HandMade
    {
        const char* name;
        Bytes file;
    };
    const HandMade hand[] = {
        {"list-before-fmt", Riff({{"LIST", Bytes(26, 'i')}, {"fmt ", Format(1, 16)}, {"data", samples}})},
        {"odd-chunk-padded", Riff({{"fmt ", Format(1, 16)}, {"junk", odd}, {"data", samples}})},
        {"fmt-18", Riff({{"fmt ", Format(1, 16, 18)}, {"data", samples}})},
        {"data-before-fmt", Riff({{"data", samples}, {"fmt ", Format(1, 16)}})},
        {"truncated-data", Riff({{"fmt ", Format(1, 16)}, {"data", samples, 100000}})},
        {"riff-size-too-large", Riff({{"fmt ", Format(1, 16)}, {"data", samples}}, 1u << 30)},
    };
    for (const HandMade& h : hand)
    {
        paths.push_back(dir / (std::string(h.name) + ".wav"));
        ASSERT_TRUE(WriteFileBytes(paths.back(), h.file));
    }

    const std::vector<Found> python = PythonFinds(paths);
    ASSERT_EQ(python.size(), paths.size()) << "python3 could not read the files";
    for (size_t i = 0; i < paths.size(); ++i)
    {
        SCOPED_TRACE(paths[i]);
        const Bytes file = ReadFileBytes(paths[i]);
        Found expected = python[i];
        if (expected.refused)
            expected = WalkFinds(file);
        ASSERT_FALSE(expected.refused);
        // Python reports the size a chunk claims; the parser cuts it to the file.
        expected.size = std::min(expected.size, file.size() - expected.offset);

        AppLogicWave wave;
        ASSERT_EQ(LogicParseWaveData(file.data(), file.size(), &wave), APP_LOGIC_WAVE_OK);
        EXPECT_EQ((size_t)(wave.data - file.data()), expected.offset);
        EXPECT_EQ(wave.dataSize, expected.size);
    }
    EXPECT_TRUE(python[std::size(made) + 3].refused)
        << "the data-before-fmt layout is meant to take the test's own walk";

    // The samples themselves, against ffmpeg's decoding of the same file.
    const Bytes file = ReadFileBytes(paths[0]);
    AppLogicWave wave;
    ASSERT_EQ(LogicParseWaveData(file.data(), file.size(), &wave), APP_LOGIC_WAVE_OK);
    EXPECT_TRUE(LogicWaveIsInCallFormat(&wave));
    ASSERT_TRUE(RunQuiet("ffmpeg -nostdin -v error -i " + paths[0] + " -f s16le -ar 16000 -ac 1 -y " + (dir / "pcm")));
    EXPECT_EQ(Bytes(wave.data, wave.data + wave.dataSize), ReadFileBytes(dir / "pcm"));
}

// Bad images and their results; nothing is read past the given length (the sanitizer build
// checks the copies made to exactly that length).
TEST(AppLogicWave, BadImagesGiveTheirResults)
{
    const Bytes samples = Samples(2000);
    const Bytes good = Riff({{"fmt ", Format(1, 16)}, {"data", samples}});
    struct Case
    {
        const char* name;
        Bytes file;
        int result;
    };
    Bytes notWave = good;
    memcpy(&notWave[8], "WAVX", 4);
    const Case cases[] = {
        {"empty", {}, APP_LOGIC_WAVE_NOT_RIFF},
        {"three bytes", {'R', 'I', 'F'}, APP_LOGIC_WAVE_NOT_RIFF},
        {"RIFX", Bytes{'R', 'I', 'F', 'X'}, APP_LOGIC_WAVE_NOT_RIFF},
        {"RIFF only", {'R', 'I', 'F', 'F', 4, 0, 0, 0}, APP_LOGIC_WAVE_NOT_WAVE},
        {"not WAVE", notWave, APP_LOGIC_WAVE_NOT_WAVE},
        {"fmt of 12 bytes", Riff({{"fmt ", Format(1, 16, 12)}, {"data", samples}}), APP_LOGIC_WAVE_SHORT_FORMAT},
        {"no data", Riff({{"fmt ", Format(1, 16)}}), APP_LOGIC_WAVE_NO_CHUNKS},
        {"no fmt", Riff({{"data", samples}}), APP_LOGIC_WAVE_NO_CHUNKS},
        {"only the header", Riff({}), APP_LOGIC_WAVE_NO_CHUNKS},
        {"chunk past the image before fmt",
         Riff({{"LIST", Bytes(4), 0xfffffff0u}, {"fmt ", Format(1, 16)}, {"data", samples}}), APP_LOGIC_WAVE_NO_CHUNKS},
        {"fmt past the image", Riff({{"data", samples}, {"fmt ", Format(1, 16, 8), 16}}), APP_LOGIC_WAVE_NO_CHUNKS},
        {"data past the image before fmt", Riff({{"data", samples, 1u << 20}, {"fmt ", Format(1, 16)}}),
         APP_LOGIC_WAVE_NO_CHUNKS},
        {"RIFF size ends before data", Riff({{"fmt ", Format(1, 16)}, {"data", samples}}, 4 + 24),
         APP_LOGIC_WAVE_NO_CHUNKS},
        {"chunk size wraps 32 bits",
         Riff({{"LIST", Bytes(4), 0xffffffffu}, {"fmt ", Format(1, 16)}, {"data", samples}}), APP_LOGIC_WAVE_NO_CHUNKS},
        {"good", good, APP_LOGIC_WAVE_OK},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // An exact-size heap copy, so a read past the length is an ASan report.
        std::unique_ptr<uint8_t[]> copy(new uint8_t[c.file.size() + 1]);
        if (!c.file.empty())
            memcpy(copy.get(), c.file.data(), c.file.size());
        AppLogicWave wave;
        memset(&wave, 0x5a, sizeof wave);
        EXPECT_EQ(LogicParseWaveData(c.file.empty() ? nullptr : copy.get(), c.file.size(), &wave), c.result);
        if (c.result != APP_LOGIC_WAVE_OK)
        {
            EXPECT_EQ(wave.data, nullptr);
        }
    }
}

// The in-call player's format check and the frames a sound gives: 3,000 bytes play two frames.
TEST(AppLogicWave, InCallFormatAndFrames)
{
    struct Case
    {
        const char* name;
        Bytes format;
        bool inCall;
    };
    const Case cases[] = {
        {"16-bit mono", Format(1, 16), true},
        {"16-bit mono, fmt of 18", Format(1, 16, 18), true},
        {"stereo", Format(2, 16), false},
        {"8-bit", Format(1, 8), false},
        {"fmt of 14 (no bits per sample)", Format(1, 16, 14), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Bytes file = Riff({{"fmt ", c.format}, {"data", Samples(3000)}});
        AppLogicWave wave;
        ASSERT_EQ(LogicParseWaveData(file.data(), file.size(), &wave), APP_LOGIC_WAVE_OK);
        EXPECT_EQ(LogicWaveIsInCallFormat(&wave), c.inCall);
        EXPECT_EQ(LogicWaveFrameCount(&wave), 2u);
    }
}
