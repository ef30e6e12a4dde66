// The record-size rules the library applies before it copies an IN event or runs a request.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ZivraClientEventTable.h"

namespace
{
std::vector<uint8_t> Picture(uint32_t w0, uint32_t w1, uint32_t w2, size_t pixelBytes)
{
    std::vector<uint8_t> record(16 + pixelBytes);
    std::memcpy(record.data(), &w0, 4);
    std::memcpy(record.data() + 4, &w1, 4);
    std::memcpy(record.data() + 8, &w2, 4);
    return record;
}

// A record of size bytes whose text begins at offset (the bytes before it are 'a').
std::vector<uint8_t> Text(size_t offset, const char* text)
{
    std::vector<uint8_t> record(offset, 'a');
    record.insert(record.end(), text, text + std::strlen(text) + 1);
    record.resize(record.size() + 8, 'b'); // bytes past the declared size are never looked at
    return record;
}

std::vector<uint8_t> Words(std::initializer_list<uint32_t> words, size_t size)
{
    std::vector<uint8_t> record(size);
    size_t at = 0;
    for (uint32_t w : words)
    {
        std::memcpy(record.data() + at, &w, 4);
        at += 4;
    }
    return record;
}

struct Case
{
    const char* name;
    uint32_t event;
    std::vector<uint8_t> record; // empty: a null pointer
    uint32_t size;
    ZivraClientRecordCheck expected;
    uint64_t required;
};

TEST(ZivraClientEventTable, InEventRecords)
{
    const uint32_t i420 = ZivraClientFourCc("I420"), bgra = ZivraClientFourCc("BGRA"), bg24 = ZivraClientFourCc("24BG");
    const Case cases[] = {
        {"unknown number, no record", 12345, {}, 0, ZIVRA_CLIENT_RECORD_OK, 0},
        {"event without a record", ZIVRA_CLIENT_IN_EVENT_CANCEL, {}, 0, ZIVRA_CLIENT_RECORD_OK, 0},
        {"size without a pointer", ZIVRA_CLIENT_IN_EVENT_CANCEL, {}, 4, ZIVRA_CLIENT_RECORD_NO_DATA, 0},
        {"whole sign-in", ZIVRA_CLIENT_IN_EVENT_SIGN_IN, std::vector<uint8_t>(5944), 5944, ZIVRA_CLIENT_RECORD_OK,
         5944},
        {"sign-in one byte short", ZIVRA_CLIENT_IN_EVENT_SIGN_IN, std::vector<uint8_t>(5944), 5943,
         ZIVRA_CLIENT_RECORD_SHORT, 5944},
        {"sign-in without record", ZIVRA_CLIENT_IN_EVENT_SIGN_IN, {}, 0, ZIVRA_CLIENT_RECORD_SHORT, 5944},
        {"sound record is 16 bytes", ZIVRA_CLIENT_IN_EVENT_PLAY_SOUND, std::vector<uint8_t>(16), 8,
         ZIVRA_CLIENT_RECORD_SHORT, 16},
        {"optional record left out", ZIVRA_CLIENT_IN_EVENT_SET_BACKGROUND_COLOR, {}, 0, ZIVRA_CLIENT_RECORD_OK, 0},
        {"optional record short", ZIVRA_CLIENT_IN_EVENT_SET_BACKGROUND_COLOR, std::vector<uint8_t>(3), 2,
         ZIVRA_CLIENT_RECORD_SHORT, 3},
        {"private monitors short", ZIVRA_CLIENT_PRIVATE_IN_EVENT_SET_MONITORS, std::vector<uint8_t>(36), 35,
         ZIVRA_CLIENT_RECORD_SHORT, 36},
        {"raw frame 2x2 whole", ZIVRA_CLIENT_IN_EVENT_RAW_FRAME, Picture(2, 2, 0, 4), 8 + 12, ZIVRA_CLIENT_RECORD_OK,
         20},
        {"raw frame 2x2 short", ZIVRA_CLIENT_IN_EVENT_RAW_FRAME, Picture(2, 2, 0, 4), 8 + 11, ZIVRA_CLIENT_RECORD_SHORT,
         20},
        {"raw frame huge", ZIVRA_CLIENT_IN_EVENT_RAW_FRAME, Picture(0xFFFFFFFF, 0xFFFFFFFF, 0, 0), 16,
         ZIVRA_CLIENT_RECORD_SHORT, UINT64_MAX},
        {"send frame I420 3x3", ZIVRA_CLIENT_IN_EVENT_SEND_FRAME, Picture(3, 3, i420, 17), 33, ZIVRA_CLIENT_RECORD_OK,
         33},
        {"send frame I420 3x3 short", ZIVRA_CLIENT_IN_EVENT_SEND_FRAME, Picture(3, 3, i420, 17), 32,
         ZIVRA_CLIENT_RECORD_SHORT, 33},
        {"send frame BGRA 2x2", ZIVRA_CLIENT_IN_EVENT_SEND_FRAME, Picture(2, 2, bgra, 16), 32, ZIVRA_CLIENT_RECORD_OK,
         32},
        {"send frame unknown format", ZIVRA_CLIENT_IN_EVENT_SEND_FRAME, Picture(2, 2, 0x31323334, 16), 32,
         ZIVRA_CLIENT_RECORD_BAD_FORMAT, 16},
        {"send frame head only", ZIVRA_CLIENT_IN_EVENT_SEND_FRAME, Picture(2, 2, bgra, 0), 15,
         ZIVRA_CLIENT_RECORD_SHORT, 16},
        {"background 24-bit, negative height", ZIVRA_CLIENT_PRIVATE_IN_EVENT_SET_BACKGROUND,
         Picture(bg24, 2, uint32_t(-2), 12), 28, ZIVRA_CLIENT_RECORD_OK, 28},
        {"background 32-bit short", ZIVRA_CLIENT_PRIVATE_IN_EVENT_SET_BACKGROUND, Picture(0, 2, 2, 15), 31,
         ZIVRA_CLIENT_RECORD_SHORT, 32},
        {"group chat terminated", ZIVRA_CLIENT_IN_EVENT_GROUP_CHAT, Text(0, "hello"), 6, ZIVRA_CLIENT_RECORD_OK, 0},
        {"group chat without its terminator", ZIVRA_CLIENT_IN_EVENT_GROUP_CHAT, Text(0, "hello"), 5,
         ZIVRA_CLIENT_RECORD_UNTERMINATED, 1},
        {"private chat ending in its destination", ZIVRA_CLIENT_IN_EVENT_PRIVATE_CHAT, Text(257, ""), 257,
         ZIVRA_CLIENT_RECORD_SHORT, 258},
        {"private chat terminated after the destination", ZIVRA_CLIENT_IN_EVENT_PRIVATE_CHAT, Text(257, "hi"), 260,
         ZIVRA_CLIENT_RECORD_OK, 0},
        {"join service of 288 bytes", ZIVRA_CLIENT_IN_EVENT_PORTAL_SERVICE, Words({4}, 400), 288,
         ZIVRA_CLIENT_RECORD_OK, 0},
        {"search service of 288 bytes", ZIVRA_CLIENT_IN_EVENT_PORTAL_SERVICE, Words({1}, 400), 288,
         ZIVRA_CLIENT_RECORD_SHORT, 400},
        {"cache start of 24 bytes", ZIVRA_CLIENT_PRIVATE_IN_EVENT_PORTAL_DATA_CACHE, Words({1}, 140), 24,
         ZIVRA_CLIENT_RECORD_SHORT, 140},
        {"cache retrieve of 24 bytes", ZIVRA_CLIENT_PRIVATE_IN_EVENT_PORTAL_DATA_CACHE, Words({3}, 24), 24,
         ZIVRA_CLIENT_RECORD_OK, 0},
        {"background most negative sizes", ZIVRA_CLIENT_PRIVATE_IN_EVENT_SET_BACKGROUND,
         Picture(0, 0x80000000u, 0x80000000u, 0), 16, ZIVRA_CLIENT_RECORD_SHORT, UINT64_MAX},
    };
    for (const Case& c : cases)
    {
        uint64_t required = 7;
        EXPECT_EQ(c.expected, ZivraClientCheckInEventRecord(c.event, c.record.empty() ? nullptr : c.record.data(),
                                                            c.size, &required))
            << c.name;
        if (c.expected != ZIVRA_CLIENT_RECORD_OK || c.required != 0)
        {
            EXPECT_EQ(c.required, required) << c.name;
        }
    }
}

TEST(ZivraClientEventTable, PrivateRequestsCheckTheRecordTheirEnvelopePointsTo)
{
    uint8_t record[432] = {};
    uint64_t required = 0;
    ZivraClientRequestPrivate envelope = {ZIVRA_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_STATISTIC_AT, 0, record, 431, 0};
    EXPECT_EQ(ZIVRA_CLIENT_RECORD_SHORT, ZivraClientCheckPrivateRequestRecord(&envelope, &required));
    EXPECT_EQ(432u, required);
    envelope.size = 432;
    EXPECT_EQ(ZIVRA_CLIENT_RECORD_OK, ZivraClientCheckPrivateRequestRecord(&envelope, &required));
    // The language number travels in the pointer field; nothing is read through it.
    envelope = {ZIVRA_CLIENT_PRIVATE_REQUEST_SET_CURRENT_LANGUAGE, 0, reinterpret_cast<void*>(uintptr_t(3)), 0, 0};
    EXPECT_EQ(ZIVRA_CLIENT_RECORD_OK, ZivraClientCheckPrivateRequestRecord(&envelope, &required));
    // A flag the handler ignores when the pointer is null.
    envelope = {ZIVRA_CLIENT_PRIVATE_REQUEST_SET_ENABLE_CLIENT_LINK, 0, nullptr, 0, 0};
    EXPECT_EQ(ZIVRA_CLIENT_RECORD_OK, ZivraClientCheckPrivateRequestRecord(&envelope, &required));

    // A text parameter must end inside the record the caller declares.
    const char filter[] = "warning";
    EXPECT_EQ(ZIVRA_CLIENT_RECORD_UNTERMINATED,
              ZivraClientCheckRequestRecord(ZIVRA_CLIENT_REQUEST_SET_LOG_LEVELS_AND_CATEGORIES, filter, 7, &required));
    EXPECT_EQ(ZIVRA_CLIENT_RECORD_OK,
              ZivraClientCheckRequestRecord(ZIVRA_CLIENT_REQUEST_SET_LOG_LEVELS_AND_CATEGORIES, filter, 8, &required));

    EXPECT_EQ(ZIVRA_CLIENT_RECORD_SHORT,
              ZivraClientCheckRequestRecord(ZIVRA_CLIENT_REQUEST_PRIVATE, &envelope, 16, &required));
    EXPECT_EQ(24u, required);
    EXPECT_EQ(ZIVRA_CLIENT_RECORD_OK,
              ZivraClientCheckRequestRecord(ZIVRA_CLIENT_REQUEST_PRIVATE, &envelope, sizeof envelope, &required));
}

// Every number appears once in its table: a second rule for a number would never be used.
TEST(ZivraClientEventTable, NumbersAreListedOnce)
{
    auto unique = [](const ZivraClientRecordRule* rules, size_t n)
    {
        for (size_t i = 0; i < n; ++i)
            for (size_t j = i + 1; j < n; ++j)
                if (rules[i].number == rules[j].number)
                    return rules[i].number;
        return 0u;
    };
    EXPECT_EQ(0u, unique(kZivraClientInEventRules, std::size(kZivraClientInEventRules)));
    EXPECT_EQ(0u, unique(kZivraClientRequestRules, std::size(kZivraClientRequestRules)));
    EXPECT_EQ(0u, unique(kZivraClientPrivateRequestRules, std::size(kZivraClientPrivateRequestRules)));
}
} // namespace
