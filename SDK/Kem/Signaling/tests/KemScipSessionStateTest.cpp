// The SCIP session state machine, driven between two stacks joined by tunnels in virtual
// time, from one table: each row is a script of operations, deliveries and commands injected
// from the peer's stack, with the operation and reply results, the states reached and every
// listener callback of both sides in the order they came.
#include <gtest/gtest.h>

#include <sstream>

#include "KemScipSessionTestSupport.h"
#include "Signaling/KemScipSessionDialogInternal.h"

using namespace scip_session_test;

namespace
{

// One table row. The fields point to string literals, so gtest can copy rows freely into its
// parameter list. The test compares results, states and events as whole strings, so a changed
// order, a missing entry or an extra callback fails the row.
struct Row
{
    const char* name;
    const char* script;
    // An operation's entry is written when the step calls it, an injected command's entry when its
    // reply is delivered. An injected reply therefore tends to appear at a later run step, not at
    // the step that sent the command.
    const char* results; // operation results and injected replies, in order
    // Compared with SideState of A and then of B. A side without a session shows "-" as its state,
    // as B does in InitiateSendFailure, where the initiate did not leave A.
    const char* states;  // per side: state/remote bandwidth/incoming.outgoing update state, table size
    const char* events;  // every callback, "A:" or "B:" first
};

// Brings both sides to state 7. The string ends in a space so that a row can append its own steps
// by literal concatenation. It uses up bandwidths 1001 (A) and 1002 (B), so the first caps step
// after it carries 1003.
#define ACTIVE "A.new A.caps A.init run B.caps run B.accept run "
// No trailing space here, so rows that add results start theirs with one. The first caps gives 0
// because the session is still idle: the capabilities are kept for the initiate and nothing is
// sent.
#define ACTIVE_RESULTS "caps:0 init:1 caps:1 accept:1"
#define ACTIVE_EVENTS "B:Initiated(0,0) A:RemoteUpdated(answer) A:Accepted"

// Remote bandwidths show which capabilities arrived last. In PostponedReinitiate the set-up uses
// 1001 and 1002, A's two caps steps take 1003 and 1004, and B's answer takes 1005. A's second one
// waits until B accepts the first, then leaves as a new offer. So A ends with remote 1005 and an
// outgoing update open (0.1), and B with remote 1004 and an incoming one (2.0).
const Row kRows[] = {
    // Set-up.
    {"SetUp", ACTIVE, ACTIVE_RESULTS, "A=7/1002/0.0/1 B=7/1001/0.0/1", ACTIVE_EVENTS},
    {"AcceptBeforeCapabilitiesInInitiated", "B.onInit=accept A.new A.caps A.init run B.caps run",
     "caps:0 init:1 caps:1", "A=7/1002/0.0/1 B=7/1001/0.0/1",
     "B:Initiated(0,0) A:RemoteUpdated(answer) A:Accepted"},
    {"CapabilitiesAndAcceptInInitiated", "B.onInit=caps+accept A.new A.caps A.init run", "caps:0 init:1",
     "A=7/1001/0.0/1 B=7/1002/0.0/1", "B:Initiated(0,0) A:RemoteUpdated(answer) A:Accepted"},
    {"ConferenceListAndFocus", "A.new A.focuscaps A.init.conf run", "caps:0 init:1",
     "A=1/0/0.0/1 B=4/1001/0.0/1", "B:Initiated(1,2)"},
    {"OwnerRefuses403", "B.onInit=1 A.new A.caps A.init run", "caps:0 init:1", "A=9/0/0.0/0 B=3/1001/0.0/0",
     "B:Initiated(0,0) A:Terminated(remote rejected)"},
    {"OwnerBusy520", "B.onInit=2 A.new A.caps A.init run", "caps:0 init:1", "A=9/0/0.0/0 B=3/1001/0.0/0",
     "B:Initiated(0,0) A:Terminated(remote busy)"},
    {"OwnerGlare521", "B.onInit=5 A.new A.caps A.init run", "caps:0 init:1", "A=9/0/0.0/0 B=3/1001/0.0/0",
     "B:Initiated(0,0) A:Terminated(misc remote error)"},
    {"OwnerOtherRefusal500", "B.onInit=7 A.new A.caps A.init run", "caps:0 init:1",
     "A=9/0/0.0/0 B=3/1001/0.0/0", "B:Initiated(0,0) A:Terminated(misc remote error)"},
    {"NoListener400ThenSetupTimeout", "B.noListener A.new A.caps A.init run tables wait31",
     "caps:0 init:1 tables:0,1", "A=9/0/0.0/0 B=-/0/0.0/0", "A:Terminated(misc local error)"},
    {"InitiateTwiceAndTerminateIdle", "A.new A.term A.caps A.init A.init run", "term:0 caps:0 init:1 init:0",
     "A=1/0/0.0/1 B=4/1001/0.0/1", "B:Initiated(0,0)"},
    {"RejectOfInitiate", "A.new A.caps A.init run B.caps run A!reject run",
     "caps:0 init:1 caps:1 A!reject=200", "A=9/0/0.0/0 B=5/1001/0.0/1",
     "B:Initiated(0,0) A:RemoteUpdated(answer) A:Terminated(remote rejected)"},
    {"UpdateDuringSetUp", "A.new A.caps A.init run B.caps run A.caps run B.accept run",
     "caps:0 init:1 caps:1 caps:1 accept:1", "A=7/1002/0.0/1 B=7/1003/0.0/1",
     "B:Initiated(0,0) A:RemoteUpdated(answer) B:RemoteUpdated(answer) A:RemoteUpdated(answer) A:Accepted"},
    // Ending.
    {"TerminateFromCaller", ACTIVE "A.term run", ACTIVE_RESULTS " term:1", "A=9/0/0.0/0 B=9/0/0.0/0",
     ACTIVE_EVENTS " B:Terminated(remote terminated) A:TerminateCompleted"},
    {"TerminateFromCallee", ACTIVE "B.term run", ACTIVE_RESULTS " term:1", "A=9/0/0.0/0 B=9/0/0.0/0",
     ACTIVE_EVENTS " A:Terminated(remote terminated) B:TerminateCompleted"},
    {"TerminatesCross", ACTIVE "A.term B.term run A.term", ACTIVE_RESULTS " term:1 term:1 term:0",
     "A=9/0/0.0/0 B=9/0/0.0/0", ACTIVE_EVENTS " A:TerminateCompleted B:TerminateCompleted"},
    {"TerminateWhileWaitingForAccept", "A.new A.caps A.init run B.caps run A.term run",
     "caps:0 init:1 caps:1 term:1", "A=9/0/0.0/0 B=9/0/0.0/0",
     "B:Initiated(0,0) A:RemoteUpdated(answer) B:Terminated(remote terminated) A:TerminateCompleted"},
    {"DeferredTerminateByInitiateAck", "A.new A.caps A.init A.term run", "caps:0 init:1 term:1",
     "A=9/0/0.0/0 B=4/1001/0.0/1", "B:Initiated(0,0) A:TerminateCompleted"},
    {"DeferredTerminateByAnswer", "B.onInit=caps A.new A.caps A.init A.term run", "caps:0 init:1 term:1",
     "A=9/0/0.0/0 B=9/0/0.0/0", "B:Initiated(0,0) A:TerminateCompleted B:Terminated(remote terminated)"},
    // A command on its way when the terminate comes (decided before it, sent after it): the
    // terminate follows the command instead of overtaking it; the far end sees nothing until
    // the command left. After a stop meanwhile, nothing goes.
    {"TerminateFollowsACommandOnItsWay", ACTIVE "A.hold A.term run A.release run", ACTIVE_RESULTS " term:1",
     "A=9/0/0.0/0 B=9/0/0.0/0", ACTIVE_EVENTS " B:Terminated(remote terminated) A:TerminateCompleted"},
    {"HeldTerminateDroppedByAStop", ACTIVE "A.hold A.term run A.stop A.release run", ACTIVE_RESULTS " term:1",
     "A=9/0/0.0/0 B=7/1001/0.0/1", ACTIVE_EVENTS},
    {"StopIsSilent", ACTIVE "A.stop B.term run", ACTIVE_RESULTS " term:1", "A=9/0/0.0/0 B=9/0/0.0/0",
     ACTIVE_EVENTS " B:TerminateCompleted"},
    // Re-initiates.
    {"ReinitiateAccepted", ACTIVE "A.caps run B.caps run B.yes run", ACTIVE_RESULTS " caps:1 caps:1 yes:1",
     "A=7/1004/0.0/1 B=7/1003/0.0/1",
     ACTIVE_EVENTS " B:RemoteUpdated(offer) A:RemoteUpdated(answer) A:UpdateCompleted(accepted)"},
    {"ReinitiateRejected", ACTIVE "A.caps run B.caps run B.no run B.no",
     ACTIVE_RESULTS " caps:1 caps:1 no:1 no:0", "A=7/1004/0.0/1 B=7/1003/0.0/1",
     ACTIVE_EVENTS " B:RemoteUpdated(offer) A:RemoteUpdated(answer) A:UpdateCompleted(rejected)"},
    {"Glare", ACTIVE "A.caps B.caps run A.caps B.caps run A.yes B.yes run",
     ACTIVE_RESULTS " caps:1 caps:1 caps:1 caps:1 yes:1 yes:1", "A=7/1006/0.0/1 B=7/1005/0.0/1",
     ACTIVE_EVENTS
     " B:RemoteUpdated(offer) A:RemoteUpdated(offer) B:RemoteUpdated(answer) A:RemoteUpdated(answer)"
     " B:UpdateCompleted(accepted) A:UpdateCompleted(accepted)"},
    {"SecondReinitiateRefused421", ACTIVE "A.caps run B!reinit run B.caps run B.yes run",
     ACTIVE_RESULTS " caps:1 B!reinit=421 caps:1 yes:1", "A=7/1004/0.0/1 B=7/1003/0.0/1",
     ACTIVE_EVENTS " B:RemoteUpdated(offer) A:RemoteUpdated(answer) A:UpdateCompleted(accepted)"},
    {"PostponedReinitiate", ACTIVE "A.caps A.caps run B.caps run B.yes run",
     ACTIVE_RESULTS " caps:1 caps:1 caps:1 yes:1", "A=7/1005/0.1/1 B=7/1004/2.0/1",
     ACTIVE_EVENTS
     " B:RemoteUpdated(offer) A:RemoteUpdated(answer) A:UpdateCompleted(accepted) B:RemoteUpdated(offer)"},
    // Once this side answered the peer's re-initiate, new capabilities start its own.
    {"ReinitiateWhileThePeersAwaitsAccept", ACTIVE "B.caps run A.caps A.caps A.yes run",
     ACTIVE_RESULTS " caps:1 caps:1 caps:1 yes:1", "A=7/1003/0.1/1 B=7/1005/2.0/1",
     ACTIVE_EVENTS
     " A:RemoteUpdated(offer) B:RemoteUpdated(answer) B:RemoteUpdated(offer) B:UpdateCompleted(accepted)"},
    // Glare with a postponed re-initiate: it leaves once the peer accepted this side's.
    {"PostponedReinitiateAfterGlare", ACTIVE "A.caps B.caps run A.caps A.caps A.yes run B.caps B.yes run",
     ACTIVE_RESULTS " caps:1 caps:1 caps:1 caps:1 yes:1 caps:1 yes:1", "A=7/1007/0.1/1 B=7/1006/2.0/1",
     ACTIVE_EVENTS
     " B:RemoteUpdated(offer) A:RemoteUpdated(offer) B:RemoteUpdated(answer) B:UpdateCompleted(accepted)"
     " A:RemoteUpdated(answer) A:UpdateCompleted(accepted) B:RemoteUpdated(offer)"},
    // Show, hide, generic commands.
    {"ShowAndHide", ACTIVE "A.show A.hide run", ACTIVE_RESULTS " show:1 hide:1",
     "A=7/1002/0.0/1 B=7/1001/0.0/1", ACTIVE_EVENTS " B:Show(5,6,640x360,15) B:Hide(5)"},
    {"ShowOutsideActive", "A.new A.show", "show:0", "A=0/0/0.0/1 B=-/0/0.0/0", ""},
    {"GenericCommands", ACTIVE "A.gen B.gen A.cmcp A.genr run", ACTIVE_RESULTS " gen:1 gen:1 gen:1 gen:1",
     "A=7/1002/0.0/1 B=7/1001/0.0/1",
     ACTIVE_EVENTS
     " B:Generic(test,hello) A:Generic(test,hello) B:CMCP(<m/>) B:Generic(test,again) A:GenericResult(1)"},
    // Commands the state does not allow.
    {"RefusedCommandsWhileActive",
     ACTIVE "B!info B!update B!noCapsInit B!answer B!reject B!accept B!subscribe run",
     ACTIVE_RESULTS
     " B!info=400 B!update=405 B!noCapsInit=200 B!answer=520 B!reject=407 B!accept=407 B!subscribe=400",
     "A=7/1002/0.0/1 B=7/1001/0.0/1", ACTIVE_EVENTS},
    {"RefusedCommandsWhileInitiating", "A.new A.caps A.init A!accept A!noCapsInit A!reinit run",
     "caps:0 init:1 A!accept=407 A!noCapsInit=200 A!reinit=407", "A=1/0/0.0/1 B=4/1001/0.0/1",
     "B:Initiated(0,0)"},
    {"InitiateWhileTerminating502", ACTIVE "A.term A!reinit run", ACTIVE_RESULTS " term:1 A!reinit=502",
     "A=9/0/0.0/0 B=9/0/0.0/0", ACTIVE_EVENTS " B:Terminated(remote terminated) A:TerminateCompleted"},
    // Sends that fail.
    {"CapabilitiesReportAFailedSend", ACTIVE "A.refuse A.caps A.allow A.caps run",
     ACTIVE_RESULTS " caps:0 caps:1", "A=7/1002/0.1/1 B=7/1004/2.0/1",
     ACTIVE_EVENTS " B:RemoteUpdated(offer)"},
    {"AcceptSendFailure", "A.new A.caps A.init run B.caps run B.refuse B.accept",
     "caps:0 init:1 caps:1 accept:0", "A=2/1002/0.0/1 B=9/0/0.0/0",
     "B:Initiated(0,0) A:RemoteUpdated(answer) B:Terminated(connection failure)"},
    {"InitiateSendFailure", "A.refuse A.new A.caps A.init", "caps:0 init:0", "A=9/0/0.0/0 B=-/0/0.0/0", ""},
};

// The fixture holds no state of its own. The test body creates a Script as a local, so each row
// starts with fresh stacks, a fresh virtual clock and empty logs.
class KemScipSessionStateTable : public testing::TestWithParam<Row>
{
  protected:
    // Runs one row: the two stacks, a listener for each side and what they recorded. Member order
    // matters, since members are destroyed in reverse: the listeners go before pair, whose
    // destructor still delivers traffic, while log and results outlive pair because late replies
    // and results may still be written to them.
    struct Script
    {
        // Shared by both listeners, Cmcp and GenericResult, which gives one order across both
        // sides. Each listener writes it under its own lock, so the two do not exclude each other;
        // this relies on all callbacks running on the test thread.
        std::vector<std::string> log;
        std::vector<std::string> results;
        TunnelPair pair;
        RecordingListener la;
        RecordingListener lb;
        // A's outgoing session, with the reference that Create gave the test. The "new" step
        // overwrites it, so a script creates it once; the destructor releases it.
        KemScipSessionHandle* a = nullptr;
        // Bandwidth of the next caps step. Every such step takes a new number, even when its send
        // fails: in CapabilitiesReportAFailedSend 1003 is refused and 1004 goes out, so B ends at
        // 1004.
        uint32_t nextBandwidth = 1001;
        bool bListens = true;

        // Both listeners write to the one log and take their times from the virtual clock. A's
        // listener is passed in when its session is created, while B's must be the host's default,
        // because B's session first appears when an initiate arrives.
        Script()
        {
            la.prefix = "A:";
            lb.prefix = "B:";
            la.shared = &log;
            lb.shared = &log;
            la.clock = &pair.clock();
            lb.clock = &pair.clock();
            // Registered on B's host only. A command of protocol CMCP then shows up as
            // "B:CMCP(...)" and not as a "B:Generic(...)" line.
            KemScipSessionHostSetCmcpReceiver(&pair.b().host, &Cmcp, this);
            KemScipSessionHostSetDefaultListener(&pair.b().host, &lb.base);
        }
        ~Script()
        {
            // No callback may reach the listeners once they are gone.
            if (a)
                KemScipSessionStop(a);
            // Both sessions are stopped before either is released, so that releasing one cannot
            // lead to a callback from the other.
            if (lb.session)
                KemScipSessionStop(lb.session);
            if (a)
                KemScipSessionRelease(a);
            if (lb.session)
                KemScipSessionRelease(lb.session);
            // RecordingListener's destructor releases session when it is set. Clearing it here
            // keeps the reference from being released twice.
            lb.session = nullptr;
        }
        // The content is taken with its length, so the text does not have to end at a null
        // character.
        static void Cmcp(void* context, KemScipSessionHandle*, const char* content, uint32_t length)
        {
            static_cast<Script*>(context)->log.push_back("B:CMCP(" + std::string(content, length) + ")");
        }
        // The data is the Script passed by the "genr" step. The "A:" prefix is fixed, so a row
        // should send genr from side A.
        static void GenericResult(KemScipSessionHandle*, void* data, bool ok)
        {
            static_cast<Script*>(data)->log.push_back(std::string("A:GenericResult(") + (ok ? "1" : "0") +
                                                      ")");
        }

        // B's session is the one its listener kept at the first Initiated callback. It is null
        // until an initiate has been delivered, and stays null when B has no listener.
        KemScipSessionHandle* Session(char side) { return side == 'A' ? a : lb.session; }

        // A command of kind from the other side's stack to side's session; its reply result
        // goes to the results when it comes.
        struct Pending
        {
            Script* script;
            std::string label;
        };
        // Records the result of an injected command, such as "B!update=405". A null response, a
        // missing body, a body that does not parse or an empty reply list leaves "none". Reading
        // the first reply is enough, because Inject sends one command at a time.
        static void OnReply(KemTransaction*, const KemResponse* response, void* data)
        {
            Pending* p = static_cast<Pending*>(data);
            std::string result = "none";
            const char* body = response ? KemResponseGetBodyCStr(response) : nullptr;
            KemScipReplies* replies =
                body ? KemScipRepliesParseCStr(body, KemAllocatorGetDefault()) : nullptr;
            const KemVector_KemScipReply* list =
                replies ? KemScipRepliesContentGetReply(&replies->content) : nullptr;
            if (list && list->begin != list->end)
                result = std::to_string(list->begin->result);
            // The list points into replies, so the result has to be read before this delete.
            if (replies)
                KemScipRepliesDelete(replies);
            p->script->results.push_back(p->label + "=" + result);
            // Once a send succeeded, the callback owns the Pending object and frees it here.
            delete p;
        }
        // Sends a command straight from the peer's stack, past the peer's session, so that
        // commands which that session would not send in its state can be tested. Side names the
        // receiver: "B!update" leaves A's stack and is answered by B. The peer's session does not
        // change state by sending it.
        void Inject(char side, const std::string& kind)
        {
            KemAllocator* al = KemAllocatorGetDefault();
            TunnelPair::Side& from = side == 'A' ? pair.b() : pair.a();
            TunnelPair::Side& to = side == 'A' ? pair.a() : pair.b();
            KemScipSessionHandle* target = Session(side);
            KemScipSessionHandle* peer = Session(side == 'A' ? 'B' : 'A');
            ASSERT_NE(target, nullptr);
            // The peer's own dialog number makes the command look like part of the existing
            // dialog. In RefusedCommandsWhileInitiating the commands are built before B has
            // received the initiate, so there is no peer session yet and 77 is used.
            const uint32_t local = peer ? KemScipDialogGetLocalNumber(KemScipSessionGetDialog(peer)) : 77;
            KemProtocolDialogId id;
            // The id is written from the sender's point of view: local is the peer's number and
            // remote is the target's own number, by which the target's stack finds the dialog.
            KemProtocolDialogIdConstruct(&id, local, al);
            KemProtocolDialogIdSetRemote(&id, KemScipDialogGetLocalNumber(KemScipSessionGetDialog(target)));
            KemScipCommandBody body;
            KemScelCapabilities caps;
            KemScelCapabilitiesConstructDefault(&caps, al);
            // Far outside the numbers that the caps steps use, so capabilities taken over from a
            // refused command would show in the states. In SecondReinitiateRefused421 B still ends
            // at 1003.
            KemScelCapabilitiesSetBandwidth(&caps, 9999);
            // The two kinds differ only in the capabilities. The rows expect 200 for an initiate
            // without them, with no event and no change of state, while "reinit" is judged by the
            // state of the target.
            if (kind == "reinit" || kind == "noCapsInit")
            {
                KemScipSessionInitiate init;
                KemScipSessionInitiateConstructCStr(&init, "injected", al);
                if (kind == "reinit")
                    KemScipSessionInitiateSetCapabilities(&init, &caps);
                KemScipCommandBodyConstructSessionInitiate(&body, &init, al);
                KemScipSessionInitiateDestruct(&init);
            }
            else if (kind == "answer")
            {
                KemScipSessionAnswer answer;
                KemScipSessionAnswerConstructCStr(&answer, "injected", al);
                KemScipSessionAnswerSetCapabilities(&answer, &caps);
                KemScipCommandBodyConstructSessionAnswer(&body, &answer, al);
                KemScipSessionAnswerDestruct(&answer);
            }
            else if (kind == "update")
            {
                KemScipSessionUpdate update;
                KemScipSessionUpdateConstruct(&update, al);
                KemScipSessionUpdateSetCapabilities(&update, &caps);
                KemScipCommandBodyConstructSessionUpdate(&body, &update, al);
                KemScipSessionUpdateDestruct(&update);
            }
            else if (kind == "accept")
            {
                KemScipSessionAccept accept;
                KemScipSessionAcceptConstruct(&accept, al);
                KemScipCommandBodyConstructSessionAccept(&body, &accept, al);
                KemScipSessionAcceptDestruct(&accept);
            }
            else if (kind == "reject")
            {
                KemScipSessionReject reject;
                KemScipSessionRejectConstruct(&reject, al);
                KemScipCommandBodyConstructSessionReject(&body, &reject, al);
                KemScipSessionRejectDestruct(&reject);
            }
            else if (kind == "info")
            {
                KemScipInfo info;
                KemScipInfoConstructDefault(&info, al);
                KemScipInfoSetIdCStr(&info, "x");
                KemScipCommandBodyConstructInfo(&body, &info, al);
                KemScipInfoDestruct(&info);
            }
            else if (kind == "subscribe")
            {
                KemScipSubscribe sub;
                KemScipSubscribeConstructDefault(&sub, al);
                KemScipSubscribeSetPackageCStr(&sub, "participant");
                KemString r;
                KemStringConstructCStr(&r, "scip:r@x", al);
                KemVector_KemStringPushBack(&sub.resource, &r);
                KemStringDestruct(&r);
                KemScipCommandBodyConstructSubscribe(&body, &sub, al);
                KemScipSubscribeDestruct(&sub);
            }
            else
                FAIL() << "unknown injected kind " << kind;
            KemScelCapabilitiesDestruct(&caps);
            KemScipCommand command;
            KemScipCommandConstruct(&command, &id, &body, al);
            // Passing pair as the argument matters: Make casts it back to the TunnelPair, which
            // puts the packet into the same queue as the sessions' own traffic.
            KemRemoteEntity* remote =
                KemProtocolStackGetOrCreateRemoteByTunnel(&from.stack.protocolStack, to.name.c_str(), &pair);
            ASSERT_NE(remote, nullptr);
            // Allocated on the heap because the reply comes in a later step, after this function
            // has returned. OnReply deletes it after a successful send.
            Pending* p = new Pending{this, std::string(1, side) + "!" + kind};
            if (!KemScipSignalingStackSendCommands_(&from.stack, from.name.c_str(), remote, &command, 1,
                                                    &OnReply, p))
            {
                // No reply will come for a command that was not sent, so the outcome is recorded
                // and the Pending object freed here.
                results.push_back(p->label + "=notsent");
                delete p;
            }
            KemRemoteEntityRemoveReference(remote);
            KemScipCommandDestruct(&command);
            KemScipCommandBodyDestruct(&body);
            KemProtocolDialogIdDestruct(&id);
        }

        // Adds an entry like "term:1". The label is chosen by the step, so gen, cmcp and genr all
        // write "gen".
        void Result(const char* label, bool ok)
        {
            results.push_back(std::string(label) + ":" + (ok ? "1" : "0"));
        }

        // Runs one word of a script. Whole-word steps are matched first, because everything after
        // them reads the first character as the side and the text from the third on as the
        // operation: "A.init.conf" becomes side A and "init.conf". Steps that must work before a
        // session exists come before the check for one.
        void Step(const std::string& t)
        {
            // Delivers all queued packets and runs the timers that are due, without moving virtual
            // time forward.
            if (t == "run")
                return pair.Settle();
            // Virtual seconds, so the row does not really wait. Advance stops at every timer
            // expiry on the way, which lets the set-up timeout fire at its own time.
            if (t == "wait31")
                return pair.Advance(31 * KEM_TIME_NS_PER_S);
            if (t == "tables")
            {
                results.push_back("tables:" + std::to_string(DialogCount(&pair.a().stack)) + "," +
                                  std::to_string(DialogCount(&pair.b().stack)));
                return;
            }
            // Has to come before the initiate is delivered. B then has nobody to offer the session
            // to, answers 400 and never gets a session, so its state is shown as "-".
            if (t == "B.noListener")
                return KemScipSessionHostSetDefaultListener(&pair.b().host, nullptr);
            // Sets what B's listener does inside Initiated, so it belongs before the step that
            // delivers the initiate. A number is the callback's return value: 0 takes the session,
            // and the Owner rows show how others become refusals, such as 1 giving 403.
            if (t.rfind("B.onInit=", 0) == 0)
            {
                const std::string v = t.substr(9);
                if (v == "accept")
                    lb.acceptInInitiated = true;
                else if (v == "caps" || v == "caps+accept")
                {
                    // Static because the listener keeps a pointer to it and reads it in a later
                    // step, when this call is long over. All rows share the object, which is not
                    // changed.
                    static Caps answerCaps(1001);
                    lb.capsInInitiated = &answerCaps.c;
                    lb.acceptInInitiated = v == "caps+accept";
                    // The answer has taken 1001, so A's next caps step gets 1002 and the two sides
                    // stay distinguishable: CapabilitiesAndAcceptInInitiated ends with A at remote
                    // 1001 and B at 1002.
                    ++nextBandwidth;
                }
                else
                    lb.initiatedResult = std::stoi(v);
                return;
            }
            const char side = t[0];
            if (t[1] == '!')
                return Inject(side, t.substr(2));
            const std::string op = t.substr(2);
            TunnelPair::Side& own = side == 'A' ? pair.a() : pair.b();
            if (op == "new")
            {
                a = pair.Create(&pair.a(), &la);
                return;
            }
            // Handled before the session check, since InitiateSendFailure refuses A's sends before
            // A has a session. While refused, the side's tunnel returns false at once and queues
            // nothing.
            if (op == "refuse" || op == "allow")
            {
                own.refuseSends = op == "refuse";
                return;
            }
            KemScipSessionHandle* s = Session(side);
            // A step for a side whose session does not exist is a mistake in the script. The
            // assertion leaves this function, and the test body then ends the row.
            ASSERT_NE(s, nullptr) << t;
            if (op == "caps" || op == "focuscaps")
            {
                // The result is 1 when the capabilities were sent or put aside for a later
                // re-initiate, and 0 when they were merely stored in an idle session or the send
                // failed.
                Caps c(nextBandwidth++, op == "focuscaps");
                return Result("caps", KemScipSessionSetLocalCapabilities(s, &c.c));
            }
            if (op == "init" || op == "init.conf")
            {
                KemVector_KemString list;
                KemVector_KemStringConstructDefault(&list, KemAllocatorGetDefault());
                KemString u;
                KemStringConstructCStr(&u, "scip:conf1@x", KemAllocatorGetDefault());
                // The same address is added twice on purpose of the count: B reports
                // "Initiated(1,2)", so duplicates are carried over and counted. A plain init
                // passes null instead of the list.
                KemVector_KemStringPushBack(&list, &u);
                KemVector_KemStringPushBack(&list, &u);
                KemStringDestruct(&u);
                Result("init", KemScipSessionInitiate_(s, op == "init.conf" ? &list : nullptr));
                KemVector_KemStringDestruct(&list);
                return;
            }
            if (op == "accept")
                return Result("accept", KemScipSessionAccept_(s));
            if (op == "term")
                return Result("term", KemScipSessionTerminate_(s));
            if (op == "hold" || op == "release")
            {
                // Another thread's command decided in a live state and not yet handed over.
                KemScipSession* r = KemScipSessionFromHandle(s);
                if (op == "hold")
                {
                    // The hold is taken with the session's lock held, while the release below is
                    // called without it. A script that holds should also release, as both such
                    // rows do.
                    KemMutexGuard g(&r->lock);
                    kem_scip_session::HoldSendLocked(r);
                }
                else
                    kem_scip_session::ReleaseSend(r);
                return;
            }
            // Stop adds no entry to results, so a row sees its effect in the states and in the
            // callbacks that do not come.
            if (op == "stop")
                return KemScipSessionStop(s);
            // The step's own word is the label. A 0 means there was no re-initiate left to decide,
            // as for the second "no" in ReinitiateRejected.
            if (op == "yes" || op == "no")
                return Result(op.c_str(), KemScipSessionAcceptUpdate(s, op == "yes"));
            if (op == "show")
            {
                // Value-initialised, so fields that are not set stay zero. The presence bits say
                // that the window size and the frame rate are given, and must match the fields
                // filled in below.
                KemShowParameters p{};
                p.presence = KemShowParametersWindowSize | KemShowParametersFramesPerSecond;
                p.windowWidth = 640;
                p.windowHeight = 360;
                p.framesPerSecond = 15;
                return Result("show", KemScipSessionShowRemoteSource(s, 5, &p));
            }
            if (op == "hide")
                return Result("hide", KemScipSessionHideRemoteSource(s, 5));
            if (op == "gen")
                return Result("gen", KemScipSessionSendGenericCommand(s, "test", "hello"));
            if (op == "cmcp")
                return Result("gen", KemScipSessionSendGenericCommand(s, "CMCP", "<m/>"));
            // GenericResult casts its data back to Script, so this must be passed here and not a
            // listener.
            if (op == "genr")
                return Result("gen", KemScipSessionSendGenericCommandWithResult(s, "test", "again", nullptr,
                                                                                &GenericResult, this));
            // A misspelt step fails the row instead of being skipped without notice.
            FAIL() << "unknown step " << t;
        }

        // Builds one side's part of the states text. "B=7/1004/2.0/1" means state 7, remote
        // bandwidth 1004, incoming update state 2, outgoing 0 and one dialog in the table.
        std::string SideState(char side)
        {
            KemScipSessionHandle* s = Session(side);
            TunnelPair::Side& own = side == 'A' ? pair.a() : pair.b();
            std::string out = std::string(1, side) + "=";
            out += s ? std::to_string(KemScipSessionGetState(s)) : "-";
            out += "/" + std::to_string(s ? RemoteBandwidth(s) : 0);
            out += "/" + std::to_string(s ? KemScipSessionGetIncomingUpdateState(s) : 0) + "." +
                   std::to_string(s ? KemScipSessionGetOutgoingUpdateState(s) : 0);
            // Counted in the stack's table and not taken from the session, so it also shows
            // whether an ended session has left the table while the test still holds its handle.
            out += "/" + std::to_string(DialogCount(&own.stack));
            return out;
        }
    };
};

// Puts one space between entries and none at the ends, the form the table is written in. An empty
// vector gives an empty string, which rows without callbacks expect.
std::string Join(const std::vector<std::string>& v)
{
    std::string out;
    for (const std::string& s : v)
        out += (out.empty() ? "" : " ") + s;
    return out;
}

TEST_P(KemScipSessionStateTable, Row)
{
    const Row& row = GetParam();
    Script script;
    std::istringstream in(row.script);
    std::string step;
    // Splits at any white space, so the space at the end of ACTIVE does not create an empty step.
    while (in >> step)
    {
        script.Step(step);
        // A failed ASSERT or FAIL leaves only the helper it is in. Without this check the
        // remaining steps would run on a broken script. Script's destructor still stops the
        // sessions on this early return.
        if (HasFatalFailure())
            return;
    }
    // Delivers what the last step left queued. It comes before the comparisons because late
    // replies and callbacks still add to results and log.
    script.pair.Settle();
    // The three comparisons are EXPECTs, so one failing row shows its differences in results,
    // states and events together.
    EXPECT_EQ(Join(script.results), row.results);
    EXPECT_EQ(script.SideState('A') + " " + script.SideState('B'), row.states);
    EXPECT_EQ(Join(script.log), row.events);
}

// The row's name becomes part of the test's name, so gtest needs it to be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Transitions, KemScipSessionStateTable, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& info)
                         { return std::string(info.param.name); });

} // namespace
