// Test parts of the client conference: an owner that records every notification and
// callback as one line, a scripted membership (its operations recorded), and roster records
// built from the conference test peer's text form.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ClientConference/KemClientConference.h"
#include "Os/KemOs.h"
#include "tests/peers/confpeer/KemConferenceText.h"

namespace client_conference_test
{
using namespace conference_text;

// Copies the display name into a std::string, so recorded lines stay valid after the participant
// is gone. The name must not be null, because std::string cannot be built from a null pointer.
inline std::string Name(const KemRemoteParticipant* p)
{
    return KemRemoteParticipantGetDisplayName(p);
}

// A membership whose operations are recorded; Join and Leave answer as set.
struct ScriptedMembership
{
    // Both ref and handle are embedded by value, and the callbacks get back to the whole object by
    // subtracting the member's offset. The object can therefore be reached from either pointer,
    // whatever the order of the fields.
    KemRefCountedInit ref;
    KemCmcpMembershipHandle handle;
    // The mutex, the condition variable and the call list are borrowed from the RecordingOwner.
    // That owner has to outlive the membership, because even the final release still writes a line
    // through them.
    std::mutex* m;
    std::condition_variable* cv;
    std::vector<std::string>* calls;
    bool joinOk = true;
    bool leaveOk = true;

    static ScriptedMembership* Of(KemCmcpMembershipHandle* h)
    {
        return reinterpret_cast<ScriptedMembership*>(reinterpret_cast<char*>(h) - offsetof(ScriptedMembership, handle));
    }
    // The inner scope drops the lock before notify_all, so a woken waiter can take the mutex at
    // once and look through the list.
    void Add(const std::string& s)
    {
        {
            std::lock_guard<std::mutex> g(*m);
            calls->push_back(s);
        }
        cv->notify_all();
    }
    static bool Join(KemCmcpMembershipHandle* h)
    {
        // The call is recorded whatever the answer is, so a test with joinOk false still finds
        // "join" in the list.
        Of(h)->Add("join");
        return Of(h)->joinOk;
    }
    static bool Leave(KemCmcpMembershipHandle* h)
    {
        Of(h)->Add("leave");
        return Of(h)->leaveOk;
    }
    // Close only leaves a record. The object is freed by Destroy when its last reference goes, so
    // "close" and "destroyed" are separate entries and a test can check their order.
    static void Close(KemCmcpMembershipHandle* h) { Of(h)->Add("close"); }
    // Answers false and records nothing, so a call through either slot that uses it cannot be seen
    // in the call list.
    static bool Reserved(KemCmcpMembershipHandle*) { return false; }
    // Only the id is kept: showing source 3 records "show 3", and the show parameters are ignored.
    static bool Show(KemCmcpMembershipHandle* h, uint32_t id, const KemShowParameters*)
    {
        Of(h)->Add("show " + std::to_string(id));
        return true;
    }
    static bool Auto(KemCmcpMembershipHandle* h, uint32_t id)
    {
        Of(h)->Add("auto " + std::to_string(id));
        return true;
    }
    static bool Hide(KemCmcpMembershipHandle* h, uint32_t id)
    {
        Of(h)->Add("hide " + std::to_string(id));
        return true;
    }
    static bool Audio(KemCmcpMembershipHandle* h, uint32_t n)
    {
        Of(h)->Add("audio " + std::to_string(n));
        return true;
    }
    // Only the number of entries is recorded, so two requests for different sources of the same
    // length both read, for example, "video 2".
    static bool Video(KemCmcpMembershipHandle* h, const uint32_t*, const uint8_t*, bool, const KemShowParameters*,
                      uint32_t count, bool)
    {
        Of(h)->Add("video " + std::to_string(count));
        return true;
    }
    static bool SelfView(KemCmcpMembershipHandle* h, uint32_t policy)
    {
        Of(h)->Add("selfview " + std::to_string(policy));
        return true;
    }
    static bool Dynamic(KemCmcpMembershipHandle* h, bool flag)
    {
        Of(h)->Add(std::string("dynamic ") + (flag ? "1" : "0"));
        return true;
    }
    static bool Generic(KemCmcpMembershipHandle*, const char*, const char*, const char*, const char*) { return false; }
    // Runs as the destroy function of ref. The line is added before the delete because Add reads
    // the borrowed pointers out of this object. A test can wait for "destroyed" to learn that the
    // last reference is gone.
    static void Destroy(KemRefCountedInit* r)
    {
        auto* self = reinterpret_cast<ScriptedMembership*>(reinterpret_cast<char*>(r) - offsetof(ScriptedMembership, ref));
        self->Add("destroyed");
        delete self;
    }
};

// The entries are positional and must follow the field order of KemCmcpMembershipOps. Reserved
// fills two neighbouring slots. One constant table serves every scripted membership, since the
// state is found from the handle passed to each function.
inline const KemCmcpMembershipOps kScriptedOps = {
    &ScriptedMembership::Join,     &ScriptedMembership::Leave, &ScriptedMembership::Close,
    &ScriptedMembership::Reserved, &ScriptedMembership::Reserved, &ScriptedMembership::Show,
    &ScriptedMembership::Auto,     &ScriptedMembership::Hide,  &ScriptedMembership::Audio,
    &ScriptedMembership::Video,    &ScriptedMembership::SelfView, &ScriptedMembership::Dynamic,
    &ScriptedMembership::Generic};

// The owner: every notification and callback as a line, in order. "sel" lines list the
// selection changes as name:old>new and end with /selectedCount.
struct RecordingOwner
{
    // Has to stay the first member: Of casts the base pointer straight to RecordingOwner without
    // adjusting for an offset.
    KemClientConferenceOwner base;
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> lines;
    // Guarded by the same mutex and signalled through the same condition variable as lines, but
    // kept apart, so Take leaves it untouched and its entries pile up for the owner's whole life.
    std::vector<std::string> calls; // of the scripted membership
    std::string localUri = "scip:me@x.test";
    // These three flags shape only the scripted membership and are read when Create runs. joinOk
    // and leaveOk are copied into the new object, so changing them later does not affect a
    // membership that already exists.
    bool createOk = true;
    bool joinOk = true;
    bool leaveOk = true;
    // Makes the membership; the end-to-end tests put a real one here.
    std::function<KemCmcpMembershipHandle*(KemClientConference*, const char*, KemCmcpMembershipListener*)> create;
    // Runs inside onSelectionChanged (tests that block a dispatch).
    std::function<void()> onSelection;
    // The thread that added the newest line, written under the mutex together with that line. It
    // lets a test check which thread a notification arrived on.
    std::thread::id lastCallbackThread;

    RecordingOwner()
    {
        // The table is static and shared by all owners, which works because each function finds
        // its own object from the owner pointer. The order is positional, and the last slot is
        // left null.
        static const KemClientConferenceOwnerOps ops = {&Create,        &Released,      &PAdded,   &PRemoved,
                                                        &PUpdated,      &SAdded,        &SRemoved, &SUpdated,
                                                        &IsLocal,       &DisableSenders, nullptr};
        base.ops = &ops;
    }
    static RecordingOwner* Of(KemClientConferenceOwner* o) { return reinterpret_cast<RecordingOwner*>(o); }

    void Add(const std::string& s)
    {
        {
            std::lock_guard<std::mutex> g(m);
            lines.push_back(s);
            lastCallbackThread = std::this_thread::get_id();
        }
        cv.notify_all();
    }
    // Swapping empties the record in the same locked step that returns it, so no line is lost or
    // returned twice when another thread is adding. Lines, by contrast, returns a copy and leaves
    // the record as it was.
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> g(m);
        std::vector<std::string> out;
        out.swap(lines);
        return out;
    }
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> g(m);
        return lines;
    }
    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> g(m);
        return calls;
    }
    // Waits (real time) until a line equal to text was recorded.
    bool WaitFor(const std::string& text, int seconds = 30)
    {
        // The predicate is checked before the first wait, so a line recorded earlier satisfies the
        // call at once. Nothing is consumed: to wait for a second "join 0", call Take first. The
        // match is on the whole line, and false means that the time ran out.
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, std::chrono::seconds(seconds), [&] {
            for (auto& l : lines)
                if (l == text)
                    return true;
            return false;
        });
    }

    // Waits (real time) until the scripted membership recorded call.
    bool WaitForCall(const std::string& call, int seconds = 30)
    {
        // Works like WaitFor but searches calls. Those entries are never cleared here, so an older
        // identical call also counts as a match.
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, std::chrono::seconds(seconds), [&] {
            for (auto& l : calls)
                if (l == call)
                    return true;
            return false;
        });
    }

    static KemCmcpMembershipHandle* Create(KemClientConferenceOwner* o, KemClientConference* c, const char* uri,
                                           KemCmcpMembershipListener* listener)
    {
        RecordingOwner* self = Of(o);
        // The hook comes first: once it is set, createOk and the other flags are not looked at,
        // and its result is returned as it is, null included.
        if (self->create)
            return self->create(c, uri, listener);
        if (!self->createOk)
            return nullptr;
        // The scripted membership ignores the conference, the URI and the listener. It sends no
        // events by itself, so a test that needs some must deliver them another way.
        auto* sm = new ScriptedMembership;
        KemRefCountedInitConstruct(&sm->ref, &ScriptedMembership::Destroy);
        sm->handle.ref = &sm->ref;
        sm->handle.ops = &kScriptedOps;
        sm->m = &self->m;
        sm->cv = &self->cv;
        sm->calls = &self->calls;
        sm->joinOk = self->joinOk;
        sm->leaveOk = self->leaveOk;
        return &sm->handle;
    }
    static void Released(KemClientConferenceOwner* o, KemClientConference*) { Of(o)->Add("released"); }
    static void PAdded(KemClientConferenceOwner* o, KemClientConference*, const KemClientConferenceParticipantChange* ch)
    {
        Of(o)->Add("added " + Name(ch->participant));
    }
    static void PRemoved(KemClientConferenceOwner* o, KemClientConference*,
                         const KemClientConferenceParticipantChange* ch)
    {
        Of(o)->Add("removed " + Name(ch->participant));
    }
    static void PUpdated(KemClientConferenceOwner* o, KemClientConference*,
                         const KemClientConferenceParticipantChange* ch)
    {
        Of(o)->Add("updated " + Name(ch->participant));
    }
    static std::string SourceText(const KemRemoteSource* s)
    {
        // Gives name and source id, for example "Ann/1", which SAdded turns into "source+ Ann/1".
        // It reads through s->participant, so the participant must still be alive, also when a
        // removal is reported.
        return Name(s->participant) + "/" + std::to_string(s->source.id);
    }
    static void SAdded(KemClientConferenceOwner* o, KemClientConference*, KemRemoteSource* s)
    {
        Of(o)->Add("source+ " + SourceText(s));
    }
    static void SRemoved(KemClientConferenceOwner* o, KemClientConference*, KemRemoteSource* s)
    {
        Of(o)->Add("source- " + SourceText(s));
    }
    static void SUpdated(KemClientConferenceOwner* o, KemClientConference*, KemRemoteSource* s)
    {
        Of(o)->Add("source~ " + SourceText(s));
    }
    static bool IsLocal(KemClientConferenceOwner* o, const KemUri* uri)
    {
        // Compares text exactly, so localUri has to be written in the form UriText produces. It is
        // read without the mutex and should be set before other threads can ask. The question
        // itself leaves no line.
        return UriText(uri) == Of(o)->localUri;
    }
    // Leaves no line, so a test cannot tell from the record whether this was called.
    static void DisableSenders(KemClientConferenceOwner*, KemClientConference*) {}

    // The application callbacks, with userData = this owner.
    static KemClientConferenceCallbacks Callbacks()
    {
        // Value initialisation sets every callback not assigned below to null. The lambdas capture
        // nothing, as a plain function pointer requires, and reach the owner through the user data
        // argument.
        KemClientConferenceCallbacks cb{};
        cb.onJoinResult = [](KemClientConference*, uint32_t s, void* u) {
            static_cast<RecordingOwner*>(u)->Add("join " + std::to_string(s));
        };
        cb.onLeaveResult = [](KemClientConference*, uint8_t r, void* u) {
            static_cast<RecordingOwner*>(u)->Add("leave " + std::to_string(r));
        };
        cb.onTerminated = [](KemClientConference*, uint32_t r, void* u) {
            static_cast<RecordingOwner*>(u)->Add("terminated " + std::to_string(r));
        };
        cb.onSelectionChanged = [](KemClientConference*, KemRemoteParticipant* const* ps, const uint32_t* olds,
                                   const uint32_t* news, uint32_t count, uint32_t selected, void* u) {
            auto* self = static_cast<RecordingOwner*>(u);
            std::string line = "sel";
            // Ann going from 0 to 2 with one participant selected gives "sel Ann:0>2 /1". With no
            // changes and nothing selected the line is "sel /0".
            for (uint32_t i = 0; i < count; ++i)
                line += " " + Name(ps[i]) + ":" + std::to_string(olds[i]) + ">" + std::to_string(news[i]);
            line += " /" + std::to_string(selected);
            // The line is added before the hook runs, and Add has released the mutex by then.
            // While the hook blocks the dispatch, a test can still wait for this line and read the
            // record.
            self->Add(line);
            if (self->onSelection)
                self->onSelection();
        };
        cb.onEvent = [](KemClientConference*, uint32_t a, uint32_t b, uint32_t c, uint32_t d, void* u) {
            static_cast<RecordingOwner*>(u)->Add("event " + std::to_string(a) + " " + std::to_string(b) + " " +
                                                 std::to_string(c) + " " + std::to_string(d));
        };
        return cb;
    }
};

// Roster records from the peer's text forms ("scip:ann@x.test=Ann;video/1/cam").
class Records
{
public:
    explicit Records(const std::vector<std::string>& texts)
    {
        KemVector_KemCmcpParticipantConstructDefault(&v_, KemAllocatorGetDefault());
        for (auto& t : texts)
        {
            // The local record is destructed on every turn, while the entries in v_ are released
            // by the destructor. A text that does not parse fails the test and is named in the
            // message.
            KemCmcpParticipant p;
            EXPECT_TRUE(ParseParticipant(t, &p)) << t;
            KemVector_KemCmcpParticipantPushBack(&v_, &p);
            KemCmcpParticipantDestruct(&p);
        }
    }
    ~Records() { KemVector_KemCmcpParticipantDestruct(&v_); }
    // Lends a pointer to the vector held here, valid only as long as this object lives.
    const KemVector_KemCmcpParticipant* get() const { return &v_; }

private:
    KemVector_KemCmcpParticipant v_;
};

// Holds a list of URIs for a call, either as a whole vector through get or as pointer and count
// through data and size.
class Uris
{
public:
    explicit Uris(const std::vector<std::string>& texts)
    {
        KemVector_KemUriConstructDefault(&v_, KemAllocatorGetDefault());
        for (auto& t : texts)
        {
            KemUri u;
            EXPECT_TRUE(KemUriConstructCStr(&u, t.c_str(), KemAllocatorGetDefault())) << t;
            KemVector_KemUriPushBack(&v_, &u);
            KemUriDestruct(&u);
        }
    }
    ~Uris() { KemVector_KemUriDestruct(&v_); }
    const KemVector_KemUri* get() const { return &v_; }
    const KemUri* data() const { return v_.begin; }
    // The count is the distance between begin and end, so an empty list gives 0.
    uint32_t size() const { return (uint32_t)(v_.end - v_.begin); }

private:
    KemVector_KemUri v_;
};
} // namespace client_conference_test
