// The conference data against a model: seeded random streams of full and partial Notify
// documents (add, change, remove, clear, replaced entries, focus ownership, unknown item kinds,
// items missing what they need) are applied to the tables and to plain std::map tables that
// follow the same rules. After every document the tables, each result table, the recorder
// counters and the router policy orderings equal the model's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Cs/confdata/KemCsConfData.h"
#include "Cs/confdata/tests/KemCsConfDataTestSupport.h"
#include "Os/KemClock.h"

namespace
{

using namespace kem_conf_data_test;

// Rows of tables and results are compared as text lines with fields parted by bars and a dash for
// an absent value. For each document the Generator draws items and writes them as XML; the same
// items go to the models' Apply functions and the text goes to the real tables. Each Apply returns
// a Result that ExpectResult holds against the real result table, and then the full contents are
// compared. The models keep their state from one document to the next, so every document must
// reach them exactly once and in the same order as the real data.
typedef std::vector<std::string> Lines_;

// What one table of a message did: its result lines (the first `unordered` of them come from
// a clear, whose order the model does not fix) and whether the table was emptied.
struct Result
{
    // Stays false when the table was absent from the document or changed nothing.
    bool present = false;
    bool full = false;
    Lines_ lines;
    size_t unordered = 0;
};

// Null gives no element at all, while an empty string gives an element without text. The models
// treat these two differently.
std::string Field(const std::string& name, const std::string* value)
{
    return value ? "<" + name + ">" + *value + "</" + name + ">" : "";
}

// The start of a table whose Full is set: without a focus the table empties (a full result),
// with one the entries of that focus go, each reported by removeLine in an order the model
// does not fix.
template <class Map, class RemoveLine>
void StartFull(Map& entries, const std::string& focus, Result* r, RemoveLine removeLine)
{
    // The clear is reported by the full flag alone, without a line for each entry, and it takes
    // entries of every focus. Even an already empty table gives a full result.
    if (focus.empty())
    {
        entries.clear();
        r->full = true;
        return;
    }
    for (auto it = entries.begin(); it != entries.end();)
        if (it->second.focus == focus)
        {
            // The line is made before the erase, which would invalidate the key it is built from.
            r->lines.push_back(removeLine(it->first));
            it = entries.erase(it);
        }
        else
            ++it;
    std::sort(r->lines.begin(), r->lines.end());
    r->unordered = r->lines.size();
}

// ---- cameras and recorders -----------------------------------------------------------------------

struct Device
{
    // The order of these members matters, since Apply fills a Device by position with the uri
    // first and the focus second.
    std::string uri, focus, name, type, control, source, status;
};
struct DeviceItem
{
    int kind; // 0 Remove, 1 Change, 2 Add, 3 Other
    std::string alt, id;
    // These point into the constant text pools below, so copies of an item stay valid.
    const std::string* fields[6]; // name, type, control, source, status, uri; null: absent
};

// Serves cameras and recorders alike; only the recorder instance has its counts compared.
struct DeviceModel
{
    // Keyed by the pair of alt and id, so two parts that would read the same when joined remain
    // separate entries.
    std::map<std::pair<std::string, std::string>, Device> entries;
    // Uses the library's own reading of the status text. The comparison therefore tests how
    // recorders are counted, not how a status is read.
    uint32_t Bits(const std::string& status) const { return KemCsConfDataRecorderStatusFlags(status.c_str()); }
    // Counts afresh from the entries at each call, so the result cannot carry over an error from
    // earlier documents.
    uint32_t Count(uint32_t bit) const
    {
        uint32_t n = 0;
        for (auto& e : entries)
            n += (Bits(e.second.status) & bit) ? 1 : 0;
        return n;
    }
    Lines_ TableLines() const
    {
        Lines_ out;
        for (auto& e : entries)
            out.push_back("Add|" + e.first.first + "|" + e.first.second + "|" + e.second.name + "|" + e.second.type +
                          "|" + e.second.control + "|" + e.second.source + "|" + e.second.status + "|" +
                          (e.second.uri.empty() ? "-" : e.second.uri));
        // Map order is not line order: the map puts alt a before a-b, but in the lines the dash
        // sorts before the bar, so a-b comes first.
        std::sort(out.begin(), out.end());
        return out;
    }
    Result Apply(bool present, bool full, const std::vector<DeviceItem>& items, const std::string& focus)
    {
        Result r;
        if (!present)
            return r;
        // The clear comes before the items, so entries that the same document adds survive it.
        if (full)
            StartFull(entries, focus, &r, [](const std::pair<std::string, std::string>& k) {
                return "Remove|" + k.first + "|" + k.second + "|-|-|-|-|-|-";
            });
        for (const DeviceItem& i : items)
        {
            const auto key = std::make_pair(i.alt, i.id);
            auto it = entries.find(key);
            auto opt = [&](int f) { return i.fields[f] ? *i.fields[f] : std::string("-"); };
            if (i.kind == 0)
            {
                // A missing entry or one owned by another focus is skipped without a line. A
                // document without a focus may touch any entry, whoever owns it.
                if (it == entries.end() || (!focus.empty() && it->second.focus != focus))
                    continue;
                r.lines.push_back("Remove|" + i.alt + "|" + i.id + "|-|-|-|-|-|-");
                entries.erase(it);
            }
            else if (i.kind == 1)
            {
                if (it == entries.end() || (!focus.empty() && it->second.focus != focus))
                    continue;
                // Reports what the item carried, even if the values equal the stored ones. The
                // last field is a dash because a Change does not alter the uri, whether or not the
                // item has one.
                r.lines.push_back("Change|" + i.alt + "|" + i.id + "|" + opt(0) + "|" + opt(1) + "|" + opt(2) + "|" +
                                  opt(3) + "|" + opt(4) + "|-");
                std::string* targets[] = {&it->second.name, &it->second.type, &it->second.control, &it->second.source,
                                          &it->second.status};
                // Stops before index 5, the uri. Absent fields keep their old value, and the entry
                // keeps its focus.
                for (int f = 0; f < 5; ++f)
                    if (i.fields[f])
                        *targets[f] = *i.fields[f];
            }
            else if (i.kind == 2)
            {
                bool all = true;
                for (int f = 0; f < 6; ++f)
                    all = all && i.fields[f];
                // An Add lacking any of the six fields has no effect, not even on an existing
                // entry. An empty text counts as present.
                if (!all)
                    continue;
                // Replaces an existing entry whoever owned it: after f1 added a camera, an Add
                // under f2 makes it f2's, and f1 can no longer change it.
                entries[key] = Device{*i.fields[5], focus, *i.fields[0], *i.fields[1], *i.fields[2], *i.fields[3],
                                      *i.fields[4]};
                r.lines.push_back("Add|" + i.alt + "|" + i.id + "|" + opt(0) + "|" + opt(1) + "|" + opt(2) + "|" +
                                  opt(3) + "|" + opt(4) + "|" + (i.fields[5]->empty() ? "-" : *i.fields[5]));
            }
        }
        // Skipped items leave no line, so a document of nothing but skipped items gives no result.
        // Kind 3 matches no branch and ends up here too.
        r.present = r.full || !r.lines.empty();
        return r;
    }
};

// ---- routers -----------------------------------------------------------------------------------------

struct Router
{
    // An empty focus marks a router that came in a document without one.
    std::string focus;
    uint32_t indication[5];
    int64_t age[5];
    // Arrival time less the age, which is the main sorting key of a policy's ordering.
    int64_t setTime[5];
    uint64_t sequence[5];
};
struct RouterItem
{
    int kind;
    std::string id;
    // Tells which of the five policies the item carries; the values of the others are drawn but
    // not used.
    bool has[5];
    uint32_t indication[5];
    int64_t age[5];
};

struct RouterModel
{
    std::map<std::string, Router> entries;
    // One counter for all policies and routers. Only the relative size of the numbers matters, as
    // they settle ties between equal set times.
    uint64_t sequence = 0;
    // Numbers a policy only when its indication is not 0, since a router with indication 0 is left
    // out of the ordering. Placing it again gives a higher number, so it moves behind others with
    // the same set time.
    void Place(Router& r, int p)
    {
        if (r.indication[p] != 0)
            r.sequence[p] = sequence++;
    }
    Lines_ TableLines() const
    {
        Lines_ out;
        for (auto& e : entries)
        {
            std::string line = "Add|" + e.first;
            for (int p = 0; p < 5; ++p)
                line += "|" + std::to_string(e.second.indication[p]) + "/" + std::to_string(e.second.age[p]);
            out.push_back(line);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    // The routers of one policy's ordering, head first.
    Lines_ Order(int p) const
    {
        // The set time is negated so that an ascending sort puts the latest first, and the
        // sequence puts the earlier placed first among equals. With r1 at 1000000 and sequence 0,
        // r2 at 1000000 and sequence 1, and r3 at 1001000 and sequence 2, the order is r3, r1, r2.
        std::vector<std::pair<std::pair<int64_t, uint64_t>, std::string>> v;
        for (auto& e : entries)
            if (e.second.indication[p] != 0)
                v.push_back({{-e.second.setTime[p], e.second.sequence[p]}, e.first});
        std::sort(v.begin(), v.end());
        Lines_ out;
        for (auto& x : v)
            out.push_back(x.second);
        return out;
    }
    static std::string Line(const char* kind, const RouterItem& i, bool policies)
    {
        std::string line = std::string(kind) + "|" + i.id;
        // Writes the age as the item gave it, so a result line can show -1000 where the table line
        // shows 0.
        for (int p = 0; p < 5; ++p)
            line += policies && i.has[p] ? "|" + std::to_string(i.indication[p]) + "/" + std::to_string(i.age[p])
                                         : std::string("|-/-");
        return line;
    }
    Result Apply(bool present, bool full, const std::vector<RouterItem>& items, const std::string& focus, int64_t now)
    {
        Result r;
        if (!present)
            return r;
        // Without a focus this drops the routers of every focus, although single items of such a
        // document reach only routers without one.
        if (full)
            StartFull(entries, focus, &r,
                      [](const std::string& id) { return "Remove|" + id + "|-/-|-/-|-/-|-/-|-/-"; });
        for (const RouterItem& i : items)
        {
            auto it = entries.find(i.id);
            // Stricter than for devices and participants: a document without a focus may change or
            // remove only routers that have none themselves.
            const bool allowed = it != entries.end() && (focus.empty() ? it->second.focus.empty()
                                                                       : it->second.focus == focus);
            if (i.kind == 0)
            {
                if (!allowed)
                    continue;
                r.lines.push_back(Line("Remove", i, false));
                entries.erase(it);
            }
            else if (i.kind == 1)
            {
                if (!allowed)
                    continue;
                r.lines.push_back(Line("Change", i, true));
                // Policies absent from the item keep their age, set time and place in the
                // ordering.
                for (int p = 0; p < 5; ++p)
                    if (i.has[p])
                    {
                        Router& e = it->second;
                        e.indication[p] = i.indication[p];
                        // A negative age counts as 0, so an item with age -1000 is set at the
                        // arrival time itself. With age 2000 arriving at 1000500, the set time is
                        // 998500.
                        e.age[p] = std::max<int64_t>(i.age[p], 0);
                        e.setTime[p] = now - e.age[p];
                        // Runs after the new indication is stored, because Place looks at it to
                        // decide whether a number is due.
                        Place(e, p);
                    }
            }
            else if (i.kind == 2)
            {
                bool all = true;
                for (int p = 0; p < 5; ++p)
                    all = all && i.has[p];
                // All five policies are needed; with one missing, an existing router of that id
                // stays as it was.
                if (!all)
                    continue;
                Router e;
                e.focus = focus;
                for (int p = 0; p < 5; ++p)
                {
                    e.indication[p] = i.indication[p];
                    e.age[p] = std::max<int64_t>(i.age[p], 0);
                    e.setTime[p] = now - e.age[p];
                    // Every policy of a replaced router gets a new number, even if its values are
                    // the same, so it goes behind the others with an equal set time.
                    Place(e, p);
                }
                entries[i.id] = e;
                r.lines.push_back(Line("Add", i, true));
            }
        }
        r.present = r.full || !r.lines.empty();
        return r;
    }
};

// ---- participants ------------------------------------------------------------------------------------

struct Participant
{
    // Apply fills this by position, so the order of the members has to match the list there.
    std::string endpoint, uri, user, focus;
    uint32_t clientType, clearance, job, video, audio, share;
};
struct ParticipantItem
{
    int kind;
    std::string alt;
    // Null means the element is absent, which for an Add is treated like an empty endpoint or uri.
    const std::string* endpoint;
    const std::string* uri;
    const std::string* user;
    int clientType, clearance, job; // -1: absent, else the text index
    int video, audio, share;        // -1 absent
};
const char* const kClientTypes[] = {"None", "Guest", "Recorder", "Legacy", "Control", "Operator"};
// Value expected in the table for the client type text at the same index. The text Operator is
// stored as 0, the same as None.
const uint32_t kClientTypeValues[] = {0, 1, 2, 3, 4, 0};
// The index of a clearance or job text is also its stored value, so no second table is needed.
const char* const kClearances[] = {"None", "Owner", "Admin", "Moderator", "Operator"};
const char* const kJobs[] = {"None", "Lecturer"};

struct ParticipantModel
{
    std::map<std::string, Participant> entries;
    // Follows the order of the result lines, with the uri last, and not the order of the struct.
    static std::string Line(const std::string& alt, const Participant& p)
    {
        return alt + "|" + p.endpoint + "|" + p.user + "|" + std::to_string(p.clientType) + "|" +
               std::to_string(p.clearance) + "|" + std::to_string(p.job) + "|" + std::to_string(p.video) + "|" +
               std::to_string(p.audio) + "|" + std::to_string(p.share) + "|" + p.uri;
    }
    Lines_ TableLines() const
    {
        Lines_ out;
        for (auto& e : entries)
            out.push_back("Add|" + Line(e.first, e.second));
        std::sort(out.begin(), out.end());
        return out;
    }
    static std::string RemoveLine(const std::string& alt) { return "Remove|" + alt + "|-|-|-|-|-|-|-|-|-"; }
    Result Apply(bool present, bool full, const std::vector<ParticipantItem>& items, const std::string& focus)
    {
        Result r;
        if (!present)
            return r;
        if (full)
            StartFull(entries, focus, &r, [](const std::string& alt) { return RemoveLine(alt); });
        auto opt = [](int v) { return v < 0 ? std::string("-") : std::to_string(v); };
        for (const ParticipantItem& i : items)
        {
            auto it = entries.find(i.alt);
            // As for devices, a document without a focus reaches every participant.
            const bool allowed = it != entries.end() && (focus.empty() || it->second.focus == focus);
            if (i.kind == 0)
            {
                if (!allowed)
                    continue;
                r.lines.push_back(RemoveLine(i.alt));
                entries.erase(it);
            }
            else if (i.kind == 1)
            {
                if (!allowed)
                    continue;
                Participant& p = it->second;
                // Endpoint, user, client type and uri are dashes even if the item carries them,
                // since a Change leaves them alone.
                r.lines.push_back("Change|" + i.alt + "|-|-|-|" + opt(i.clearance) + "|" + opt(i.job) + "|" +
                                  opt(i.video) + "|" + opt(i.audio) + "|" + opt(i.share) + "|-");
                if (i.clearance >= 0)
                    p.clearance = uint32_t(i.clearance);
                if (i.job >= 0)
                    p.job = uint32_t(i.job);
                if (i.video >= 0)
                    p.video = uint32_t(i.video);
                if (i.audio >= 0)
                    p.audio = uint32_t(i.audio);
                if (i.share >= 0)
                    p.share = uint32_t(i.share);
            }
            else if (i.kind == 2)
            {
                // Unlike a device, a participant needs an endpoint and uri that are not empty. The
                // user may be absent and is then stored as empty text.
                if (!i.endpoint || i.endpoint->empty() || !i.uri || i.uri->empty() || i.clientType < 0 ||
                    i.clearance < 0 || i.job < 0 || i.video < 0 || i.audio < 0 || i.share < 0)
                    continue;
                bool clash = false;
                // An endpoint may belong to only one alt id across every focus. A uri must be
                // unique only among participants without a focus, and only when the document has
                // none either. So if b holds e1 under f1, adding a with e1 is refused everywhere,
                // while adding a with just the same uri is accepted. The entry's own alt id is
                // left out so that it can be replaced.
                for (auto& e : entries)
                    if (e.first != i.alt && (e.second.endpoint == *i.endpoint ||
                                             (focus.empty() && e.second.focus.empty() && e.second.uri == *i.uri)))
                        clash = true;
                if (clash)
                    continue;
                Participant p{*i.endpoint, *i.uri, i.user ? *i.user : "", focus,
                              kClientTypeValues[i.clientType], uint32_t(i.clearance), uint32_t(i.job),
                              uint32_t(i.video), uint32_t(i.audio), uint32_t(i.share)};
                // Replaces an entry of any focus and makes it belong to the focus of this
                // document.
                entries[i.alt] = p;
                r.lines.push_back("Add|" + Line(i.alt, p));
            }
        }
        r.present = r.full || !r.lines.empty();
        return r;
    }
};

// ---- the random documents ----------------------------------------------------------------------------

const std::string kTexts[] = {"a", "b", "Recording", "WebCasting Paused", "Rec", "x y", "", "Error Recording"};
// The empty uri is a valid value for a device but makes an Add of a participant fail.
const std::string kUris[] = {"scip:u1@h", "scip:u2@h", "scip:u3@h", ""};
// Together with the ids below these hold pairs that join to the same text: a with b-c and a-b with
// c both give a-b-c. Tables that mixed up the two would differ from the model.
const std::string kAlts[] = {"a", "b", "a-b", "c"};
const std::string kIds[] = {"1", "2", "b-c", "c"};
// Few endpoints for few alt ids, so that clashes between participants happen often.
const std::string kEndpoints[] = {"e1", "e2", "e3", "e4", "e5", ""};
const std::string kRouterIds[] = {"r1", "r2", "r3", "r4"};
// Indexed by the kind of an item, so the order has to agree with the branches in the Apply
// functions.
const char* const kKinds[] = {"Remove", "Change", "Add", "Other"};

class Generator
{
public:
    // The engine's number sequence is fixed by the C++ standard, so a seed named in a failure
    // gives the same documents again. Adding, dropping or moving a draw changes every document
    // after it.
    explicit Generator(uint32_t seed) : rng_(seed) {}
    // Gives 0 to n - 1; n must be above 0.
    int Pick(int n) { return int(rng_() % uint32_t(n)); }
    bool Chance(int percent) { return Pick(100) < percent; }
    // Gives Other in 5% of cases, Add in about 43%, and Remove and Change in about 26% each, so
    // tables fill faster than single removals empty them.
    int Kind() { return Chance(5) ? 3 : Chance(45) ? 2 : Pick(2); }

    DeviceItem DeviceOne()
    {
        DeviceItem i;
        i.kind = Kind();
        i.alt = kAlts[Pick(4)];
        i.id = kIds[Pick(4)];
        // An Add needs all six fields, so each is left out only 8% of the time and about 61% of
        // the Adds are complete. Other kinds leave out 40% to exercise partial changes.
        const int absent = i.kind == 2 ? 8 : 40;
        for (int f = 0; f < 5; ++f)
            i.fields[f] = Chance(absent) ? nullptr : &kTexts[Pick(8)];
        i.fields[5] = Chance(absent) ? nullptr : &kUris[Pick(4)];
        return i;
    }
    // The two device tables have the same shape and differ in the word within the element names,
    // except for the uri, which has one name in both.
    std::string DeviceText(const DeviceItem& i, bool recorder)
    {
        const std::string w = recorder ? "Recorder" : "Camera";
        std::string s = "<" + w + "s><InfoType>" + kKinds[i.kind] + "</InfoType><AltId>" + i.alt + "</AltId><" + w +
                        "Id>" + i.id + "</" + w + "Id>";
        const char* names[] = {"Name", "Type", "Control", "Source", "Status"};
        for (int f = 0; f < 5; ++f)
            s += Field(w + names[f], i.fields[f]);
        s += Field("ParticipantUri", i.fields[5]);
        return s + "</" + w + "s>";
    }
    RouterItem RouterOne()
    {
        RouterItem i;
        i.kind = Kind();
        i.id = kRouterIds[Pick(4)];
        for (int p = 0; p < 5; ++p)
        {
            // At 4% absence for each policy, about 82% of the Adds carry all five.
            i.has[p] = i.kind == 2 ? !Chance(4) : Chance(50);
            // The index into the indication texts is also the expected stored value, and 0 keeps
            // the router out of the ordering.
            i.indication[p] = uint32_t(Pick(3));
            // Ages repeat, so that equal set times occur; some are negative.
            i.age[p] = int64_t(Pick(4) - 1) * 1000;
        }
        return i;
    }
    std::string RouterText(const RouterItem& i)
    {
        const char* names[] = {"VideoBlockOnJoin", "AudioBlockOnJoin", "ShareBlockOnJoin", "VideoOffOnJoin",
                               "AudioOffOnJoin"};
        // Indexed by the indication, so DC is written for 0.
        const char* indications[] = {"DC", "Active", "Cleared"};
        std::string s = std::string("<Routers><InfoType>") + kKinds[i.kind] + "</InfoType><RouterId>" + i.id +
                        "</RouterId>";
        for (int p = 0; p < 5; ++p)
            if (i.has[p])
                s += std::string("<") + names[p] + "><Indication>" + indications[i.indication[p]] +
                     "</Indication><Age>" + std::to_string(i.age[p]) + "</Age></" + names[p] + ">";
        return s + "</Routers>";
    }
    ParticipantItem ParticipantOne()
    {
        ParticipantItem i;
        i.kind = Kind();
        i.alt = kAlts[Pick(4)];
        // With 5% absence on eight needed fields and the empty texts in the pools, about 41% of
        // the Adds are complete, before clashes are counted.
        const int absent = i.kind == 2 ? 5 : 40;
        i.endpoint = Chance(absent) ? nullptr : &kEndpoints[Pick(6)];
        i.uri = Chance(absent) ? nullptr : &kUris[Pick(4)];
        // The same chance for every kind, because an Add does not need a user.
        i.user = Chance(30) ? nullptr : &kTexts[Pick(2)];
        i.clientType = Chance(absent) ? -1 : Pick(6);
        i.clearance = Chance(absent) ? -1 : Pick(5);
        i.job = Chance(absent) ? -1 : Pick(2);
        i.video = Chance(absent) ? -1 : Pick(2);
        i.audio = Chance(absent) ? -1 : Pick(2);
        i.share = Chance(absent) ? -1 : Pick(2);
        return i;
    }
    std::string ParticipantText(const ParticipantItem& i)
    {
        std::string s = std::string("<Participants><InfoType>") + kKinds[i.kind] + "</InfoType><AltId>" + i.alt +
                        "</AltId>" + Field("EndpointId", i.endpoint) + Field("ParticipantUri", i.uri) +
                        Field("UserId", i.user);
        // A negative index means absent, so no element is written.
        if (i.clientType >= 0)
            s += std::string("<ClientType>") + kClientTypes[i.clientType] + "</ClientType>";
        if (i.clearance >= 0)
            s += std::string("<Clearance>") + kClearances[i.clearance] + "</Clearance>";
        if (i.job >= 0)
            s += std::string("<Job>") + kJobs[i.job] + "</Job>";
        const char* flags[] = {"VideoBlocked", "AudioBlocked", "ShareBlocked"};
        const int values[] = {i.video, i.audio, i.share};
        for (int f = 0; f < 3; ++f)
            if (values[f] >= 0)
                s += std::string("<") + flags[f] + ">" + (values[f] ? "true" : "false") + "</" + flags[f] + ">";
        return s + "</Participants>";
    }

private:
    std::mt19937 rng_;
};

std::string Table(const std::string& name, bool full, const std::string& items)
{
    // With no items the table is still present with an empty update list, which together with Full
    // makes a plain clear.
    return "<" + name + "><Full>" + (full ? "true" : "false") + "</Full><Updates>" + items + "</Updates></" + name +
           ">";
}

// Takes the real lines by value because it sorts part of them.
void ExpectResult(const Result& expected, bool present, bool full, Lines_ got, const char* table, int step)
{
    ASSERT_EQ(present, expected.present) << table << " at document " << step;
    if (!present)
        return;
    EXPECT_EQ(full, expected.full) << table << " at document " << step;
    // Has to be fatal: the sort below steps the expected number of lines into the real ones, which
    // is in range only when the sizes agree.
    ASSERT_EQ(got.size(), expected.lines.size()) << table << " at document " << step;
    std::sort(got.begin(), got.begin() + long(expected.unordered));
    // Lines after the unordered part are compared as they stand, so the real result must report
    // items in document order.
    EXPECT_EQ(got, expected.lines) << table << " at document " << step;
}

struct VirtualClock
{
    // Starts far above the largest age of 2000, so set times stay positive.
    int64_t now = 1000000;
    KemClock clock;
    VirtualClock()
    {
        // The callback gets the address of this object, so it must stay where it is for as long as
        // the clock is used.
        KemClockConstruct(
            &clock, [](void* c) -> KemTime { return static_cast<VirtualClock*>(c)->now; }, this);
    }
};

TEST(ConfDataModel, RandomNotifyStreamsMatchTheModel)
{
    ASSERT_TRUE(KemCsConfDataInitialize());
    const bool longRun = getenv("KEM_LONG_TESTS") && atoi(getenv("KEM_LONG_TESTS")) == 1;
    // A normal run applies up to 12 x 60 = 720 documents, and a long one up to 200 x 300 = 60000.
    const uint32_t seeds = longRun ? 200 : 12;
    const int documents = longRun ? 300 : 60;
    // The empty focus is listed twice, so about half of the documents come without one.
    const char* const focuses[] = {"", "", "f1", "f2"};
    for (uint32_t seed = 1; seed <= seeds; ++seed)
    {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Generator g(seed);
        KemCsConfData data;
        ASSERT_TRUE(KemCsConfDataConstruct(&data));
        VirtualClock clock;
        KemCsConfDataSetClock(&data, &clock.clock);
        DeviceModel cameras, recorders;
        RouterModel routers;
        ParticipantModel participants;
        // A fatal failure inside ExpectResult returns only from that helper. Checking here stops
        // the stream before later documents add failures that merely follow from the first, and
        // further seeds apply no documents either.
        for (int step = 0; step < documents && !::testing::Test::HasFatalFailure(); ++step)
        {
            // Steps of 0, 500 or 1000 meet ages in whole thousands: age 0 at 1000000 and age 1000
            // at 1001000 have the same set time.
            clock.now += g.Pick(3) * 500; // repeated arrival times make equal set times
            const std::string focus = focuses[g.Pick(4)];
            std::string tables;
            const bool has[4] = {g.Chance(70), g.Chance(60), g.Chance(60), g.Chance(70)};
            bool full[4];
            std::vector<DeviceItem> cameraItems, recorderItems;
            std::vector<RouterItem> routerItems;
            std::vector<ParticipantItem> participantItems;
            for (int t = 0; t < 4; ++t)
                full[t] = g.Chance(12);
            // Each table gets the same number of items, 0 to 5. They are drawn even for a table
            // that is then left out, and Apply ignores them there.
            const int count = g.Pick(6);
            std::string c, r, ro, p;
            for (int n = 0; n < count; ++n)
            {
                cameraItems.push_back(g.DeviceOne());
                // The text is written from the stored item itself, so the model and the document
                // cannot disagree.
                c += g.DeviceText(cameraItems.back(), false);
                recorderItems.push_back(g.DeviceOne());
                r += g.DeviceText(recorderItems.back(), true);
                routerItems.push_back(g.RouterOne());
                ro += g.RouterText(routerItems.back());
                participantItems.push_back(g.ParticipantOne());
                p += g.ParticipantText(participantItems.back());
            }
            if (has[0])
                tables += Table("CameraTable", full[0], c);
            if (has[1])
                tables += Table("RecorderTable", full[1], r);
            if (has[2])
                tables += Table("ParticipantTable", full[2], p);
            if (has[3])
                tables += Table("RouterTable", full[3], ro);
            // The models work table by table and share nothing, so the order of these four calls
            // does not matter. The routers also need the arrival time to work out their set times.
            const Result ec = cameras.Apply(has[0], full[0], cameraItems, focus);
            const Result er = recorders.Apply(has[1], full[1], recorderItems, focus);
            const Result ep = participants.Apply(has[2], full[2], participantItems, focus);
            const Result ero = routers.Apply(has[3], full[3], routerItems, focus, clock.now);

            // The model writes no focus as empty text, while this call is given null for it.
            Applied a(&data, DataDoc("Notify", tables, uint32_t(step)), focus.empty() ? nullptr : focus.c_str());
            ASSERT_TRUE(a.decoded) << tables;
            // The overall flag must be true exactly when at least one table has a result.
            EXPECT_EQ(a.changed, ec.present || er.present || ep.present || ero.present);
            bool f = false;
            const KemCsConfDataParserCameraListType* cl = nullptr;
            // This call tells whether the result holds the table, and the list is fetched only
            // then. The flag f may keep the value of an earlier table, which does no harm because
            // ExpectResult ignores it for an absent one.
            const bool hc = KemCsConfDataMessageGetCameraTableFull(&a.result, &f);
            if (hc)
                KemCsConfDataMessageGetCameraTable(&a.result, &cl);
            ExpectResult(ec, hc, f, hc ? Lines(cl) : Lines_(), "cameras", step);
            const KemCsConfDataParserRecorderListType* rl = nullptr;
            const bool hr = KemCsConfDataMessageGetRecorderTableFull(&a.result, &f);
            if (hr)
                KemCsConfDataMessageGetRecorderTable(&a.result, &rl);
            ExpectResult(er, hr, f, hr ? Lines(rl) : Lines_(), "recorders", step);
            const KemCsConfDataParserParticipantListType* pl = nullptr;
            const bool hp = KemCsConfDataMessageGetParticipantTableFull(&a.result, &f);
            if (hp)
                KemCsConfDataMessageGetParticipantTable(&a.result, &pl);
            ExpectResult(ep, hp, f, hp ? Lines(pl) : Lines_(), "participants", step);
            const KemCsConfDataParserRouterListType* rol = nullptr;
            const bool hro = KemCsConfDataMessageGetRouterTableFull(&a.result, &f);
            if (hro)
                KemCsConfDataMessageGetRouterTable(&a.result, &rol);
            ExpectResult(ero, hro, f, hro ? Lines(rol) : Lines_(), "routers", step);

            // Compares the whole contents as well as the results, so an unreported change, or an
            // item that should have been skipped, shows up at the document that caused it.
            const TableLines now = ReadTables(&data);
            EXPECT_EQ(now.cameras, cameras.TableLines()) << "document " << step;
            EXPECT_EQ(now.recorders, recorders.TableLines()) << "document " << step;
            EXPECT_EQ(now.participants, participants.TableLines()) << "document " << step;
            EXPECT_EQ(now.routers, routers.TableLines()) << "document " << step;
            // The real counters are kept in the data, while the model counts anew, so a missed
            // update on a change, replacement or clear makes them differ.
            EXPECT_EQ(data.recorders.recordingCount, recorders.Count(KEM_CS_CONF_DATA_RECORDER_RECORDING));
            EXPECT_EQ(data.recorders.webcastingCount, recorders.Count(KEM_CS_CONF_DATA_RECORDER_WEBCASTING));
            for (int policy = 0; policy < 5; ++policy)
            {
                Lines_ order;
                // Read from the head and left unsorted, because the order itself is what is being
                // tested.
                for (const KemCsConfDataPolicyPlace& place : data.routers.orderings[policy])
                    order.push_back(KemStringGetCStr(&place.router->routerId));
                EXPECT_EQ(order, routers.Order(policy)) << "policy " << policy << " at document " << step;
            }
        }
        // Runs while the clock still exists, since the data was given its address.
        KemCsConfDataDestruct(&data);
    }
    KemCsConfDataUninitialize();
}

} // namespace
