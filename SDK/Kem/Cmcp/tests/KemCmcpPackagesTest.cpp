/*
 * Builds participant, selected-participant and mesh packages through their C-style API, writes
 * them as XML and compares the text exactly. The writers have a compact form with short element
 * names and a long form with full names under a namespaced root, and the parsers are shown to read
 * both. Most values go round in a circle: construct, write, parse, write again, compare. The tests
 * share the fixture's alloc, which is passed to the constructors and parsers, and its out string,
 * which receives the text of direct writer calls. Objects built in local storage end with
 * Destruct, while parsed packages end with Free.
 */
#include <gtest/gtest.h>

#include <string>

#include "Cmcp/KemMeshPackage.h"
#include "Cmcp/KemParticipantPackage.h"
#include "Cmcp/KemSelectedParticipantPackage.h"
#include "Xml/testing/KemXsdTestSupport.h"

namespace
{

// Overloads Write on the package's pointer type, so that a test names only the package and the two
// flags and the matching writer is chosen at compile time. A bare nullptr argument would be
// ambiguous among the overloads.
class KemCmcpPackagesTest : public KemXsdTestFixture
{
  protected:
    std::string Write(const KemPartPkgParticipantPackage* p, bool ns, bool compact)
    {
        return WriteConformingWith(KemParticipantPackageWrite, p, ns, compact);
    }
    std::string Write(const KemSelPartPkgSelectedParticipantPackage* p, bool ns, bool compact)
    {
        return WriteConformingWith(KemSelectedParticipantPackageWrite, p, ns, compact);
    }
    std::string Write(const KemMeshPkgMeshPackage* p, bool ns, bool compact)
    {
        return WriteConformingWith(KemMeshPackageWrite, p, ns, compact);
    }
};

// ---- Participant package -------------------------------------------------------------------

TEST_F(KemCmcpPackagesTest, ParticipantPackageWritesBothForms)
{
    // The objects are built from the inside out: identity, sources and property list are complete
    // before they are set on the participant, and the participants are complete before the package
    // takes them.
    KemPartPkgParticipant people[2];
    ASSERT_NE(KemPartPkgParticipantConstructCStr(&people[0], "cmcp:ann@z", "Ann", "conf", "0",
                                                 KEMPARTPKGPARTICIPANTEVENT_join, alloc.get()),
              nullptr);
    ASSERT_NE(KemPartPkgParticipantConstructCStr(&people[1], "cmcp:bob@z", "Bob & co", "conf", "PT5M",
                                                 KEMPARTPKGPARTICIPANTEVENT_update, alloc.get()),
              nullptr);
    KemProtocolIdentity identity;
    KemProtocolIdentityConstructCStr(&identity, "ZivraDesktop", "5.1", alloc.get());
    KemVector_KemProtocolIdentity identities;
    KemVector_KemProtocolIdentityConstructN(&identities, 1, &identity, alloc.get());
    KemPartPkgParticipantSetIdentity(&people[0], &identities);
    KemPartPkgSource sources[2];
    // The first source gets only its id and type, so it shows that unset optional parts leave no
    // trace: it comes out as an empty src element with two attributes.
    KemPartPkgSourceConstructCStr(&sources[0], 1, "video", alloc.get());
    KemPartPkgSourceConstructCStr(&sources[1], 2, "audio", alloc.get());
    KemPartPkgSourceSetSecondaryId(&sources[1], 7);
    KemPartPkgSourceSetNameCStr(&sources[1], "mic");
    KemPartPkgSourceSetLabelCStr(&sources[1], "cmcp:label@z");
    // Setting enabled to 0 is different from never setting it. This source writes an en element
    // with false, while the first source, whose flag is untouched, writes no en element at all.
    KemPartPkgSourceSetEnabled(&sources[1], 0);
    KemScelProperty property;
    KemScelPropertyConstructCStr(&property, "codec", "opus", alloc.get());
    KemVector_KemScelProperty properties;
    KemVector_KemScelPropertyConstructN(&properties, 1, &property, alloc.get());
    KemPartPkgSourceSetProperties(&sources[1], &properties);
    KemVector_KemPartPkgSource sourceList;
    // The range is half open: sources + 2 points one past the last element, so both sources are
    // taken.
    KemVector_KemPartPkgSourceConstructRange(&sourceList, sources, sources + 2, alloc.get());
    KemPartPkgParticipantSetSource(&people[0], &sourceList);

    KemPartPkgParticipantPackage package;
    // A participant package needs at least one participant. A count of 0 returns null, and the
    // same storage is then constructed again with a count of 2, with no Destruct in between.
    EXPECT_EQ(KemPartPkgParticipantPackageConstruct(&package, people, 0,
                                                    KEMPARTPKGPARTICIPANTPACKAGESTATUS_full, alloc.get()),
              nullptr);
    ASSERT_NE(KemPartPkgParticipantPackageConstruct(&package, people, 2,
                                                    KEMPARTPKGPARTICIPANTPACKAGESTATUS_full, alloc.get()),
              nullptr);
    // Construct leaves the version unset, and an unset version counts as unsupported. The caller
    // has to set the current version, which is written as 4, before the check succeeds.
    EXPECT_FALSE(KemParticipantPackageIsVersionSupported(&package));
    KemPartPkgParticipantPackageSetVersion(&package, KemParticipantPackageGetCurrentVersion());
    EXPECT_TRUE(KemParticipantPackageIsVersionSupported(&package));

    const std::string compact = Write(&package, false, true);
    // The order of attributes and elements is fixed by the writer, not by the order of the setter
    // calls. The type given to the constructor lands between the name and label that were set
    // later. An ampersand in a display text is escaped, and an element without content is written
    // as a start and an end tag.
    EXPECT_EQ(
        compact,
        "<content version=\"4\" status=\"full\">"
        "<p><uri>cmcp:ann@z</uri><dt>Ann</dt><id><n>ZivraDesktop</n><v>5.1</v></id><c>conf</c><dur>0</dur>"
        "<evt>join</evt><src id=\"1\" type=\"video\"></src>"
        "<src id=\"2\" secondaryId=\"7\" name=\"mic\" type=\"audio\" label=\"cmcp:label@z\"><en>false</en>"
        "<prop><nm>codec</nm><val>opus</val></prop></src></p>"
        "<p><uri>cmcp:bob@z</uri><dt>Bob &amp; co</dt><c>conf</c><dur>PT5M</dur><evt>update</evt></p>"
        "</content>");
    const std::string full = Write(&package, true, false);
    // With a start position of 0, rfind can match only at the very beginning, so this is a prefix
    // test: it returns 0 on a match and npos otherwise, without searching the rest of the text.
    EXPECT_EQ(
        full.rfind("<KemPartPkg:content xmlns:KemPartPkg=\"http://www.zivra.example/ns/"
                   "KemParticipantPackage.xsd\" version=\"4\" status=\"full\"><participant><participantUri>",
                   0),
        0u)
        << full;
    EXPECT_NE(
        full.find(
            "<identity><name>ZivraDesktop</name><version>5.1</version></identity><confUri>conf</confUri>"
            "<duration>0</duration><event>join</event><source id=\"1\" type=\"video\"></source>"),
        std::string::npos);
    EXPECT_NE(
        full.find("<enabled>false</enabled><properties><name>codec</name><value>opus</value></properties>"),
        std::string::npos);
    // Searching from index 1 skips the root's own start tag, and the root's end tag does not match
    // because of its slash. So only the root carries the prefix, and child elements stay
    // unqualified.
    EXPECT_EQ(full.find("<KemPartPkg:", 1), std::string::npos);

    // Both forms read back into the same package.
    for (const std::string& text : {compact, full})
    {
        KemPartPkgParticipantPackage* again = KemParticipantPackageParse(text.c_str(), alloc.get());
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(Write(again, false, true), compact);
        KemPartPkgParticipantPackageFree(again);
    }

    // Values outside the enumerations are never written.
    KemPartPkgParticipantPackageSetStatus(&package, 2);
    // This calls the writer directly, so out is cleared by hand. Otherwise text from an earlier
    // write could hide whether the refused write left anything behind.
    KemStringClear(&out);
    EXPECT_FALSE(KemParticipantPackageWrite(&package, false, true, &out));
    EXPECT_EQ(KemStringGetLength(&out), 0u);
    // The status is made valid again before the event is spoiled, so the next refusal can come
    // only from the event of the second participant. By then the first participant is fine, yet
    // out must still end up empty rather than holding half a document.
    KemPartPkgParticipantPackageSetStatus(&package, KEMPARTPKGPARTICIPANTPACKAGESTATUS_partial);
    package.participant.begin[1].event = 3;
    EXPECT_FALSE(KemParticipantPackageWrite(&package, false, true, &out));
    EXPECT_EQ(KemStringGetLength(&out), 0u);
    // The text conversion answers an unknown value with a fixed word instead of null, so it cannot
    // be used to detect a bad value. The writer returns false instead of putting that word into
    // the document.
    EXPECT_STREQ(KemPartPkgParticipantEventToString(3), "ERROR!");
    EXPECT_STREQ(KemPartPkgParticipantPackageStatusToString(KEMPARTPKGPARTICIPANTPACKAGESTATUS_partial),
                 "partial");

    KemPartPkgParticipantPackageDestruct(&package);
    KemVector_KemPartPkgSourceDestruct(&sourceList);
    KemVector_KemScelPropertyDestruct(&properties);
    KemScelPropertyDestruct(&property);
    // Lists, and the elements they were built from, are each destructed on their own. Passing
    // something to a setter or a list constructor does not relieve the caller of its Destruct.
    for (auto& s : sources)
        KemPartPkgSourceDestruct(&s);
    KemVector_KemProtocolIdentityDestruct(&identities);
    KemProtocolIdentityDestruct(&identity);
    for (auto& p : people)
        KemPartPkgParticipantDestruct(&p);
}

TEST_F(KemCmcpPackagesTest, ParticipantPackageReadingRules)
{
    // Reading and writing back normalizes this text. The status and seqNo attributes swap places,
    // id 016 becomes 16, TRUE becomes true, yes becomes false, and the self-closed trailer gets
    // separate start and end tags. There is no version attribute, and parsing accepts that.
    const char text[] =
        "<content status=\"partial\" seqNo=\"9\" x-pkg=\"1\"><p><uri>cmcp:a@z</uri><dt>A</dt><c>conf</c>"
        "<dur>0</dur><evt>leave</evt><src id=\"016\" type=\"video\" "
        "x-src=\"s\"><en>TRUE</en><hint>h</hint></src>"
        "<src id=\"2\" type=\"audio\"><en>yes</en></src><mood>calm</mood></p><trailer/></content>";
    KemPartPkgParticipantPackage* p = KemParticipantPackageParse(text, alloc.get());
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(KemParticipantPackageIsVersionSupported(p));
    // Getters for single values return a pointer to the value, so an optional part that is absent
    // can be reported as null, as for the identity and the secondary id below. Only dereference
    // where the part is known to be present.
    EXPECT_EQ(*KemPartPkgParticipantPackageGetSeqNo(p), 9u);
    EXPECT_EQ(*KemPartPkgParticipantPackageGetStatus(p),
              (uint32_t)KEMPARTPKGPARTICIPANTPACKAGESTATUS_partial);
    const KemPartPkgParticipant* a =
        KemVector_KemPartPkgParticipantAt(KemPartPkgParticipantPackageGetParticipant(p), 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(*KemPartPkgParticipantGetEvent(a), (uint32_t)KEMPARTPKGPARTICIPANTEVENT_leave);
    EXPECT_EQ(KemPartPkgParticipantGetIdentity(a), nullptr);
    const KemVector_KemPartPkgSource* sources = KemPartPkgParticipantGetSource(a);
    ASSERT_EQ(KemVector_KemPartPkgSourceSize(sources), 2u);
    // Leading zeros do not switch to octal: 016 reads as 16, not 14.
    EXPECT_EQ(*KemPartPkgSourceGetId(sources->begin), 16u);
    EXPECT_EQ(*KemPartPkgSourceGetEnabled(sources->begin), 1);
    // A word that is not a known boolean, here yes, does not fail the parse. It reads as 0 and
    // still counts as set, so it is written back as false.
    EXPECT_EQ(*KemPartPkgSourceGetEnabled(sources->begin + 1), 0);
    EXPECT_STREQ(KemPartPkgSourceGetTypeCStr(sources->begin + 1), "audio");
    EXPECT_EQ(KemPartPkgSourceGetSecondaryId(sources->begin), nullptr);
    // Unknown elements and attributes survive where the types keep them.
    EXPECT_EQ(
        Write(p, false, true),
        "<content seqNo=\"9\" status=\"partial\" x-pkg=\"1\"><p><uri>cmcp:a@z</uri><dt>A</dt><c>conf</c>"
        "<dur>0</dur><evt>leave</evt><src id=\"16\" type=\"video\" "
        "x-src=\"s\"><en>true</en><hint>h</hint></src>"
        "<src id=\"2\" "
        "type=\"audio\"><en>false</en></src><mood>calm</mood></p><trailer></trailer></content>");
    KemPartPkgParticipantPackageFree(p);

    // A participant keeps no unknown attribute: such a document is refused.
    EXPECT_EQ(
        KemParticipantPackageParse("<content status=\"full\"><p x=\"1\"><uri>u:a</uri><dt>A</dt><c>c</c>"
                                   "<dur>0</dur><evt>join</evt></p></content>",
                                   alloc.get()),
        nullptr);
    // Null text and a null allocator both give a null package, and the version check accepts null
    // and answers false, so its result on a failed parse is simply unsupported.
    EXPECT_EQ(KemParticipantPackageParse(nullptr, alloc.get()), nullptr);
    EXPECT_EQ(KemParticipantPackageParse("<content status=\"full\"/>", nullptr), nullptr);
    EXPECT_FALSE(KemParticipantPackageIsVersionSupported(nullptr));

    // Version 4 only.
    for (const char* v : {"3", "5", "4"})
    {
        // Parsing and version checking are separate steps. Versions 3 and 5 still yield a package,
        // and only the check tells them from 4, so a caller that needs a known version must ask
        // for it after parsing.
        const std::string doc = std::string("<content version=\"") + v +
                                "\" status=\"full\"><p><uri>u:a</uri><dt>A</dt><c>c</c><dur>0</dur>"
                                "<evt>join</evt></p></content>";
        // This entry point takes a pointer and a byte count, so the length passed is that of the
        // text without its terminator.
        KemPartPkgParticipantPackage* q =
            KemParticipantPackageParseBuffer(doc.data(), (uint32_t)doc.size(), alloc.get());
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(KemParticipantPackageIsVersionSupported(q), std::string(v) == "4");
        KemPartPkgParticipantPackageFree(q);
    }
}

// ---- Selected-participant package ----------------------------------------------------------

TEST_F(KemCmcpPackagesTest, SelectedParticipantPackage)
{
    KemSelPartPkgSelectedParticipantPackage package;
    ASSERT_NE(KemSelPartPkgSelectedParticipantPackageConstructCStr(&package, "cmcp:room@z", alloc.get()),
              nullptr);
    // An empty list writes only the conference and reads back without a list.
    EXPECT_EQ(Write(&package, false, true), "<content><c>cmcp:room@z</c></content>");
    KemSelPartPkgSelectedParticipantPackage* empty =
        KemSelectedParticipantPackageParse("<content><c>cmcp:room@z</c></content>", alloc.get());
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(KemSelPartPkgSelectedParticipantPackageGetSelectedParticipant(empty), nullptr);
    KemSelPartPkgSelectedParticipantPackageFree(empty);

    KemVector_KemSelPartPkgSelectedParticipant list;
    KemVector_KemSelPartPkgSelectedParticipantConstructDefault(&list, alloc.get());
    // The second and third addresses contain characters that XML reserves. They must be escaped on
    // writing and come back unchanged on reading, which the comparison on the parsed package
    // checks.
    const char* uris[] = {"cmcp:a@z", "cmcp:b@z;x=1&2", "cmcp:<c>@z"};
    for (uint32_t g = 0; g < 3; ++g)
    {
        KemSelPartPkgSelectedParticipant sp;
        // Using the loop index gives the first entry generation 0, which shows that zero is
        // written like any other number and not taken for a missing value.
        KemSelPartPkgSelectedParticipantConstructCStr(&sp, uris[g], g, alloc.get());
        KemSelPartPkgSelectedParticipantSetActive(&sp, 1);
        KemVector_KemSelPartPkgSelectedParticipantPushBack(&list, &sp);
        // The entry is destructed right after the push, while the list is used long after the
        // loop, so the list must not depend on the entry's storage.
        KemSelPartPkgSelectedParticipantDestruct(&sp);
    }
    ASSERT_NE(KemSelPartPkgSelectedParticipantPackageSetSelectedParticipant(&package, &list), nullptr);
    KemSelPartPkgSelectedParticipantPackageSetVersion(&package,
                                                      KemSelectedParticipantPackageGetCurrentVersion());
    const std::string compact = Write(&package, false, true);
    EXPECT_EQ(compact, "<content version=\"2\"><c>cmcp:room@z</c>"
                       "<sp active=\"true\" generation=\"0\">cmcp:a@z</sp>"
                       "<sp active=\"true\" generation=\"1\">cmcp:b@z;x=1&amp;2</sp>"
                       "<sp active=\"true\" generation=\"2\">cmcp:&lt;c&gt;@z</sp></content>");
    const std::string full = Write(&package, true, false);
    EXPECT_EQ(full,
              "<KemSelPartPkg:content xmlns:KemSelPartPkg=\"http://www.zivra.example/ns/"
              "KemSelectedParticipantPackage.xsd\" version=\"2\"><conference>cmcp:room@z</conference>"
              "<selectedParticipant active=\"true\" generation=\"0\">cmcp:a@z</selectedParticipant>"
              "<selectedParticipant active=\"true\" generation=\"1\">cmcp:b@z;x=1&amp;2</selectedParticipant>"
              "<selectedParticipant active=\"true\" generation=\"2\">cmcp:&lt;c&gt;@z</selectedParticipant>"
              "</KemSelPartPkg:content>");
    // The long form is parsed here and then written as compact text, which ties the two sets of
    // element names to the same fields.
    KemSelPartPkgSelectedParticipantPackage* back =
        KemSelectedParticipantPackageParse(full.c_str(), alloc.get());
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(KemSelectedParticipantPackageIsVersionSupported(back));
    EXPECT_STREQ(KemSelPartPkgSelectedParticipantGetUriCStr(back->selectedParticipant.begin + 2),
                 "cmcp:<c>@z");
    EXPECT_EQ(Write(back, false, true), compact);
    KemSelPartPkgSelectedParticipantPackageFree(back);

    // A flag never set is not written; the generation always is, also beyond 7.
    KemSelPartPkgSelectedParticipant lone;
    KemSelPartPkgSelectedParticipantConstructCStr(&lone, "cmcp:d@z", 9, alloc.get());
    KemStringClear(&out);
    // The element name comes from the caller, so an entry can be written alone without a package
    // around it. The flag never set leaves no active attribute, unlike a flag set to 0.
    ASSERT_TRUE(KemSelPartPkgSelectedParticipantWriteXml(&lone, "sp", nullptr, nullptr, 1, &out));
    EXPECT_EQ(KemXsdTestText(&out), "<sp generation=\"9\">cmcp:d@z</sp>");
    // The attributes stand in the opposite order to the written form and the boolean has a capital
    // letter, and both are accepted. Version 3 parses too, but it is not the current version 2, so
    // the support check below is false.
    KemSelPartPkgSelectedParticipantPackage* nine = KemSelectedParticipantPackageParse(
        "<content version=\"3\"><c>x:c</c><sp generation=\"9\" active=\"True\">x:d</sp></content>",
        alloc.get());
    ASSERT_NE(nine, nullptr);
    EXPECT_EQ(nine->selectedParticipant.begin->generation, 9u);
    EXPECT_EQ(*KemSelPartPkgSelectedParticipantGetActive(nine->selectedParticipant.begin), 1);
    EXPECT_FALSE(KemSelectedParticipantPackageIsVersionSupported(nine));
    KemSelPartPkgSelectedParticipantPackageFree(nine);
    EXPECT_TRUE(KemSelectedParticipantPackageIsVersionSupported(&package));
    EXPECT_FALSE(KemSelectedParticipantPackageIsVersionSupported(nullptr));

    KemSelPartPkgSelectedParticipantDestruct(&lone);
    KemVector_KemSelPartPkgSelectedParticipantDestruct(&list);
    KemSelPartPkgSelectedParticipantPackageDestruct(&package);
}

// ---- Mesh package ----------------------------------------------------------------------------

TEST_F(KemCmcpPackagesTest, MeshPackageWritesBothForms)
{
    // Built from the innermost level outwards: contacts go into the first focus, both foci into
    // the mesh, and the mesh into the list for the package. Each level is complete before the next
    // one takes it.
    KemMeshPkgFocus foci[2];
    KemMeshPkgFocusConstructCStr(&foci[0], "cmcp:f1@z", KEMMESHPKGFOCUSEVENT_join, alloc.get());
    KemMeshPkgFocusSetDisplayTextCStr(&foci[0], "Focus 1");
    KemString contacts[2];
    KemStringConstructCStr(&contacts[0], "cmcp:f1@192.0.2.1", alloc.get());
    KemStringConstructCStr(&contacts[1], "cmcp:f1@192.0.2.2", alloc.get());
    KemVector_KemString contactList;
    KemVector_KemStringConstructRange(&contactList, contacts, contacts + 2, alloc.get());
    KemMeshPkgFocusSetContactUri(&foci[0], &contactList);
    KemMeshPkgFocusConstructCStr(&foci[1], "cmcp:f2@z", KEMMESHPKGFOCUSEVENT_leave, alloc.get());
    KemVector_KemMeshPkgFocus fociList;
    KemVector_KemMeshPkgFocusConstructRange(&fociList, foci, foci + 2, alloc.get());
    KemMeshPkgMesh mesh;
    KemMeshPkgMeshConstructCStr(&mesh, "mesh-1", KEMMESHPKGMESHEVENT_add, alloc.get());
    KemMeshPkgMeshSetGatewayCStr(&mesh, "cmcp:gw@z");
    KemMeshPkgMeshSetFoci(&mesh, &fociList);
    KemVector_KemMeshPkgMesh meshes;
    KemVector_KemMeshPkgMeshConstructN(&meshes, 1, &mesh, alloc.get());
    KemMeshPkgMeshPackage package;
    // Unlike a participant package, a mesh package is constructed from its status alone and is
    // valid without entries.
    KemMeshPkgMeshPackageConstruct(&package, KEMMESHPKGMESHPACKAGESTATUS_partial, alloc.get());

    // No meshes: the root with its attributes only, read back without a list.
    EXPECT_EQ(Write(&package, false, true), "<content status=\"partial\"></content>");
    KemMeshPkgMeshPackage* none = KemMeshPackageParse("<content status=\"full\"/>", alloc.get());
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(KemMeshPkgMeshPackageGetMeshes(none), nullptr);
    EXPECT_EQ(*KemMeshPkgMeshPackageGetStatus(none), (uint32_t)KEMMESHPKGMESHPACKAGESTATUS_full);
    KemMeshPkgMeshPackageFree(none);

    KemMeshPkgMeshPackageSetMeshes(&package, &meshes);
    const std::string compact = Write(&package, false, true);
    // The focus's event precedes its contacts; the mesh's event follows its foci.
    EXPECT_EQ(compact,
              "<content status=\"partial\"><p><id>mesh-1</id><gw>cmcp:gw@z</gw>"
              "<f><id>cmcp:f1@z</id><ref>Focus 1</ref><evt>join</evt><ct>cmcp:f1@192.0.2.1</ct>"
              "<ct>cmcp:f1@192.0.2.2</ct></f><f><id>cmcp:f2@z</id><evt>leave</evt></f><evt>add</evt></p>"
              "</content>");
    const std::string full = Write(&package, true, false);
    // Lists have no enclosing element: each mesh, focus and contact is a sibling element of its
    // own, even where the name is plural. Short names have meaning only within their package. Here
    // p stands for meshes and id holds plain text, while in the participant package p is a
    // participant and id encloses a name and a version.
    EXPECT_EQ(full,
              "<KemMeshPkg:content xmlns:KemMeshPkg=\"http://www.zivra.example/ns/KemMeshPackage.xsd\" "
              "status=\"partial\"><meshes><id>mesh-1</id><gateway>cmcp:gw@z</gateway>"
              "<foci><id>cmcp:f1@z</id><displayText>Focus 1</displayText><event>join</event>"
              "<contactUri>cmcp:f1@192.0.2.1</contactUri><contactUri>cmcp:f1@192.0.2.2</contactUri></foci>"
              "<foci><id>cmcp:f2@z</id><event>leave</event></foci><event>add</event></meshes>"
              "</KemMeshPkg:content>");
    KemMeshPkgMeshPackage* back = KemMeshPackageParse(full.c_str(), alloc.get());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(Write(back, false, true), compact);
    EXPECT_EQ(back->meshes.begin->event, (uint32_t)KEMMESHPKGMESHEVENT_add);
    EXPECT_EQ(back->meshes.begin->foci.begin->event, (uint32_t)KEMMESHPKGFOCUSEVENT_join);
    KemMeshPkgMeshPackageFree(back);

    // A mesh without gateway and foci writes its id and event only.
    KemMeshPkgMesh bare;
    KemMeshPkgMeshConstructCStr(&bare, "m2", KEMMESHPKGMESHEVENT_update, alloc.get());
    KemStringClear(&out);
    ASSERT_TRUE(KemMeshPkgMeshWriteXml(&bare, "p", nullptr, nullptr, 1, &out));
    EXPECT_EQ(KemXsdTestText(&out), "<p><id>m2</id><evt>update</evt></p>");
    // Events and status outside their tables are not written.
    bare.event = 3;
    // The successful write above left text in out, so it has to be emptied before the length check
    // can say anything about the refused write.
    KemStringClear(&out);
    EXPECT_FALSE(KemMeshPkgMeshWriteXml(&bare, "p", nullptr, nullptr, 1, &out));
    EXPECT_EQ(KemStringGetLength(&out), 0u);
    EXPECT_EQ(KemMeshPkgMeshEventFromString("update"), (uint32_t)KEMMESHPKGMESHEVENT_update);
    // Event words are matched with their exact case, and an unknown word gives the invalid marker.
    // Booleans are more lenient: TRUE and True are both read as true.
    EXPECT_EQ(KemMeshPkgMeshEventFromString("Update"), KEM_XSD_ENUM_INVALID);

    EXPECT_FALSE(KemMeshPackageIsVersionSupported(&package));
    // Having some version is not enough. Version 1 is refused just like an unset one, and only the
    // current version passes.
    KemMeshPkgMeshPackageSetVersion(&package, 1);
    EXPECT_FALSE(KemMeshPackageIsVersionSupported(&package));
    KemMeshPkgMeshPackageSetVersion(&package, KemMeshPackageGetCurrentVersion());
    EXPECT_TRUE(KemMeshPackageIsVersionSupported(&package));

    KemMeshPkgMeshDestruct(&bare);
    KemMeshPkgMeshPackageDestruct(&package);
    KemVector_KemMeshPkgMeshDestruct(&meshes);
    KemMeshPkgMeshDestruct(&mesh);
    KemVector_KemMeshPkgFocusDestruct(&fociList);
    for (auto& f : foci)
        KemMeshPkgFocusDestruct(&f);
    KemVector_KemStringDestruct(&contactList);
    for (auto& c : contacts)
        KemStringDestruct(&c);
}

TEST_F(KemCmcpPackagesTest, AllocationFailuresWhileReadingPackagesAreClean)
{
    // Each text includes optional parts, and the first also has an unknown attribute and unknown
    // elements, so the allocations made for keeping them are among those that get failed in turn.
    const char* texts[] = {
        "<content version=\"4\" status=\"full\" "
        "x=\"1\"><p><uri>cmcp:a@z</uri><dt>A</dt><id><n>n</n><v>v</v></id>"
        "<c>conf</c><dur>0</dur><evt>join</evt><src id=\"1\" type=\"video\" name=\"cam\"><en>true</en>"
        "<prop><nm>a</nm><val>b</val></prop><k/></src></p><p><uri>cmcp:b@z</uri><dt>B</dt><c>conf</c>"
        "<dur>0</dur><evt>leave</evt></p><z/></content>",
        "<content version=\"2\"><c>cmcp:room@z</c><sp generation=\"0\" active=\"true\">cmcp:a@z</sp>"
        "<sp generation=\"1\">cmcp:b@z</sp></content>",
        "<content status=\"full\"><p><id>m</id><gw>g</gw><f><id>f</id><ref>r</ref><evt>join</evt><ct>c1</ct>"
        "<ct>c2</ct></f><evt>add</evt></p></content>",
    };
    for (int which = 0; which < 3; ++which)
    {
        // Runs one full parse and write cycle and frees the package on every path, so a block
        // still alive afterwards is a leak. When parsing fails, p is null, the write is skipped by
        // the short circuit, and Free is still called with the null pointer.
        auto parse_write = [&](std::string* written)
        {
            KemStringClear(&out);
            bool ok = false;
            if (which == 0)
            {
                KemPartPkgParticipantPackage* p = KemParticipantPackageParse(texts[which], alloc.get());
                // Both flags are off here, a combination the other tests do not use: no namespace
                // and no short names.
                ok = p && KemParticipantPackageWrite(p, false, false, &out);
                KemPartPkgParticipantPackageFree(p);
            }
            else if (which == 1)
            {
                KemSelPartPkgSelectedParticipantPackage* p =
                    KemSelectedParticipantPackageParse(texts[which], alloc.get());
                ok = p && KemSelectedParticipantPackageWrite(p, false, false, &out);
                KemSelPartPkgSelectedParticipantPackageFree(p);
            }
            else
            {
                KemMeshPkgMeshPackage* p = KemMeshPackageParse(texts[which], alloc.get());
                ok = p && KemMeshPackageWrite(p, false, false, &out);
                KemMeshPkgMeshPackageFree(p);
            }
            *written = KemXsdTestText(&out);
            return ok;
        };
        std::string expected;
        // Room is reserved before the counters are read, so that growing out to this size is
        // neither part of the measured run nor a change to the live block count.
        KemStringReserve(&out, 4096);
        const size_t live = alloc.LiveBlocks();
        const uint64_t before = alloc.Allocations();
        ASSERT_TRUE(parse_write(&expected)) << which;
        // The first run, without failures, measures how many allocations one cycle makes. If the
        // counter went from 40 to 65, total would be 25 and the loop would fail allocations 1 to
        // 25, one per cycle.
        const uint64_t total = alloc.Allocations() - before;
        for (uint64_t n = 1; n <= total; ++n)
        {
            // For the loop to reach each allocation of the cycle, n has to count from this call
            // and not from the start of the test.
            alloc.FailAt(n);
            std::string written;
            const bool ok = parse_write(&written);
            // The failure is switched off before anything is checked, so it cannot carry over into
            // later work.
            alloc.FailAt(0);
            if (ok)
            {
                // A cycle may succeed despite the failed allocation, but then its text must equal
                // that of the undisturbed run. A part that was dropped silently while success was
                // reported would show up here.
                EXPECT_EQ(written, expected) << which << " allocation " << n;
            }
            // This one is an ASSERT because a leaked block would keep the live count wrong for
            // each later n. Stopping at once makes the message name the allocation that caused it.
            ASSERT_EQ(alloc.LiveBlocks(), live) << which << " allocation " << n;
        }
    }
}

} // namespace
