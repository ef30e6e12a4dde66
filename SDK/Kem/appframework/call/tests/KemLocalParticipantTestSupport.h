// A SCIP session stand-in for the local participant's tests: the handle and operations of a
// real session, with what the participant sends recorded and the far end's capabilities set
// by the test. Listener calls go through deliver(), which, like a session's entry gate, lets
// none start after stop() and lets stop() wait for one in progress. Header-only.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "appframework/call/KemLocalParticipant.h"

namespace lp_test
{
// Instances live only on the heap: the creation reference comes from the constructor, and the
// release of the last reference deletes the object, so nobody deletes one directly or puts one on
// the stack. m_ guards the flags, the counters and the records; handle, remote, remoteUri and
// remoteName are read by the operations without it, so a test sets them before other threads use
// the session.
class FakeSession
{
  public:
    explicit FakeSession(KemAllocator* a) : a_(a)
    {
        ref_.self = this;
        // The reference count sits inside the object it frees. The callback gets only the base
        // pointer, casts it to the enclosing Ref and deletes the session through self, so self has
        // to be set by then.
        KemRefCountedInitConstruct(&ref_.base, [](KemRefCountedInit* r) { delete reinterpret_cast<Ref*>(r)->self; });
        handle.ref = &ref_.base;
        handle.ops = &kOps;
        // Of() turns this value back into the session, which is how the static operations below
        // reach their state from a bare handle.
        handle.user = reinterpret_cast<uintptr_t>(this);
        KemMediaCapabilitiesConstruct(&remote, a);
        KemMediaCapabilitiesConstruct(&pushed_, a);
        remote.showRequests = 1;
    }
    ~FakeSession()
    {
        KemMediaCapabilitiesDestruct(&remote);
        KemMediaCapabilitiesDestruct(&pushed_);
    }
    static FakeSession* Of(KemScipSessionHandle* h) { return reinterpret_cast<FakeSession*>(h->user); }

    void AddRemoteSource(uint32_t id, uint32_t type)
    {
        KemMediaSource s;
        KemMediaSourceConstruct(&s, type, id, a_);
        KemVector_KemMediaSourcePushBack(&remote.sources, &s);
        KemMediaSourceDestruct(&s);
        remote.hasSources = 1;
    }
    void AdvertiseDataId(const char* id)
    {
        KemString s;
        KemStringConstructCStr(&s, id, a_);
        KemVector_KemStringPushBack(&remote.extensionCommands, &s);
        KemStringDestruct(&s);
        remote.hasExtensionCommands = 1;
    }

    // Runs fn as a listener call unless the session was stopped; false when it did not run.
    template <class F>
    bool deliver(F fn)
    {
        {
            // The lock covers the check and the count but not fn itself: fn may lead to operations
            // such as Terminate or Send, which lock m_ again, and a std::mutex can't be locked
            // twice by one thread.
            std::lock_guard<std::mutex> g(m_);
            if (stopped_ || over_)
                return false;
            // Counted under the same lock as the check of stopped_, so Stop either sees this
            // delivery and waits for it, or has already set the flag and the delivery is refused.
            // fn must not stop its own session, because Stop would then wait for a count that fn
            // itself holds up.
            ++delivering_;
        }
        fn();
        std::lock_guard<std::mutex> g(m_);
        // Stop waits for zero, so only the last of several overlapping deliveries needs to wake
        // it.
        if (--delivering_ == 0)
            cv_.notify_all();
        return true;
    }
    // A call that ends the session (terminated, termination completed): after it, like a real
    // session, this one delivers nothing more.
    template <class F>
    bool deliverEnd(F fn)
    {
        {
            std::lock_guard<std::mutex> g(m_);
            if (stopped_ || over_)
                return false;
            // Set before fn runs, not after, so that of two racing ends only one is delivered. If
            // a far-end termination gets here first, the completion of a local terminate finds
            // over_ set and returns false. Deliveries already counted may still be running beside
            // fn.
            over_ = true;
            ++delivering_;
        }
        fn();
        std::lock_guard<std::mutex> g(m_);
        if (--delivering_ == 0)
            cv_.notify_all();
        return true;
    }
    // Waits until a terminate was asked for or release() was called; true for a terminate.
    bool waitTerminate()
    {
        std::unique_lock<std::mutex> g(m_);
        // Both conditions are sticky, so a terminate or release that came before this call ends
        // the wait at once.
        cv_.wait(g, [this] { return terminates_ > 0 || released_; });
        // A terminate wins over a release: when both have happened by the time the wait ends, the
        // result is still true.
        return terminates_ > 0;
    }
    // Ends waitTerminate for a session that was never asked to terminate, so that its waiting
    // thread can be joined. It drops no reference.
    void release()
    {
        std::lock_guard<std::mutex> g(m_);
        released_ = true;
        cv_.notify_all();
    }
    int terminates()
    {
        std::lock_guard<std::mutex> g(m_);
        return terminates_;
    }
    int accepts()
    {
        std::lock_guard<std::mutex> g(m_);
        return accepts_;
    }
    // Returns a copy made under the lock, so the caller can go through it while Send adds more on
    // another thread.
    std::vector<std::pair<std::string, std::string>> sent()
    {
        std::lock_guard<std::mutex> g(m_);
        return sent_;
    }
    int capabilityPushes()
    {
        std::lock_guard<std::mutex> g(m_);
        return pushes_;
    }
    // The data ids of the last capabilities pushed.
    std::vector<std::string> pushedDataIds()
    {
        std::lock_guard<std::mutex> g(m_);
        return pushedIds_;
    }
    // The last capabilities pushed become the far end's of other (a call between two
    // participants over two stand-ins); false when nothing was pushed or the copy failed.
    bool pushedTo(FakeSession* other)
    {
        std::lock_guard<std::mutex> g(m_);
        // The count is tested first, so without an earlier push the other session's remote is left
        // as it was.
        return pushes_ > 0 && KemMediaCapabilitiesAssign(&other->remote, &pushed_) != nullptr;
    }
    // The show and hide requests sent, as "show ID" and "hide ID".
    std::vector<std::string> requests()
    {
        std::lock_guard<std::mutex> g(m_);
        return requests_;
    }
    // Makes Terminate refuse without counting the request, so waitTerminate is not woken by it and
    // needs release() to return.
    bool terminateFails = false;

    KemScipSessionHandle handle;
    KemMediaCapabilities remote;
    std::string remoteUri = "scip:far@127.0.0.1:5060;transport=UDP";
    std::string remoteName = "Far End";

  private:
    // Counts each push but keeps only the latest content. After a push with ids a and b and then
    // one with c, capabilityPushes() gives 2 and pushedDataIds() gives just c.
    static bool SetCaps(KemScipSessionHandle* h, const KemMediaCapabilities* c)
    {
        FakeSession* f = Of(h);
        std::lock_guard<std::mutex> g(f->m_);
        ++f->pushes_;
        KemMediaCapabilitiesAssign(&f->pushed_, c);
        f->pushedIds_.clear();
        for (const KemString* s = c->extensionCommands.begin; s != c->extensionCommands.end; ++s)
            f->pushedIds_.push_back(KemStringGetCStr(s));
        return true;
    }
    static bool SetText(KemScipSessionHandle*, const char*) { return true; }
    static bool SetUri(KemScipSessionHandle*, const KemUri*) { return true; }
    static bool SetIds(KemScipSessionHandle*, const KemVector_KemProtocolIdentity*) { return true; }
    static bool GetCaps(KemScipSessionHandle* h, KemMediaCapabilities* out)
    {
        // The participant sees whatever remote holds at the moment of the call, so a test can
        // change the far end between two calls; false means that the assignment failed.
        return KemMediaCapabilitiesAssign(out, &Of(h)->remote) != nullptr;
    }
    static bool GetName(KemScipSessionHandle* h, KemString* out)
    {
        return KemStringAssignCStr(out, Of(h)->remoteName.c_str());
    }
    static bool GetUri(KemScipSessionHandle* h, KemString* out)
    {
        return KemStringAssignCStr(out, Of(h)->remoteUri.c_str());
    }
    static bool GetIdsNone(KemScipSessionHandle*, KemVector_KemProtocolIdentity*) { return false; }
    static bool GetString(KemScipSessionHandle*, KemString*) { return false; }
    static bool Initiate(KemScipSessionHandle*, const KemVector_KemString*) { return true; }
    static bool Accept(KemScipSessionHandle* h)
    {
        std::lock_guard<std::mutex> g(Of(h)->m_);
        ++Of(h)->accepts_;
        return true;
    }
    static bool Terminate(KemScipSessionHandle* h)
    {
        FakeSession* f = Of(h);
        std::lock_guard<std::mutex> g(f->m_);
        // Only the first request is accepted, so terminates_ is 0 or 1 and a repeated terminate
        // reports failure.
        if (f->terminateFails || f->terminates_)
            return false;
        ++f->terminates_;
        f->cv_.notify_all();
        return true;
    }
    static void Stop(KemScipSessionHandle* h)
    {
        FakeSession* f = Of(h);
        std::unique_lock<std::mutex> g(f->m_);
        // The flag goes up before the wait, so no new delivery can start and the count can only
        // fall.
        f->stopped_ = true;
        f->cv_.notify_all();
        // The wait gives up m_ while it sleeps, which lets the running deliveries take it to lower
        // the count. With none in progress it returns at once.
        f->cv_.wait(g, [f] { return f->delivering_ == 0; });
    }
    static bool AcceptUpdate(KemScipSessionHandle*, bool) { return true; }
    // Show and Hide write to one list, so requests() also gives their order: a show of 5 followed
    // by a hide of 5 reads "show 5", "hide 5".
    static bool Show(KemScipSessionHandle* h, uint32_t id, const KemShowParameters*)
    {
        std::lock_guard<std::mutex> g(Of(h)->m_);
        Of(h)->requests_.push_back("show " + std::to_string(id));
        return true;
    }
    static bool Hide(KemScipSessionHandle* h, uint32_t id)
    {
        std::lock_guard<std::mutex> g(Of(h)->m_);
        Of(h)->requests_.push_back("hide " + std::to_string(id));
        return true;
    }
    static bool Send(KemScipSessionHandle* h, const char* protocol, const char* content)
    {
        std::lock_guard<std::mutex> g(Of(h)->m_);
        Of(h)->sent_.push_back({protocol, content});
        return true;
    }
    // Refuses the request and never calls the result function, so a caller gets its answer from
    // the return value alone.
    static bool SendResult(KemScipSessionHandle*, const char*, const char*, void*, KemScipSessionGenericResultFunc,
                           void*)
    {
        return false;
    }
    // The entries are matched to the fields of KemScipSessionOps by position. Several share a
    // signature, GetName, GetUri and GetString for instance, so swapping two of those still
    // compiles and answers the wrong question.
    static constexpr KemScipSessionOps kOps = {SetCaps,  SetText,    SetUri,    SetIds,   SetText,  GetCaps,
                                               GetName,  GetUri,     GetString, GetIdsNone, GetString, Initiate,
                                               Accept,   Terminate,  Stop,      AcceptUpdate, Show,   Hide,
                                               Send,     SendResult};

    struct Ref
    {
        KemRefCountedInit base; // first: the destroy function finds the session from it
        FakeSession* self;
    } ref_;
    KemAllocator* a_;
    std::mutex m_;
    std::condition_variable cv_;
    bool stopped_ = false;
    bool released_ = false;
    // Set by deliverEnd and never cleared; unlike stopped_, it comes from the far end's side and
    // not from the participant.
    bool over_ = false;
    // Number of listener calls running now, from both deliver and deliverEnd.
    int delivering_ = 0;
    int terminates_ = 0;
    int accepts_ = 0;
    int pushes_ = 0;
    std::vector<std::string> pushedIds_;
    KemMediaCapabilities pushed_;
    std::vector<std::string> requests_;
    std::vector<std::pair<std::string, std::string>> sent_;
};

// Makes FakeSessions for KemLocalParticipantJoin and keeps a reference to the last one.
class SessionFactory
{
  public:
    explicit SessionFactory(KemAllocator* a) : a_(a) {}
    ~SessionFactory() { reset(); }
    // The table carries this factory's address as its context, so the factory must stay in place
    // for as long as a participant can still create sessions.
    KemLocalParticipantSignaling signaling() { return {nullptr, &Create, this, nullptr}; }
    // The last session made (one reference for the caller), or null.
    FakeSession* last()
    {
        std::lock_guard<std::mutex> g(m_);
        // The reference is added under the lock; otherwise a Create or reset on another thread
        // could release the session between reading last_ and adding to it.
        if (last_)
            KemScipSessionAddReference(&last_->handle);
        return last_;
    }
    void reset()
    {
        std::lock_guard<std::mutex> g(m_);
        if (last_)
            KemScipSessionRelease(&last_->handle);
        last_ = nullptr;
    }
    // Called without the factory's lock and before the participant has the handle, so it can fill
    // in remote undisturbed. last() still gives the previous session while it runs.
    std::function<void(FakeSession*)> prepare; // runs on each new session
    bool fail = false;

  private:
    static KemScipSessionHandle* Create(void* context, const char*, KemScipSessionListener*)
    {
        SessionFactory* f = static_cast<SessionFactory*>(context);
        // A failed creation leaves last_ alone and does not run prepare.
        if (f->fail)
            return nullptr;
        FakeSession* s = new FakeSession(f->a_);
        if (f->prepare)
            f->prepare(s);
        std::lock_guard<std::mutex> g(f->m_);
        if (f->last_)
            KemScipSessionRelease(&f->last_->handle);
        // The session now has two references, the participant's from creation and this one for
        // last_, so tests can still inspect it after the participant has let go.
        KemScipSessionAddReference(&s->handle);
        f->last_ = s;
        return &s->handle; // the creation reference goes to the participant
    }
    KemAllocator* a_;
    std::mutex m_;
    FakeSession* last_ = nullptr;
};

// Counts what the participant reports.
struct Recorder
{
    std::mutex m;
    std::vector<uint32_t> ended; // end reasons in order
    int connected = 0, joined = 0, left = 0, added = 0, removed = 0, changed = 0, destroyed = 0;
    std::vector<uint32_t> statesAtConnect;
    std::function<void(KemLocalParticipant*, const KemLocalParticipantCallOffer*)> onIncoming;

    static Recorder* R(void* ud) { return static_cast<Recorder*>(ud); }
    // Entries not set here stay null. The lambdas capture nothing, as plain function pointers
    // require, and find their Recorder through the user data, which must be the Recorder given to
    // the participant.
    static KemLocalParticipantCallbacks Table()
    {
        KemLocalParticipantCallbacks cb = {};
        cb.incomingCall = [](KemLocalParticipant* lp, const KemLocalParticipantCallOffer* o, uint8_t, void* ud) {
            // Runs without m, because the handler may answer the call from inside and so cause
            // other callbacks here that take m.
            if (R(ud)->onIncoming)
                R(ud)->onIncoming(lp, o);
        };
        cb.callConnected = [](KemLocalParticipant*, uint8_t, void* ud) {
            std::lock_guard<std::mutex> g(R(ud)->m);
            ++R(ud)->connected;
        };
        cb.callEnded = [](KemLocalParticipant*, uint32_t, uint32_t reason, void* ud) {
            std::lock_guard<std::mutex> g(R(ud)->m);
            R(ud)->ended.push_back(reason);
        };
        cb.participantJoined = [](KemLocalParticipant*, KemRemoteParticipant*, void* ud) {
            std::lock_guard<std::mutex> g(R(ud)->m);
            ++R(ud)->joined;
        };
        cb.participantLeft = [](KemLocalParticipant*, KemRemoteParticipant*, void* ud) {
            std::lock_guard<std::mutex> g(R(ud)->m);
            ++R(ud)->left;
        };
        cb.remoteSourceAdded = [](KemLocalParticipant*, KemRemoteParticipant*, KemRemoteSource* s, void* ud) {
            std::lock_guard<std::mutex> g(R(ud)->m);
            ++R(ud)->added;
            // Marks the source with the recorder's address, which remoteSourceDestroyed looks for
            // later.
            s->ownerData = ud;
        };
        cb.remoteSourceRemoved = [](KemLocalParticipant*, KemRemoteParticipant*, KemRemoteSource*, void* ud) {
            std::lock_guard<std::mutex> g(R(ud)->m);
            ++R(ud)->removed;
        };
        cb.remoteSourceChanged = [](KemLocalParticipant*, KemRemoteParticipant*, KemRemoteSource*, void* ud) {
            std::lock_guard<std::mutex> g(R(ud)->m);
            ++R(ud)->changed;
        };
        cb.remoteSourceDestroyed = [](KemLocalParticipant*, KemRemoteParticipant*, void* data, void* ud) {
            std::lock_guard<std::mutex> g(R(ud)->m);
            // Only a source that was marked when added counts, so destroyed equal to added means
            // that the marked sources came back with their data intact.
            if (data == ud)
                ++R(ud)->destroyed;
        };
        return cb;
    }
};
} // namespace lp_test
