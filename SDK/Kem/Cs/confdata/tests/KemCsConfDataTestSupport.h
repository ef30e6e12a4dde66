// Test support of the conference data: documents written as text, and the tables' lists and
// result lists as comparable lines ("Add|alt|id|name|...", "-" for an absent element).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Cs/confdata/KemCsConfData.h"

namespace kem_conf_data_test
{

// Builds the XML of one ConfDataMessage around table markup that is already written. Nothing is
// escaped, so type and tables must be valid XML text as passed in. With "T" and "<A/>" the message
// type is T, the id is 1 and A follows directly after MessageType.
inline std::string DataDoc(const std::string& type, const std::string& tables, uint32_t id = 1)
{
    return "<ConfDataMessage><Version>1.0.1.0</Version><MessageId>" + std::to_string(id) +
           "</MessageId><MessageType>" + type + "</MessageType>" + tables + "</ConfDataMessage>";
}

// The Opt overloads turn an optional element, passed as a pointer, into a column. Null gives "-",
// so an absent element stays distinct from an empty text, which gives an empty column.
inline std::string Opt(const KemString* s)
{
    return s ? KemStringGetCStr(s) : "-";
}
inline std::string Opt(const uint32_t* v)
{
    return v ? std::to_string(*v) : "-";
}
inline std::string Opt(const uint8_t* v)
{
    // The cast makes the byte print as a number: a stored 1 becomes "1".
    return v ? std::to_string(int(*v)) : "-";
}
inline std::string Opt(const int64_t* v)
{
    return v ? std::to_string(*v) : "-";
}

// A kind outside 0 to 2 becomes "Other", so an unexpected value shows up as a differing line
// instead of passing for a known kind.
inline const char* KindText(uint32_t kind)
{
    return kind == 0 ? "Remove" : kind == 1 ? "Change" : kind == 2 ? "Add" : "Other";
}

// Asks for entries 0, 1, 2 and so on until GetInfo returns false, which is the only end of the
// loop. Each line has the kind and eight columns in fixed order; a Change that sets only the id
// "c1" reads "Change|-|c1|-|-|-|-|-|-". The texts are copied, so the lines stay usable after the
// list is destructed.
inline std::vector<std::string> Lines(const KemCsConfDataParserCameraListType* list)
{
    std::vector<std::string> out;
    KemCsConfDataDeviceInfo i;
    for (uint32_t n = 0; KemCsConfDataMessageCameraListGetInfo(list, n, &i); ++n)
        out.push_back(std::string(KindText(i.infoType)) + "|" + Opt(i.altId) + "|" + Opt(i.id) + "|" + Opt(i.name) +
                      "|" + Opt(i.type) + "|" + Opt(i.control) + "|" + Opt(i.source) + "|" + Opt(i.status) + "|" +
                      Opt(i.participantUri));
    return out;
}
// Uses the same columns in the same order as the camera lines, so expectations for both device
// lists are written alike.
inline std::vector<std::string> Lines(const KemCsConfDataParserRecorderListType* list)
{
    std::vector<std::string> out;
    KemCsConfDataDeviceInfo i;
    for (uint32_t n = 0; KemCsConfDataMessageRecorderListGetInfo(list, n, &i); ++n)
        out.push_back(std::string(KindText(i.infoType)) + "|" + Opt(i.altId) + "|" + Opt(i.id) + "|" + Opt(i.name) +
                      "|" + Opt(i.type) + "|" + Opt(i.control) + "|" + Opt(i.source) + "|" + Opt(i.status) + "|" +
                      Opt(i.participantUri));
    return out;
}
// Participants have ten columns after the kind, the three blocked flags standing just before the
// participant URI.
inline std::vector<std::string> Lines(const KemCsConfDataParserParticipantListType* list)
{
    std::vector<std::string> out;
    KemCsConfDataParticipantInfo i;
    for (uint32_t n = 0; KemCsConfDataMessageParticipantListGetInfo(list, n, &i); ++n)
        out.push_back(std::string(KindText(i.infoType)) + "|" + Opt(i.altId) + "|" + Opt(i.endpointId) + "|" +
                      Opt(i.userId) + "|" + Opt(i.clientType) + "|" + Opt(i.clearance) + "|" + Opt(i.job) + "|" +
                      Opt(i.videoBlocked) + "|" + Opt(i.audioBlocked) + "|" + Opt(i.shareBlocked) + "|" +
                      Opt(i.participantUri));
    return out;
}
// The column count is the same for every router: after the id comes one "indication/age" pair per
// policy, in index order.
inline std::vector<std::string> Lines(const KemCsConfDataParserRouterListType* list)
{
    std::vector<std::string> out;
    KemCsConfDataRouterInfo i;
    for (uint32_t n = 0; KemCsConfDataMessageRouterListGetInfo(list, n, &i); ++n)
    {
        std::string line = std::string(KindText(i.infoType)) + "|" + Opt(i.routerId);
        // Absent policies still write "-/-", so a pair's position tells its policy. An indication
        // of 1 without an age adds "|1/-".
        for (uint32_t p = 0; p < KemCsConfDataPolicyCount; ++p)
            line += "|" + Opt(i.indication[p]) + "/" + Opt(i.age[p]);
        out.push_back(line);
    }
    return out;
}

// A list record for the duration of a test.
template <class List, List* (*Construct)(List*, KemAllocator*), void (*Destruct)(List*)>
struct Owned
{
    List l;
    Owned() { Construct(&l, KemAllocatorGetDefault()); }
    ~Owned() { Destruct(&l); }
    // Lets the wrapper be passed as &c wherever a plain List* is expected. As a result, & never
    // yields the address of the wrapper itself.
    List* operator&() { return &l; }
};
// Construct and Destruct are template arguments typed on the list, so pairing a list with another
// list's functions does not compile.
typedef Owned<KemCsConfDataParserCameraListType, KemCsConfDataParserCameraListTypeConstructDefault,
              KemCsConfDataParserCameraListTypeDestruct>
    CameraList;
typedef Owned<KemCsConfDataParserRecorderListType, KemCsConfDataParserRecorderListTypeConstructDefault,
              KemCsConfDataParserRecorderListTypeDestruct>
    RecorderList;
typedef Owned<KemCsConfDataParserParticipantListType, KemCsConfDataParserParticipantListTypeConstructDefault,
              KemCsConfDataParserParticipantListTypeDestruct>
    ParticipantList;
typedef Owned<KemCsConfDataParserRouterListType, KemCsConfDataParserRouterListTypeConstructDefault,
              KemCsConfDataParserRouterListTypeDestruct>
    RouterList;

// Every entry of the four tables as sorted lines.
struct TableLines
{
    std::vector<std::string> cameras, recorders, routers, participants;
};
// Copies each table into a list record of its own, then into text. The records are destructed on
// return; the result holds only strings.
inline TableLines ReadTables(const KemCsConfData* data)
{
    TableLines t;
    CameraList c;
    RecorderList r;
    RouterList ro;
    ParticipantList p;
    KemCsConfDataCameraTableGetList(&data->cameras, &c);
    KemCsConfDataRecorderTableGetList(&data->recorders, &r);
    KemCsConfDataRouterTableGetList(&data->routers, &ro);
    KemCsConfDataParticipantTableGetList(&data->participants, &p);
    t.cameras = Lines(&c);
    t.recorders = Lines(&r);
    t.routers = Lines(&ro);
    t.participants = Lines(&p);
    // Sorting makes the comparison independent of table order, so expected lines must be in string
    // order too: "Add|-|c10" comes before "Add|-|c2".
    for (auto* v : {&t.cameras, &t.recorders, &t.routers, &t.participants})
        std::sort(v->begin(), v->end());
    return t;
}

// Decodes a document, applies it to data and hands back the result message (owned by the
// caller through Delete) and the changed flag.
struct Applied
{
    KemCsConfDataParserMessage result;
    bool changed = false;
    bool decoded = false;
    Applied(KemCsConfData* data, const std::string& text, const char* focusId = nullptr)
    {
        // Must come before decoding, because the destructor destructs result even when the text
        // could not be decoded.
        KemCsConfDataMessageConstruct(&result, 0, KEMCSCONFDATAPARSERMESSAGETYPES_Notify);
        KemCsConfDataParserMessage* m = KemCsConfDataMessageDecode(text.data(), uint32_t(text.size()));
        decoded = m != nullptr;
        // An undecodable text leaves decoded and changed false and reports no test failure here;
        // the test has to look at decoded itself.
        if (m)
        {
            // A non-fatal check, so the decoded message is still deleted below when it fails.
            EXPECT_TRUE(KemCsConfDataRecvdNotify(data, m, focusId, &result, &changed));
        }
        KemCsConfDataMessageDelete(m);
    }
    // Ends the result message together with this object, so it must be read while the Applied is
    // still in scope.
    ~Applied() { KemCsConfDataParserMessageDestruct(&result); }
};

} // namespace kem_conf_data_test
