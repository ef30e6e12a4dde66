/*
 * Exercises both ends of a conference roster protocol: the member side parses package documents
 * into events and applies them to a roster, and the conference side builds such documents from
 * records. Expected results are compared as short text descriptions, as exact XML, or by reading a
 * built document back. A further group of tests refuses one allocation after another through the
 * fixture's shared allocator and requires each operation to succeed fully or leave its target as
 * it was. The last tests drive the roster with large, repeated or pseudo-random changes and
 * compare its order and look-ups with a plain model. Records here are C-style, so every construct
 * needs its matching destruct while the fixture's allocator is still alive.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Cmcp/KemCmcpNotifyBuilder.h"
#include "Cmcp/KemCmcpPackageEvents.h"
#include "Cmcp/KemCmcpRoster.h"
#include "Xml/testing/KemXsdTestSupport.h"

namespace
{

// Formats into a local buffer and returns the text as a std::string, so the result outlives the
// buffer. It is used for expected values and for failure messages.
std::string UriText(const KemUri* uri)
{
    char buffer[300];
    KemUriFormat(uri, buffer, sizeof buffer);
    return buffer;
}

// "uri|display|id:type,id:type" per participant, joined by spaces.
std::string Describe(const KemVector_KemCmcpParticipant* list)
{
    // A participant without sources still gets its second bar, so B with none reads "cmcp:b@z|B|".
    // Expected strings must keep that trailing bar.
    std::string s;
    for (const KemCmcpParticipant* p = list->begin; p != list->end; ++p)
    {
        // The space goes before every entry but the first, so an empty list gives an empty string
        // and no text ends in a space.
        if (!s.empty())
            s += ' ';
        s += UriText(&p->uri) + "|" + KemXsdTestText(&p->displayText) + "|";
        for (const KemMediaSource* m = p->sources.begin; m != p->sources.end; ++m)
            s += (m == p->sources.begin ? "" : ",") + std::to_string(m->id) + ":" +
                 KemMediaTypeToString(m->type);
    }
    return s;
}

// Every entry of the roster is found where it is, and only there.
bool EveryEntryFoundAtItsPlace(const KemCmcpRoster* r)
{
    // Compares addresses, not contents: a look-up that lands on an equal entry in another slot
    // still fails. If two entries shared one URI, at least one of them would fail too, so this
    // also catches duplicates. An empty roster passes.
    for (uint32_t k = 0; k < KemCmcpRosterGetSize(r); ++k)
        if (KemCmcpRosterFind(r, &KemCmcpRosterAt(r, k)->uri) != KemCmcpRosterAt(r, k))
            return false;
    return true;
}

// Same idea for a plain URI list, joined by spaces. Left participants are kept as URIs only, so
// they are described through this overload.
std::string Describe(const KemVector_KemUri* list)
{
    std::string s;
    for (const KemUri* u = list->begin; u != list->end; ++u)
        s += (u == list->begin ? "" : " ") + UriText(u);
    return s;
}

// The texts go into the XML as they are, without escaping, so callers must pass names that need
// none. The sources come last, after the event, in the same order the builder writes them.
std::string Entry(const char* uri, const char* name, const char* event, const char* sources = "")
{
    return std::string("<p><uri>") + uri + "</uri><dt>" + name + "</dt><c>conf</c><dur>0</dur><evt>" + event +
           "</evt>" + sources + "</p>";
}

// The status decides which event kind the parser reports: "full" gives a full roster and "partial"
// a roster change. The version and element order match what the builder writes in the
// conference-side test.
std::string Package(const char* status, const std::string& entries)
{
    return std::string("<content version=\"4\" status=\"") + status + "\">" + entries + "</content>";
}

// Adds one helper to the shared fixture. The tests also use the inherited allocator, whose
// failures can be switched on, the inherited output string "out", and Conforms for checking built
// documents.
class KemCmcpRosterTest : public KemXsdTestFixture
{
  protected:
    // Builds a participant from C strings and (id, type) pairs. The caller owns the result and has
    // to destruct it, also after pushing it into a vector.
    KemCmcpParticipant Make(const char* uri, const char* name,
                            std::vector<std::pair<uint32_t, KemMediaType>> sources)
    {
        KemCmcpParticipant p;
        // A function that returns a value cannot use the ASSERT macros, because they return
        // without one. A failed construct is therefore reported with EXPECT and the helper carries
        // on.
        EXPECT_NE(KemCmcpParticipantConstructCStr(&p, uri, name, alloc.get()), nullptr);
        for (auto& s : sources)
        {
            KemMediaSource m;
            // The pair holds the id first but the constructor takes the type first, so second is
            // passed before first. Swapping them would still compile, as both are integer-like on
            // the way in.
            KemMediaSourceConstruct(&m, s.second, s.first, alloc.get());
            KemCmcpParticipantAddSource(&p, &m);
            KemMediaSourceDestruct(&m);
        }
        // The record is handed over by value and not destructed here, since that would release
        // what the caller is about to use.
        return p;
    }
};

// ---- Client side: package documents to events, events to the roster ------------------------

TEST_F(KemCmcpRosterTest, FullRosterThenChangesGiveTheExactRoster)
{
    // One document, the event kind it must give, and the roster after it. The steps build on each
    // other, so each expected roster depends on all the steps before it and their order matters.
    struct Step
    {
        std::string document;
        uint32_t kind;
        const char* roster;
    };
    const std::string video = "<src id=\"1\" type=\"video\"/>";
    // The type is read without regard to case, so "VIDEO" counts as video. The source of type
    // "hologram" is dropped while its participant stays, which is why C is expected with
    // "1:video,2:audio" only.
    const std::string av =
        "<src id=\"1\" type=\"VIDEO\"/><src id=\"2\" type=\"audio\"/><src id=\"3\" type=\"hologram\"/>";
    // Shows how order comes about. From A, B, C the second document updates B where it stands,
    // appends D and removes A, leaving B, C, D. In the third, C keeps its place but takes over the
    // URI spelling of the newer entry, "cmcp:c@Z", along with its text and its now empty source
    // list.
    const Step steps[] = {
        {Package("full", Entry("cmcp:a@z", "A", "join", video.c_str()) + Entry("cmcp:b@z", "B", "join") +
                             Entry("cmcp:c@z", "C", "join", av.c_str())),
         KemCmcpEventFullRoster, "cmcp:a@z|A|1:video cmcp:b@z|B| cmcp:c@z|C|1:video,2:audio"},
        // Join, update and leave in one change.
        {Package("partial", Entry("cmcp:d@z", "D", "join") +
                                Entry("cmcp:b@z", "B2", "update", video.c_str()) +
                                Entry("cmcp:a@z", "A", "leave")),
         KemCmcpEventRosterChange, "cmcp:b@z|B2|1:video cmcp:c@z|C|1:video,2:audio cmcp:d@z|D|"},
        // An update of an unknown participant adds it; a leave of an unknown one is ignored;
        // a repeated join replaces the entry in place. Hosts compare without case.
        {Package("partial", Entry("cmcp:e@z", "E", "update") + Entry("cmcp:x@z", "X", "leave") +
                                Entry("cmcp:c@Z", "C2", "join")),
         KemCmcpEventRosterChange, "cmcp:b@z|B2|1:video cmcp:c@Z|C2| cmcp:d@z|D| cmcp:e@z|E|"},
        // A full roster replaces everything; a URI listed twice keeps its last entry.
        {Package("full", Entry("cmcp:c@z", "C3", "join") + Entry("cmcp:a@z", "A", "join") +
                             Entry("cmcp:c@z", "C4", "join")),
         KemCmcpEventFullRoster, "cmcp:c@z|C4| cmcp:a@z|A|"},
        // An entry whose URI does not parse is skipped.
        {Package("partial", Entry("no-uri-here", "N", "join") + Entry("cmcp:f@z", "F", "join")),
         KemCmcpEventRosterChange, "cmcp:c@z|C4| cmcp:a@z|A| cmcp:f@z|F|"},
        // Joined entries are applied before left ones.
        {Package("partial", Entry("cmcp:a@z", "A", "leave") + Entry("cmcp:f@z", "F", "leave") +
                                Entry("cmcp:a@z", "A9", "join")),
         KemCmcpEventRosterChange, "cmcp:c@z|C4|"},
    };
    // One roster lives through all the steps, while each step gets a fresh event that is
    // destructed before the next one. The roster must therefore hold nothing that points into an
    // event already applied.
    KemCmcpRoster roster;
    KemCmcpRosterConstruct(&roster, alloc.get());
    for (const Step& step : steps)
    {
        KemCmcpRosterEvent event;
        KemCmcpRosterEventConstruct(&event, alloc.get());
        ASSERT_EQ(KemCmcpRosterEventParse(&event, step.document.data(), (uint32_t)step.document.size()),
                  (uint32_t)KemCmcpNotifyAccepted)
            << step.document;
        EXPECT_EQ(event.kind, step.kind) << step.document;
        ASSERT_TRUE(KemCmcpRosterApply(&roster, &event));
        EXPECT_EQ(Describe(&roster.participants), step.roster) << step.document;
        KemCmcpRosterEventDestruct(&event);
    }
    // Only C is left at this point, stored as "cmcp:c@z". Looking it up as "CMCP:c@Z" must return
    // that very entry, so neither the scheme's nor the host's case may affect the look-up.
    KemUri c;
    KemUriConstructCStr(&c, "CMCP:c@Z", alloc.get());
    EXPECT_EQ(KemCmcpRosterFind(&roster, &c), KemCmcpRosterAt(&roster, 0));
    EXPECT_EQ(KemCmcpRosterGetSize(&roster), 1u);
    // An index equal to the size is already out of range and gives null, not the entry before it.
    EXPECT_EQ(KemCmcpRosterAt(&roster, 1), nullptr);
    // A full roster naming nobody usable empties it.
    KemCmcpRosterEvent event;
    KemCmcpRosterEventConstruct(&event, alloc.get());
    // The only entry has a URI that does not parse, so it is skipped and the event carries no
    // participants. Being a full roster, it still replaces what was there, which leaves nothing.
    const std::string none = Package("full", Entry("bad", "B", "join"));
    ASSERT_EQ(KemCmcpRosterEventParse(&event, none.data(), (uint32_t)none.size()),
              (uint32_t)KemCmcpNotifyAccepted);
    ASSERT_TRUE(KemCmcpRosterApply(&roster, &event));
    EXPECT_EQ(KemCmcpRosterGetSize(&roster), 0u);
    EXPECT_EQ(KemCmcpRosterFind(&roster, &c), nullptr);
    KemCmcpRosterEventDestruct(&event);
    KemUriDestruct(&c);
    KemCmcpRosterDestruct(&roster);
}

TEST_F(KemCmcpRosterTest, ParticipantPackageBecomesOneRosterChange)
{
    // One entry of each kind, to show that the parser sorts them by their event text into the
    // joined, updated and left lists. The first source carries every optional part and the second
    // none, so defaults can be checked beside set values.
    const std::string doc = Package(
        "partial", Entry("cmcp:j@z", "J", "join",
                         "<src id=\"4\" secondaryId=\"44\" name=\"cam\" type=\"video\"><en>true</en>"
                         "<prop><nm>codec</nm><val>H264</val></prop></src><src id=\"5\" type=\"audio\"/>") +
                       Entry("cmcp:u@z", "U", "update") + Entry("cmcp:l@z", "L", "leave"));
    KemCmcpRosterEvent event;
    KemCmcpRosterEventConstruct(&event, alloc.get());
    ASSERT_EQ(KemCmcpRosterEventParse(&event, doc.data(), (uint32_t)doc.size()),
              (uint32_t)KemCmcpNotifyAccepted);
    EXPECT_EQ(event.kind, (uint32_t)KemCmcpEventRosterChange);
    EXPECT_EQ(Describe(&event.joined), "cmcp:j@z|J|4:video,5:audio");
    EXPECT_EQ(Describe(&event.updated), "cmcp:u@z|U|");
    // A left participant is reduced to its URI: the display text "L" from the document does not
    // appear in the event.
    EXPECT_EQ(Describe(&event.left), "cmcp:l@z");
    // This points into the event's own storage, so all checks through it must come before the
    // event is parsed into again or destructed.
    const KemMediaSource* cam = event.joined.begin->sources.begin;
    EXPECT_EQ(KemXsdTestText(&cam->name), "cam");
    EXPECT_TRUE(cam->enabled);
    EXPECT_TRUE(cam->hasSecondaryId);
    EXPECT_EQ(cam->secondaryId, 44u);
    // The size must be asserted before the next line reads through begin, which is only meaningful
    // with at least one element.
    ASSERT_EQ(KemVector_KemPair_KemString__KemStringSize(&cam->properties), 1u);
    EXPECT_EQ(KemXsdTestText(&cam->properties.begin->second), "H264");
    // Sources lie next to each other in document order, so the audio source is the one after the
    // camera. It named no enabled state and no secondary id, and both must read as false.
    const KemMediaSource* mic = cam + 1;
    EXPECT_FALSE(mic->enabled);
    EXPECT_FALSE(mic->hasSecondaryId);

    // Not a participant package: answered as unparsable, the event untouched.
    EXPECT_EQ(KemCmcpRosterEventParse(&event, "<contents/>", 11), (uint32_t)KemCmcpNotifyUnparsable);
    // The earlier text is well formed but has another root element, "contents". This one has the
    // right name but breaks off after 8 characters. Both get the same answer.
    EXPECT_EQ(KemCmcpRosterEventParse(&event, "<content", 8), (uint32_t)KemCmcpNotifyUnparsable);
    KemCmcpRosterEventDestruct(&event);
}

TEST_F(KemCmcpRosterTest, SelectedParticipantsAndMeshEvents)
{
    KemVector_KemUri uris;
    KemVector_KemUriConstructDefault(&uris, alloc.get());
    // The generations run 1, 0, 0 on purpose: the result keeps document order, B before A, and is
    // not sorted by generation. The "broken" entry must not appear, and neither must the room URI
    // from the leading element.
    const char selected[] =
        "<content version=\"2\"><c>cmcp:room@z</c><sp generation=\"1\">cmcp:b@z</sp>"
        "<sp generation=\"0\" active=\"false\">broken</sp><sp generation=\"0\">cmcp:a@z</sp>"
        "</content>";
    ASSERT_EQ(KemCmcpSelectedParticipantsParse(&uris, selected, (uint32_t)strlen(selected)),
              (uint32_t)KemCmcpNotifyAccepted);
    EXPECT_EQ(Describe(&uris), "cmcp:b@z cmcp:a@z");
    EXPECT_EQ(KemCmcpSelectedParticipantsParse(&uris, "<contents/>", 11), (uint32_t)KemCmcpNotifyUnparsable);
    KemVector_KemUriDestruct(&uris);

    // Three meshes, one each for add, update and remove, which end up in three lists. Inside m2
    // one member leaves and one joins, so a single mesh record has to carry both a removed member
    // id and an added member.
    const char mesh[] =
        "<content "
        "status=\"partial\"><p><id>m1</id><gw>cmcp:gw@z</gw><f><id>f1</id><ref>F1</ref><evt>join</evt>"
        "<ct>c1</ct><ct>c2</ct></f><evt>add</evt></p><p><id>m2</id><f><id>f2</id><evt>leave</evt></f>"
        "<f><id>f3</id><evt>join</evt></f><evt>update</evt></p><p><id>m3</id><evt>remove</evt></p></content>";
    KemCmcpMeshEvent event;
    KemCmcpMeshEventConstruct(&event, alloc.get());
    ASSERT_EQ(KemCmcpMeshEventParse(&event, mesh, (uint32_t)strlen(mesh)), (uint32_t)KemCmcpNotifyAccepted);
    EXPECT_EQ(event.kind, (uint32_t)KemCmcpEventMeshChange);
    ASSERT_EQ(KemVector_KemMeshSize(&event.added), 1u);
    const KemMesh* m1 = event.added.begin;
    EXPECT_EQ(KemXsdTestText(&m1->id), "m1");
    EXPECT_TRUE(m1->hasGateway);
    EXPECT_EQ(KemXsdTestText(&m1->gateway), "cmcp:gw@z");
    ASSERT_EQ(KemVector_KemMeshMemberSize(&m1->addedMembers), 1u);
    EXPECT_STREQ(KemMeshMemberGetIdCStr(m1->addedMembers.begin), "f1");
    EXPECT_EQ(KemXsdTestText(&m1->addedMembers.begin->displayText), "F1");
    EXPECT_EQ(KemVector_KemStringSize(&m1->addedMembers.begin->contactUris), 2u);
    // The list of removed member ids is optional and has its own flag. m1 has no leaving member,
    // so the flag is off. For m2 the flag is asserted before the list is read.
    EXPECT_FALSE(m1->hasRemovedMemberIds);
    ASSERT_EQ(KemVector_KemMeshSize(&event.updated), 1u);
    const KemMesh* m2 = event.updated.begin;
    EXPECT_FALSE(m2->hasGateway);
    ASSERT_TRUE(m2->hasRemovedMemberIds);
    EXPECT_EQ(KemXsdTestText(m2->removedMemberIds.begin), "f2");
    EXPECT_STREQ(KemMeshMemberGetIdCStr(m2->addedMembers.begin), "f3");
    ASSERT_EQ(KemVector_KemStringSize(&event.removedIds), 1u);
    EXPECT_EQ(KemXsdTestText(event.removedIds.begin), "m3");
    // One destruct releases all the lists of the event, so the mesh pointers taken from it end
    // here as well.
    KemCmcpMeshEventDestruct(&event);
}

// ---- Conference side: documents built from records ----------------------------------------

TEST_F(KemCmcpRosterTest, RosterNotifiesAreBuiltAndNothingIsReportedSentWhenEmpty)
{
    KemVector_KemCmcpParticipant roster;
    KemVector_KemCmcpParticipantConstructDefault(&roster, alloc.get());
    // A marker text shows whether a refused build touched the output: it has to read "kept" after
    // all three calls below.
    KemStringAssignCStr(&out, "kept");
    // An empty roster gives no document and false.
    EXPECT_FALSE(KemCmcpBuildRosterNotify(&roster, &out));
    EXPECT_FALSE(KemCmcpBuildRosterNotify(nullptr, &out));
    EXPECT_FALSE(KemCmcpBuildRosterChangeNotify(&roster, nullptr, nullptr, &out));
    EXPECT_EQ(KemXsdTestText(&out), "kept");
    // The comparison further down covers the whole output string, so the marker has to be gone
    // before the first real build.
    KemStringClear(&out);

    // The ampersand in the name checks escaping both ways: it must be written as "&amp;" and come
    // back as a plain "&" when the document is read again.
    KemCmcpParticipant ann = Make("cmcp:ann@z", "Ann & Co", {{1, KemMediaTypeVideo}, {2, KemMediaTypeAudio}});
    // The first source is marked enabled and gets a property, the second gets a secondary id and a
    // name. Each optional part thus appears on one source and is missing on the other, and the
    // exact text below shows that missing ones are left out.
    ann.sources.begin[0].enabled = 1;
    ann.sources.begin[1].hasSecondaryId = 1;
    ann.sources.begin[1].secondaryId = 9;
    KemStringAssignCStr(&ann.sources.begin[1].name, "mic");
    KemPair_KemString__KemString pair;
    KemStringConstructCStr(&pair.first, "k", alloc.get());
    KemStringConstructCStr(&pair.second, "v", alloc.get());
    KemVector_KemPair_KemString__KemStringPushBack(&ann.sources.begin[0].properties, &pair);
    // The vector and the local pair are released separately, so the pair must be destroyed here
    // after the push.
    KemPair_KemString__KemStringOps::Destroy(&pair);
    KemCmcpParticipant bob = Make("cmcp:bob@z", "Bob", {});
    KemVector_KemCmcpParticipantPushBack(&roster, &ann);
    KemVector_KemCmcpParticipantPushBack(&roster, &bob);

    ASSERT_TRUE(KemCmcpBuildRosterNotify(&roster, &out));
    // Conforms gets the document as well as the exact comparison, so a changed expectation cannot
    // quietly drift away from what the schema check accepts.
    Conforms(KemXsdTestText(&out));
    EXPECT_EQ(KemXsdTestText(&out),
              "<content version=\"4\" status=\"full\">"
              "<p><uri>cmcp:ann@z</uri><dt>Ann &amp; Co</dt><c>conf</c><dur>0</dur><evt>join</evt>"
              "<src id=\"1\" type=\"video\"><en>true</en><prop><nm>k</nm><val>v</val></prop></src>"
              "<src id=\"2\" secondaryId=\"9\" name=\"mic\" type=\"audio\"></src></p>"
              "<p><uri>cmcp:bob@z</uri><dt>Bob</dt><c>conf</c><dur>0</dur><evt>join</evt></p></content>");
    // What the conference side writes, the member reads back into the same roster.
    KemCmcpRosterEvent event;
    KemCmcpRosterEventConstruct(&event, alloc.get());
    ASSERT_EQ(KemCmcpRosterEventParse(&event, KemStringGetCStr(&out), out.length),
              (uint32_t)KemCmcpNotifyAccepted);
    EXPECT_EQ(event.kind, (uint32_t)KemCmcpEventFullRoster);
    ASSERT_EQ(KemVector_KemCmcpParticipantSize(&event.joined), 2u);
    // The comparison is with the original records and relies on order: entries must come back in
    // the order they were pushed, Ann first and Bob second.
    EXPECT_TRUE(KemCmcpParticipantSame(event.joined.begin, &ann));
    EXPECT_TRUE(KemCmcpParticipantSame(event.joined.begin + 1, &bob));

    // A change with one left URI is a partial document with one "leave" entry.
    KemVector_KemUri left;
    KemVector_KemUriConstructN(&left, 1, &bob.uri, alloc.get());
    KemStringClear(&out);
    // Null lists are allowed when another list has content. Only a URI is known for someone who
    // left, so it is written as the display text too.
    ASSERT_TRUE(KemCmcpBuildRosterChangeNotify(nullptr, nullptr, &left, &out));
    Conforms(KemXsdTestText(&out));
    EXPECT_EQ(KemXsdTestText(&out),
              "<content version=\"4\" status=\"partial\"><p><uri>cmcp:bob@z</uri><dt>cmcp:bob@z</dt>"
              "<c>conf</c><dur>0</dur><evt>leave</evt></p></content>");
    KemVector_KemCmcpParticipant one;
    KemVector_KemCmcpParticipantConstructN(&one, 1, &ann, alloc.get());
    KemStringClear(&out);
    ASSERT_TRUE(KemCmcpBuildRosterChangeNotify(&one, &one, &left, &out));
    // The event still holds Ann and Bob from the full roster read before. The lists checked next
    // must show the new document only, so parsing has to replace earlier contents and not add to
    // them.
    ASSERT_EQ(KemCmcpRosterEventParse(&event, KemStringGetCStr(&out), out.length),
              (uint32_t)KemCmcpNotifyAccepted);
    EXPECT_EQ(Describe(&event.joined), "cmcp:ann@z|Ann & Co|1:video,2:audio");
    EXPECT_EQ(Describe(&event.updated), "cmcp:ann@z|Ann & Co|1:video,2:audio");
    EXPECT_EQ(Describe(&event.left), "cmcp:bob@z");

    // An entry whose source cannot be named sends nothing.
    KemMediaSource odd;
    KemMediaSourceConstruct(&odd, 7, 3, alloc.get());
    // The odd source goes to the roster's own second entry, not to the local bob, which stays as
    // it was. Ann comes first and can be written, yet the whole document must be refused.
    KemCmcpParticipantAddSource(roster.begin + 1, &odd);
    KemMediaSourceDestruct(&odd);
    KemStringAssignCStr(&out, "kept");
    EXPECT_FALSE(KemCmcpBuildRosterNotify(&roster, &out));
    // Passing the same roster as the updated list shows that the change document applies the same
    // rule. Neither refusal may leave half a document in the output.
    EXPECT_FALSE(KemCmcpBuildRosterChangeNotify(nullptr, &roster, nullptr, &out));
    EXPECT_EQ(KemXsdTestText(&out), "kept");

    // The vectors and the local participants pushed into them each have their own destruct, and
    // both are needed.
    KemCmcpRosterEventDestruct(&event);
    KemVector_KemCmcpParticipantDestruct(&one);
    KemVector_KemUriDestruct(&left);
    KemCmcpParticipantDestruct(&bob);
    KemCmcpParticipantDestruct(&ann);
    KemVector_KemCmcpParticipantDestruct(&roster);
}

TEST_F(KemCmcpRosterTest, SelectedAndMeshNotifiesAreBuilt)
{
    KemVector_KemUri uris;
    KemVector_KemUriConstructDefault(&uris, alloc.get());
    // An empty selection is still worth a document, unlike an empty roster: it names the
    // conference and lists nobody.
    ASSERT_TRUE(KemCmcpBuildSelectedParticipantsNotify("cmcp:room@z", &uris, &out));
    EXPECT_EQ(KemXsdTestText(&out), "<content version=\"2\"><c>cmcp:room@z</c></content>");
    for (const char* t : {"cmcp:a@z", "cmcp:b@z"})
    {
        KemUri u;
        KemUriConstructCStr(&u, t, alloc.get());
        KemVector_KemUriPushBack(&uris, &u);
        KemUriDestruct(&u);
    }
    KemStringClear(&out);
    ASSERT_TRUE(KemCmcpBuildSelectedParticipantsNotify("cmcp:room@z", &uris, &out));
    Conforms(KemXsdTestText(&out));
    // The generation is the position in the list, counted from 0, so A gets 0 and B gets 1, and
    // every entry is written as active.
    EXPECT_EQ(KemXsdTestText(&out),
              "<content version=\"2\"><c>cmcp:room@z</c><sp active=\"true\" generation=\"0\">cmcp:a@z</sp>"
              "<sp active=\"true\" generation=\"1\">cmcp:b@z</sp></content>");
    // Without a conference URI nothing can be built, even though the list has entries.
    EXPECT_FALSE(KemCmcpBuildSelectedParticipantsNotify(nullptr, &uris, &out));
    KemVector_KemUriDestruct(&uris);

    KemString contacts[1];
    KemStringConstructCStr(&contacts[0], "cmcp:f1@192.0.2.1", alloc.get());
    KemVector_KemString contactList;
    // The range is half open: begin and one past the last element. With a single contact that is
    // contacts and contacts + 1.
    KemVector_KemStringConstructRange(&contactList, contacts, contacts + 1, alloc.get());
    KemMeshMember f1, f2;
    KemMeshMemberConstruct(&f1, "f1", &contactList, "Focus 1", alloc.get());
    // f2 has neither contacts nor a display text, so its entry must be written with just the id
    // and the event. f1 has both and covers the other case.
    KemMeshMemberConstruct(&f2, "f2", nullptr, nullptr, alloc.get());
    KemMesh added, updated;
    KemMeshConstruct(&added, "m1", alloc.get());
    KemMeshSetGateway(&added, "cmcp:gw@z");
    KemMeshAddMember(&added, &f1);
    KemMeshConstruct(&updated, "m2", alloc.get());
    KemMeshAddMember(&updated, &f2);
    KemMeshAddRemovedMemberId(&updated, "f9");
    KemVector_KemMesh addedList, updatedList;
    KemVector_KemMeshConstructN(&addedList, 1, &added, alloc.get());
    KemVector_KemMeshConstructN(&updatedList, 1, &updated, alloc.get());
    KemVector_KemString removed;
    // A single string is treated as a range of one by passing its address and the address after
    // it. The removed list thus holds "m2", the id of the updated mesh too, so one document names
    // m2 twice and both mentions must survive.
    KemVector_KemStringConstructRange(&removed, &updated.id, &updated.id + 1, alloc.get());

    KemStringAssignCStr(&out, "kept");
    // With no lists, a partial document has nothing to tell and is refused. A full one is still
    // built, because an empty complete list is itself a statement.
    EXPECT_FALSE(KemCmcpBuildMeshNotify(nullptr, nullptr, nullptr, false, &out));
    EXPECT_EQ(KemXsdTestText(&out), "kept");
    KemStringClear(&out);
    ASSERT_TRUE(KemCmcpBuildMeshNotify(nullptr, nullptr, nullptr, true, &out));
    EXPECT_EQ(KemXsdTestText(&out), "<content status=\"full\"></content>");
    KemStringClear(&out);
    ASSERT_TRUE(KemCmcpBuildMeshNotify(&addedList, &updatedList, &removed, false, &out));
    Conforms(KemXsdTestText(&out));
    // Fixes the order of the parts: added meshes, then updated ones, then removed ids. Within a
    // mesh, joining members come before leaving ones, so f2 precedes f9.
    EXPECT_EQ(KemXsdTestText(&out),
              "<content status=\"partial\"><p><id>m1</id><gw>cmcp:gw@z</gw><f><id>f1</id><ref>Focus 1</ref>"
              "<evt>join</evt><ct>cmcp:f1@192.0.2.1</ct></f><evt>add</evt></p>"
              "<p><id>m2</id><f><id>f2</id><evt>join</evt></f><f><id>f9</id><evt>leave</evt></f>"
              "<evt>update</evt></p><p><id>m2</id><evt>remove</evt></p></content>");
    // The member reads back the meshes it was given.
    KemCmcpMeshEvent event;
    KemCmcpMeshEventConstruct(&event, alloc.get());
    ASSERT_EQ(KemCmcpMeshEventParse(&event, KemStringGetCStr(&out), out.length),
              (uint32_t)KemCmcpNotifyAccepted);
    ASSERT_EQ(KemVector_KemMeshSize(&event.added), 1u);
    EXPECT_TRUE(KemMeshEqual(event.added.begin, &added));
    ASSERT_EQ(KemVector_KemMeshSize(&event.updated), 1u);
    EXPECT_TRUE(KemMeshEqual(event.updated.begin, &updated));
    // Reading back gives the removed id its own list although an updated mesh has the same id, so
    // the two lists are not merged.
    EXPECT_TRUE(KemVector_KemStringEqual(&event.removedIds, &removed));

    KemCmcpMeshEventDestruct(&event);
    KemVector_KemStringDestruct(&removed);
    KemVector_KemMeshDestruct(&updatedList);
    KemVector_KemMeshDestruct(&addedList);
    KemMeshDestruct(&updated);
    KemMeshDestruct(&added);
    KemMeshMemberDestruct(&f2);
    KemMeshMemberDestruct(&f1);
    KemVector_KemStringDestruct(&contactList);
    KemStringDestruct(&contacts[0]);
}

TEST_F(KemCmcpRosterTest, IdenticalNotifyInARowIsARepeat)
{
    KemCmcpNotifyFilter filter;
    KemCmcpNotifyFilterConstruct(&filter, alloc.get());
    const std::string one = Package("partial", Entry("cmcp:a@z", "A", "leave"));
    const std::string two = Package("partial", Entry("cmcp:b@z", "B", "leave"));
    // Nothing sent yet: not even an empty text counts as a repeat.
    EXPECT_FALSE(KemCmcpNotifyFilterIsRepeat(&filter, "", 0));
    // Asking does not record anything. The text only counts as sent once it is passed to Remember,
    // so a caller can ask first and remember after sending.
    EXPECT_FALSE(KemCmcpNotifyFilterIsRepeat(&filter, one.data(), (uint32_t)one.size()));
    ASSERT_TRUE(KemCmcpNotifyFilterRemember(&filter, one.data(), (uint32_t)one.size()));
    EXPECT_TRUE(KemCmcpNotifyFilterIsRepeat(&filter, one.data(), (uint32_t)one.size()));
    EXPECT_FALSE(KemCmcpNotifyFilterIsRepeat(&filter, two.data(), (uint32_t)two.size()));
    ASSERT_TRUE(KemCmcpNotifyFilterRemember(&filter, two.data(), (uint32_t)two.size()));
    // Only the latest text is held. After the second document the first one is new again, so a
    // sequence of one, two, one would be sent three times.
    EXPECT_FALSE(KemCmcpNotifyFilterIsRepeat(&filter, one.data(), (uint32_t)one.size()));
    // When the text cannot be kept, nothing is held back afterwards.
    const std::string big(4096, 'x');
    // The text of 4096 characters is much longer than the one held, so keeping it needs memory,
    // which is refused from the first request on until FailFrom(0) ends it.
    alloc.FailFrom(1);
    EXPECT_FALSE(KemCmcpNotifyFilterRemember(&filter, big.data(), (uint32_t)big.size()));
    alloc.FailFrom(0);
    // Even the text held before must be forgotten. Repeating a notify costs little, while wrongly
    // calling one a repeat would hold back a change the member has not got.
    EXPECT_FALSE(KemCmcpNotifyFilterIsRepeat(&filter, two.data(), (uint32_t)two.size()));
    EXPECT_FALSE(KemCmcpNotifyFilterIsRepeat(&filter, big.data(), (uint32_t)big.size()));
    KemCmcpNotifyFilterDestruct(&filter);
}

// ---- Allocation failures ---------------------------------------------------------------------

TEST_F(KemCmcpRosterTest, ApplyingIsAllOrNothingWhenMemoryRunsOut)
{
    // The participant carries a source with a property, so applying has to duplicate nested
    // strings and lists as well. That adds more points at which memory can run out.
    const std::string fullDoc =
        Package("full", Entry("cmcp:a@z", "A", "join",
                              "<src id=\"1\" type=\"video\"><prop><nm>p</nm><val>q</val>"
                              "</prop></src>") +
                            Entry("cmcp:b@z", "B", "join") + Entry("cmcp:c@z", "C", "join"));
    // Combines two newcomers, an update and a leave in one change. A failure part way through
    // would show as a mixture of old and new entries if the roster changed step by step.
    const std::string changeDoc =
        Package("partial", Entry("cmcp:d@z", "D", "join", "<src id=\"2\" type=\"audio\"/>") +
                               Entry("cmcp:b@z", "B2", "update") + Entry("cmcp:e@z", "E", "join") +
                               Entry("cmcp:a@z", "A", "leave"));
    // Both events are parsed once and applied many times below, so applying must leave an event as
    // it was.
    KemCmcpRosterEvent full, change;
    KemCmcpRosterEventConstruct(&full, alloc.get());
    KemCmcpRosterEventConstruct(&change, alloc.get());
    ASSERT_EQ(KemCmcpRosterEventParse(&full, fullDoc.data(), (uint32_t)fullDoc.size()), 0u);
    ASSERT_EQ(KemCmcpRosterEventParse(&change, changeDoc.data(), (uint32_t)changeDoc.size()), 0u);

    KemCmcpRoster roster;
    KemCmcpRosterConstruct(&roster, alloc.get());
    ASSERT_TRUE(KemCmcpRosterApply(&roster, &full));
    // These two texts are the only successful results accepted later: the roster after the full
    // document and the roster after the change on top of it.
    const std::string before = Describe(&roster.participants);
    ASSERT_TRUE(KemCmcpRosterApply(&roster, &change));
    const std::string after = Describe(&roster.participants);
    EXPECT_EQ(after, "cmcp:b@z|B2| cmcp:c@z|C| cmcp:d@z|D|2:audio cmcp:e@z|E|");

    for (const KemCmcpRosterEvent* event : {&full, &change})
    {
        // Refuses the nth allocation, for n = 1, 2, 3 and so on. The loop ends at the first n that
        // the operation no longer reaches, as it then succeeds, so every one of its allocations
        // has been refused once.
        for (uint64_t n = 1;; ++n)
        {
            KemCmcpRoster r;
            KemCmcpRosterConstruct(&r, alloc.get());
            // The roster is filled before the failure is armed, so n counts only the allocations
            // of the call under test.
            ASSERT_TRUE(KemCmcpRosterApply(&r, &full));
            const std::string start = Describe(&r.participants);
            alloc.FailAt(n);
            const bool ok = KemCmcpRosterApply(&r, event);
            // The failure is switched off at once, so that the roster of the next round can be
            // built normally.
            alloc.FailAt(0);
            // Applying the full event to a roster that already holds it gives the same text
            // whether it succeeds or fails. For the change the two differ: "after" on success and
            // the untouched start otherwise.
            EXPECT_EQ(Describe(&r.participants), ok ? (event == &full ? before : after) : start) << n;
            KemCmcpRosterDestruct(&r);
            if (ok)
                break;
        }
    }

    // Reading an event and building a document fail cleanly at every allocation.
    for (uint64_t n = 1;; ++n)
    {
        KemCmcpRosterEvent e;
        KemCmcpRosterEventConstruct(&e, alloc.get());
        alloc.FailAt(n);
        // The event is new in each round, and it is destructed after a failed parse as well. It
        // must therefore stay in a state that can be destructed wherever the parse broke off.
        const uint32_t result = KemCmcpRosterEventParse(&e, changeDoc.data(), (uint32_t)changeDoc.size());
        alloc.FailAt(0);
        KemCmcpRosterEventDestruct(&e);
        if (result == KemCmcpNotifyAccepted)
            break;
        // Running out of memory may surface either in reading the XML or in filling the event, so
        // both refusals are accepted. A partly filled event must not be reported as accepted.
        EXPECT_TRUE(result == KemCmcpNotifyUnparsable || result == KemCmcpNotifyFailed) << n;
    }
    for (uint64_t n = 1;; ++n)
    {
        KemString doc;
        KemStringConstructDefault(&doc, alloc.get());
        alloc.FailAt(n);
        const bool ok = KemCmcpBuildRosterChangeNotify(&change.joined, &change.updated, &change.left, &doc);
        alloc.FailAt(0);
        if (!ok)
        {
            // The string was empty before the call, so a length of 0 means that no part of the
            // document was left behind.
            EXPECT_EQ(KemStringGetLength(&doc), 0u) << n;
        }
        KemStringDestruct(&doc);
        if (ok)
            break;
    }
    KemCmcpRosterDestruct(&roster);
    KemCmcpRosterEventDestruct(&change);
    KemCmcpRosterEventDestruct(&full);
}

} // namespace

// Leaving participants scattered over a large roster (in any order, twice, or unknown) and
// newcomers named twice in one change: every remaining entry is still found at its place.
TEST_F(KemCmcpRosterTest, LookupsFollowEntriesThroughScatteredLeaves)
{
    // Gives each number its own URI, such as "cmcp:p7@z" for 7, so that positions and URIs can be
    // worked out from each other.
    auto uri = [](int i) { return "cmcp:p" + std::to_string(i) + "@z"; };
    auto list = [&](std::vector<int> ids, const char* name) {
        KemVector_KemCmcpParticipant v;
        KemVector_KemCmcpParticipantConstructDefault(&v, alloc.get());
        for (int i : ids)
        {
            KemCmcpParticipant p = Make(uri(i).c_str(), name, {});
            KemVector_KemCmcpParticipantPushBack(&v, &p);
            KemCmcpParticipantDestruct(&p);
        }
        // The vector leaves by value and the caller destructs it. The participants pushed into it
        // were already destructed one by one in the loop.
        return v;
    };
    std::vector<int> all;
    for (int i = 0; i < 300; ++i)
        all.push_back(i);
    KemVector_KemCmcpParticipant full = list(all, "F");
    // 300 is new and named twice, 5 is already in the roster, and 301 joins only to leave in the
    // same change. Since joins come first, 5 is updated in place and then removed, and 300 ends up
    // once at the end.
    KemVector_KemCmcpParticipant joined = list({300, 5, 301, 300}, "J");
    KemVector_KemUri left;
    KemVector_KemUriConstructDefault(&left, alloc.get());
    // Covers the first entry, the last of the full roster, some in between, one URI twice and one
    // unknown. They are out of order on purpose, as the roster may not count on leaves arriving
    // sorted by position.
    std::vector<int> leaving = {250, 0, 5, 117, 250, 999, 299, 301};
    for (int i : leaving)
    {
        KemUri u;
        KemUriConstructCStr(&u, uri(i).c_str(), alloc.get());
        KemVector_KemUriPushBack(&left, &u);
        KemUriDestruct(&u);
    }

    KemCmcpRoster roster;
    KemCmcpRosterConstruct(&roster, alloc.get());
    ASSERT_TRUE(KemCmcpRosterApplyFull(&roster, &full));
    ASSERT_TRUE(KemCmcpRosterApplyChange(&roster, &joined, nullptr, &left));

    // Worked out by hand: the numbers 0 to 300 without 0, 5, 117, 250 and 299 leave 296 entries.
    // Entry 1 moves to index 0, entry 6 to index 4, and entry 300 ends at index 295.
    std::vector<int> expected;
    for (int i = 0; i <= 300; ++i)
        if (i != 0 && i != 5 && i != 117 && i != 250 && i != 299 && i != 301)
            expected.push_back(i);
    ASSERT_EQ(KemCmcpRosterGetSize(&roster), expected.size());
    for (uint32_t k = 0; k < expected.size(); ++k)
    {
        const KemCmcpParticipant* at = KemCmcpRosterAt(&roster, k);
        EXPECT_EQ(UriText(&at->uri), uri(expected[k]));
        // The order alone is not enough. Removed entries shift the ones behind them by different
        // amounts, and a look-up that still used an old position would return a neighbour or
        // nothing.
        EXPECT_EQ(KemCmcpRosterFind(&roster, &at->uri), at) << k;
    }
    // The last entry must be the newcomer 300, recognised by its text "J". It could not come from
    // the full roster, whose entries all carry "F".
    EXPECT_EQ(KemXsdTestText(&KemCmcpRosterAt(&roster, expected.size() - 1)->displayText), "J");
    for (const KemUri* u = left.begin; u != left.end; ++u)
        EXPECT_EQ(KemCmcpRosterFind(&roster, u), nullptr) << UriText(u);

    // Then two near the end leave (only the few entries behind them move).
    KemVector_KemUri late;
    KemVector_KemUriConstructDefault(&late, alloc.get());
    // Both positions are computed before the loop starts, from the size 296, giving 293 and 286.
    // Taking the higher one first means its erase does not move the lower one.
    for (size_t at : {expected.size() - 3, expected.size() - 10})
    {
        KemUri u;
        KemUriConstructCStr(&u, uri(expected[at]).c_str(), alloc.get());
        KemVector_KemUriPushBack(&late, &u);
        KemUriDestruct(&u);
        // The erase has to follow the lines that read the URI from the same position, otherwise
        // the entry behind it would be named as leaving.
        expected.erase(expected.begin() + at);
    }
    ASSERT_TRUE(KemCmcpRosterApplyChange(&roster, nullptr, nullptr, &late));
    // Two fewer than before, so 294. The checks are run over all entries again, as those in front
    // of the gaps must also have stayed where they were.
    ASSERT_EQ(KemCmcpRosterGetSize(&roster), expected.size());
    for (uint32_t k = 0; k < expected.size(); ++k)
    {
        const KemCmcpParticipant* at = KemCmcpRosterAt(&roster, k);
        EXPECT_EQ(UriText(&at->uri), uri(expected[k]));
        EXPECT_EQ(KemCmcpRosterFind(&roster, &at->uri), at) << k;
    }
    for (const KemUri* u = late.begin; u != late.end; ++u)
        EXPECT_EQ(KemCmcpRosterFind(&roster, u), nullptr) << UriText(u);
    KemVector_KemUriDestruct(&late);

    KemCmcpRosterDestruct(&roster);
    KemVector_KemUriDestruct(&left);
    KemVector_KemCmcpParticipantDestruct(&joined);
    KemVector_KemCmcpParticipantDestruct(&full);
}

// A full roster over a roster that holds entries already: the same URIs in the same order
// with one entry changed, another order with a URI twice and a newcomer, the same entries
// reordered, a roster emptied, and an empty roster filled. Each gives the exact roster with
// every entry found at its place, and when memory runs out at any step the roster stays
// as it was, entries and look-ups alike.
TEST_F(KemCmcpRosterTest, FullRosterOverAFilledRosterIsExactAndAllOrNothing)
{
    typedef std::vector<std::pair<const char*, const char*>> List; // uri, display text
    // The first list fills the roster, the second is applied over it as the full roster, and the
    // text is the result wanted.
    struct Case
    {
        List start, full;
        const char* expected;
    };
    // In the second case C is listed first and again last. It keeps its first position but takes
    // the later text, so the roster reads C2, D, A, and B is gone. The last case shows the same
    // rule on an empty roster.
    const Case cases[] = {
        {{{"cmcp:a@z", "A"}, {"cmcp:b@z", "B"}, {"cmcp:c@z", "C"}},
         {{"cmcp:a@z", "A"}, {"cmcp:b@z", "B2"}, {"cmcp:c@z", "C"}},
         "cmcp:a@z|A|1:video cmcp:b@z|B2|1:video cmcp:c@z|C|1:video"},
        {{{"cmcp:a@z", "A"}, {"cmcp:b@z", "B"}, {"cmcp:c@z", "C"}},
         {{"cmcp:c@z", "C"}, {"cmcp:d@z", "D"}, {"cmcp:a@z", "A"}, {"cmcp:c@z", "C2"}},
         "cmcp:c@z|C2|1:video cmcp:d@z|D|1:video cmcp:a@z|A|1:video"},
        {{{"cmcp:a@z", "A"}, {"cmcp:b@z", "B"}},
         {{"cmcp:b@z", "B"}, {"cmcp:a@z", "A"}},
         "cmcp:b@z|B|1:video cmcp:a@z|A|1:video"},
        {{{"cmcp:a@z", "A"}, {"cmcp:b@z", "B"}}, {}, ""},
        {{}, {{"cmcp:a@z", "A"}, {"cmcp:b@z", "B"}, {"cmcp:a@z", "A2"}}, "cmcp:a@z|A2|1:video cmcp:b@z|B|1:video"},
    };
    auto list = [&](const List& entries)
    {
        KemVector_KemCmcpParticipant v;
        KemVector_KemCmcpParticipantConstructDefault(&v, alloc.get());
        for (auto& e : entries)
        {
            KemCmcpParticipant p = Make(e.first, e.second, {{1, KemMediaTypeVideo}});
            EXPECT_TRUE(KemVector_KemCmcpParticipantPushBack(&v, &p));
            KemCmcpParticipantDestruct(&p);
        }
        return v;
    };
    for (const Case& c : cases)
    {
        // Both lists are built before a failure is armed and reused in every round of the case, so
        // applying them may not alter them.
        KemVector_KemCmcpParticipant start = list(c.start), full = list(c.full);
        SCOPED_TRACE(Describe(&full));
        // Refuses each allocation of the second apply in turn, on a fresh roster each time, until
        // one round gets through.
        for (uint64_t n = 1;; ++n)
        {
            KemCmcpRoster r;
            KemCmcpRosterConstruct(&r, alloc.get());
            ASSERT_TRUE(KemCmcpRosterApplyFull(&r, &start));
            const std::string before = Describe(&r.participants);
            alloc.FailAt(n);
            const bool ok = KemCmcpRosterApplyFull(&r, &full);
            alloc.FailAt(0);
            EXPECT_EQ(Describe(&r.participants), ok ? c.expected : before) << n;
            // Checked after failures too: restored entries with look-ups left over from the
            // half-done roster would pass the text comparison and fail here.
            EXPECT_TRUE(EveryEntryFoundAtItsPlace(&r)) << n;
            // The loop runs only after a success, because after a failure the old entries must
            // still be found.
            for (const KemCmcpParticipant* p = start.begin; ok && p != start.end; ++p)
            {
                // A start entry counts as gone when its URI is missing from the expected text. The
                // bar is added so that only a complete URI matches and not the beginning of a
                // longer one.
                const bool left = !strstr(c.expected, (UriText(&p->uri) + "|").c_str());
                EXPECT_TRUE(!left || !KemCmcpRosterFind(&r, &p->uri)) << UriText(&p->uri);
            }
            KemCmcpRosterDestruct(&r);
            if (ok)
                break;
        }
        KemVector_KemCmcpParticipantDestruct(&full);
        KemVector_KemCmcpParticipantDestruct(&start);
    }
}

// Long runs of changes against a plain model of the roster: participants leave from the
// front (the oldest), from the back and scattered, one or several at a time, while others
// join at the end or rejoin, so that the roster's storage fills, moves its entries down and
// grows. After each change the order, the texts and every look-up agree with the model; now
// and then a change meets an allocation failure at each of its allocations in turn and must
// leave the roster exactly as it was.
TEST_F(KemCmcpRosterTest, LeavesFromEitherEndKeepOrderAndLookups)
{
    auto uri = [](uint32_t i) { return "cmcp:p" + std::to_string(i) + "@z"; };
    // Holds what the roster should contain, in the same order, with each id at most once.
    std::vector<std::pair<uint32_t, std::string>> model; // id, display text
    // Writes the model in the format Describe gives for participants without sources, including
    // the trailing bar, so the two texts can be compared directly.
    auto modelText = [&]
    {
        std::string s;
        for (auto& e : model)
            s += (s.empty() ? "" : " ") + uri(e.first) + "|" + e.second + "|";
        return s;
    };
    // These two lists collect the next change and are shared by the helpers below. They must be
    // cleared after each apply, or the next change would repeat the old one.
    KemVector_KemCmcpParticipant joined;
    KemVector_KemUri left;
    KemVector_KemCmcpParticipantConstructDefault(&joined, alloc.get());
    KemVector_KemUriConstructDefault(&left, alloc.get());
    auto join = [&](uint32_t id, const std::string& name)
    {
        KemCmcpParticipant p = Make(uri(id).c_str(), name.c_str(), {});
        KemVector_KemCmcpParticipantPushBack(&joined, &p);
        KemCmcpParticipantDestruct(&p);
        // Follows the roster's rule for a join: a known id takes the new text where it stands, and
        // an unknown one goes to the end.
        for (auto& e : model)
            if (e.first == id)
                return (void)(e.second = name);
        model.emplace_back(id, name);
    };
    // Only queues the URI and leaves the model alone, unlike join. Each caller must also erase the
    // entry from the model, and has to do it after the joins, since that is the order the roster
    // works in.
    auto leave = [&](uint32_t id)
    {
        KemUri u;
        KemUriConstructCStr(&u, uri(id).c_str(), alloc.get());
        KemVector_KemUriPushBack(&left, &u);
        KemUriDestruct(&u);
    };

    for (uint32_t i = 0; i < 40; ++i)
        join(i, "F");
    KemCmcpRoster roster;
    KemCmcpRosterConstruct(&roster, alloc.get());
    ASSERT_TRUE(KemCmcpRosterApplyFull(&roster, &joined));
    // The 40 entries are in the roster now. Left in the list, they would be joined again by the
    // first step and overwrite newer texts.
    KemVector_KemCmcpParticipantClear(&joined);

    // The seed is fixed, so every run makes the same changes and a failure can be repeated from
    // its step number.
    uint32_t seed = 12345, nextId = 40;
    // Unsigned arithmetic wraps by definition, which the generator depends on. The division drops
    // the low 16 bits, which vary least, and n must not be 0.
    auto pick = [&](uint32_t n) { return (seed = seed * 1103515245u + 12345u) / 65536u % n; };
    for (uint32_t step = 1; step <= 400; ++step)
    {
        const std::string name = "N" + std::to_string(step);
        // Who leaves: the oldest ones, a few at the back, or a scattered handful; a URI may
        // be named twice or be unknown.
        std::vector<uint32_t> leaving;
        // The size is read before this step's joins, so leavers are chosen among entries already
        // in the roster.
        const uint32_t size = (uint32_t)model.size(), count = 1 + pick(3);
        for (uint32_t j = 0; j < count && j < size; ++j)
        {
            const uint32_t kind = step % 4;
            // The step number picks the pattern: 0 takes the oldest, 1 the newest, 2 any position
            // and 3 one of the first four. The last needs at least four entries, which the lower
            // limit of 20 kept at the end of each step ensures. The two random kinds may pick an
            // entry twice.
            const uint32_t at = kind == 0 ? j : kind == 1 ? size - 1 - j : kind == 2 ? pick(size) : pick(4);
            leaving.push_back(model[at].first);
        }
        if (step % 7 == 0 && !leaving.empty())
            leaving.push_back(leaving.front());
        // An id that is not in use: at most 13 are handed out per step, so 400 steps stay far
        // below it.
        if (step % 11 == 0)
            leaving.push_back(999999);
        // Who joins first: newcomers, a rejoin of one who left before, an update in place.
        const uint32_t joins = pick(4);
        // The second join of a step may take any id used so far. If that participant is present it
        // is updated in place, otherwise it rejoins at the end. It may even be one that leaves in
        // this same step.
        for (uint32_t j = 0; j < joins; ++j)
            join(j == 1 && nextId > 50 ? pick(nextId) : nextId++, name);
        // The joins are already in the model, so erasing now gives the joins-first order. An id
        // named twice or unknown finds nothing in the model and changes nothing.
        for (uint32_t id : leaving)
        {
            leave(id);
            for (size_t k = 0; k < model.size(); ++k)
                if (model[k].first == id)
                {
                    model.erase(model.begin() + (ptrdiff_t)k);
                    break;
                }
        }
        if (step % 40 == 0)
        {
            // The same roster is used for every attempt, not a fresh one. That works only because
            // a failed change leaves no trace, and the attempt that succeeds applies the change
            // exactly once. This happens in ten of the 400 steps.
            for (uint64_t n = 1;; ++n)
            {
                const std::string before = Describe(&roster.participants);
                alloc.FailAt(n);
                const bool ok = KemCmcpRosterApplyChange(&roster, &joined, nullptr, &left);
                alloc.FailAt(0);
                if (ok)
                    break;
                ASSERT_EQ(Describe(&roster.participants), before) << step << " " << n;
                ASSERT_TRUE(EveryEntryFoundAtItsPlace(&roster)) << step << " " << n;
            }
        }
        else
        {
            ASSERT_TRUE(KemCmcpRosterApplyChange(&roster, &joined, nullptr, &left));
        }
        ASSERT_EQ(Describe(&roster.participants), modelText()) << step;
        ASSERT_TRUE(EveryEntryFoundAtItsPlace(&roster)) << step;
        // Everyone named as leaving must be gone, also those who were updated or rejoined in the
        // same change, since leaves come last.
        for (const KemUri* u = left.begin; u != left.end; ++u)
            ASSERT_EQ(KemCmcpRosterFind(&roster, u), nullptr) << step << " " << UriText(u);
        KemVector_KemCmcpParticipantClear(&joined);
        KemVector_KemUriClear(&left);
        // The roster stays between 20 and 60 entries.
        if (model.size() < 20)
            for (uint32_t j = 0; j < 10; ++j)
                join(nextId++, name);
        // Filled only when the step left fewer than 20 entries. Join has put the newcomers in the
        // model already, so the roster has to catch up before the next comparison.
        if (!KemVector_KemCmcpParticipantEmpty(&joined))
        {
            ASSERT_TRUE(KemCmcpRosterApplyChange(&roster, &joined, nullptr, nullptr));
        }
        KemVector_KemCmcpParticipantClear(&joined);
        // Trims from a third of the way in, for example index 20 of 61, so entries also leave from
        // the inner part of a roster near its largest size.
        while (model.size() > 60)
        {
            // The id must be read before the erase, which moves another entry to this index.
            leave(model[model.size() / 3].first);
            model.erase(model.begin() + (ptrdiff_t)(model.size() / 3));
        }
        // Called even when nobody was trimmed, so a change with two null lists and an empty one
        // must succeed and alter nothing.
        ASSERT_TRUE(KemCmcpRosterApplyChange(&roster, nullptr, nullptr, &left));
        KemVector_KemUriClear(&left);
        ASSERT_EQ(Describe(&roster.participants), modelText()) << step;
    }
    // A full roster over storage whose head holds room, then the roster destroyed with it.
    model.emplace_back(nextId++, "Z");
    // The list is filled directly and not through join, which would write to the model while it is
    // being walked. The newcomer "Z" makes the new roster one entry longer than the old.
    for (auto& e : model)
    {
        KemCmcpParticipant p = Make(uri(e.first).c_str(), e.second.c_str(), {});
        KemVector_KemCmcpParticipantPushBack(&joined, &p);
        KemCmcpParticipantDestruct(&p);
    }
    ASSERT_TRUE(KemCmcpRosterApplyFull(&roster, &joined));
    EXPECT_EQ(Describe(&roster.participants), modelText());
    EXPECT_TRUE(EveryEntryFoundAtItsPlace(&roster));
    // The lists are destructed after the roster that was filled from them, and each releases its
    // own storage.
    KemCmcpRosterDestruct(&roster);
    KemVector_KemUriDestruct(&left);
    KemVector_KemCmcpParticipantDestruct(&joined);
}
