// Shared set-up of the call tests: the application logic with its event thread, an OUT-event
// recorder, a virtual clock under the call's timers, and a stand-in of the media framework that
// answers the way the framework does: the join, leave and disconnect callbacks come from a
// thread of its own, after the logic asked for the join or the leave.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Os/KemOs.h"
#include "Os/KemTimer.h"
#include "Os/testing/KemTestAllocator.h"
#include "Os/testing/KemTestWait.h"
#include "Os/testing/KemVirtualClock.h"
#include "ProtocolStack/KemUri.h"
#include "app/AppLogic/AppLogic.h"
#include "app/Config/AppLog.h"
#include "app/Config/tests/AppConfigurationTestSupport.h"
#include "app/Emcp/AppEmcpClient.h"
#include "ZivraClientEvents.h"

namespace app_call_test
{

class OutRecorder
{
public:
    static void Callback(uint32_t event, void* param, uint32_t size, void* self)
    {
        auto* r = static_cast<OutRecorder*>(self);
        uint32_t word = 0;
        if (param && size >= 4)
            memcpy(&word, param, 4);
        std::lock_guard<std::mutex> hold(r->lock_);
        r->events_.push_back({event, word});
        r->changed_.notify_all();
    }
    struct Event
    {
        uint32_t number;
        uint32_t word; // first word of the record (a state, a message type), 0 without
    };
    std::vector<Event> All()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return events_;
    }
    size_t Count(uint32_t number, int64_t word = -1)
    {
        std::lock_guard<std::mutex> hold(lock_);
        size_t n = 0;
        for (const Event& e : events_)
            n += e.number == number && (word < 0 || e.word == (uint32_t)word);
        return n;
    }
    // Until count events of the number (and word) arrived.
    bool Wait(uint32_t number, int64_t word = -1, size_t count = 1)
    {
        return KemTestWaitUntil([&] { return Count(number, word) >= count; });
    }
    // The public call states of OUT 2500 in order.
    std::vector<uint32_t> States()
    {
        std::vector<uint32_t> states;
        for (const Event& e : All())
            if (e.number == ZIVRA_CLIENT_OUT_EVENT_CALL_STATE)
                states.push_back(e.word);
        return states;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> hold(lock_);
        events_.clear();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Event> events_;
};

// The media framework as the call roads see it. Joins are answered from the stand-in's own
// thread, as the framework answers from its signalling thread: acknowledged, refused or left
// unanswered; a leave is acknowledged unless the test holds the acknowledgement.
class FrameworkStandIn
{
public:
    enum Answer
    {
        ACK,
        NACK,
        SILENT
    };

    explicit FrameworkStandIn(AppLogic* logic) : logic_(logic)
    {
        Current() = this;
        worker_ = std::thread([this] { Run(); });
    }
    ~FrameworkStandIn()
    {
        {
            std::lock_guard<std::mutex> hold(lock_);
            quit_ = true;
        }
        wake_.notify_all();
        worker_.join();
        Current() = nullptr;
    }

    static AppLogicCallFramework Table()
    {
        AppLogicCallFramework t{};
        t.createFramework = [](AppLogic*) {
            Current()->frameworks++;
            Current()->framework = true;
            return true;
        };
        t.createParticipant = [](AppLogic*, const char* address, const char* port, const char*, const char*) {
            FrameworkStandIn* s = Current();
            std::lock_guard<std::mutex> hold(s->lock_);
            s->proxies_.push_back(std::string(address) + (port[0] ? ":" : "") + port);
            s->participant = true;
            return true;
        };
        t.startMedia = [](AppLogic*) {
            Current()->mediaStarts++;
            return true;
        };
        t.join = [](AppLogic* logic, const KemUri* uri) { return Current()->Join(logic, uri); };
        t.leave = [](AppLogic* logic) { return Current()->Leave(logic); };
        t.stopMedia = [](AppLogic*) { Current()->mediaStops++; };
        t.stopReceivedMedia = [](AppLogic*) { Current()->receivedMediaStops++; };
        t.destroyParticipant = [](AppLogic*) { Current()->participant = false; };
        t.destroyFramework = [](AppLogic*) {
            Current()->participant = false;
            Current()->framework = false;
        };
        t.hasFramework = [](AppLogic*) { return Current()->framework.load(); };
        t.hasParticipant = [](AppLogic*) { return Current()->participant.load(); };
        return t;
    }

    // The answers of the coming joins, in order (ACK once they run out).
    void AnswerJoins(std::vector<Answer> answers)
    {
        std::lock_guard<std::mutex> hold(lock_);
        answers_.assign(answers.begin(), answers.end());
    }
    void HoldLeaveAck(bool hold)
    {
        bool release = false;
        {
            std::lock_guard<std::mutex> held(lock_);
            holdLeave_ = hold;
            release = !hold && leavePending_;
            leavePending_ = false;
        }
        if (release)
            Post([this] { OnLeaveAck(nullptr, logic_); });
    }
    // The router ends the session.
    void RouterDrop(uint8_t kind)
    {
        Post([this, kind] { OnRemoteDisconnect(nullptr, kind, logic_); });
    }
    // Runs fn on the stand-in's thread.
    void Post(std::function<void()> fn)
    {
        {
            std::lock_guard<std::mutex> hold(lock_);
            work_.push_back(std::move(fn));
        }
        wake_.notify_all();
    }
    std::vector<std::string> Proxies()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return proxies_;
    }
    std::vector<std::string> Joins()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return joins_;
    }
    size_t JoinCount()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return joins_.size();
    }

    std::atomic<bool> framework{false};
    std::atomic<bool> participant{false};
    std::atomic<int> frameworks{0}, mediaStarts{0}, mediaStops{0}, receivedMediaStops{0}, leaves{0};

private:
    static FrameworkStandIn*& Current()
    {
        static FrameworkStandIn* current = nullptr;
        return current;
    }
    bool Join(AppLogic* logic, const KemUri* uri)
    {
        char text[256];
        KemUriFormat(uri, text, sizeof(text));
        Answer answer = ACK;
        {
            std::lock_guard<std::mutex> hold(lock_);
            joins_.push_back(text);
            if (!answers_.empty())
            {
                answer = answers_.front();
                answers_.pop_front();
            }
        }
        if (answer == ACK)
            Post([logic] { OnJoinAck(nullptr, logic); });
        else if (answer == NACK)
            Post([logic] { OnJoinNAck(nullptr, logic); });
        return true;
    }
    bool Leave(AppLogic* logic)
    {
        leaves++;
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (holdLeave_)
            {
                leavePending_ = true;
                return true;
            }
        }
        Post([logic] { OnLeaveAck(nullptr, logic); });
        return true;
    }
    void Run()
    {
        std::unique_lock<std::mutex> hold(lock_);
        for (;;)
        {
            wake_.wait(hold, [this] { return quit_ || !work_.empty(); });
            if (work_.empty())
                return;
            std::function<void()> fn = std::move(work_.front());
            work_.pop_front();
            hold.unlock();
            fn();
            hold.lock();
        }
    }

    AppLogic* logic_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> work_;
    std::deque<Answer> answers_;
    std::vector<std::string> proxies_;
    std::vector<std::string> joins_;
    bool holdLeave_ = false;
    bool leavePending_ = false;
    bool quit_ = false;
    std::thread worker_;
};

// The manager's JoinConf record as the manager client hands it over.
inline AppEmcpEndpointJoinRequest* JoinRecord(const char* conference, const char* address, const char* router)
{
    auto* record = new AppEmcpEndpointJoinRequest();
    KemStringConstructCStr(&record->conferenceId, conference, KemAllocatorGetDefault());
    KemStringConstructCStr(&record->routerAddress, address, KemAllocatorGetDefault());
    KemStringConstructCStr(&record->routerId, router, KemAllocatorGetDefault());
    KemStringConstructCStr(&record->displayName, "", KemAllocatorGetDefault());
    return record;
}

// The logic started with the stand-in, a configuration on the in-memory registry and a virtual
// clock under the call's timers. The logic's own waits (the stop's 25 ms steps) are counted,
// not slept.
class CallFixture : public app_config_test::ConfigurationTest
{
protected:
    void SetUp() override
    {
        // The desktop's proxy settings from an in-memory store: no settings-daemon worker
        // thread (an uninstrumented library) beside the logic's.
        setenv("GSETTINGS_BACKEND", "memory", 1);
        ConfigurationTest::SetUp();
        ASSERT_NE(AppConfigurationConstruct(&config_, "", alloc_.get()), nullptr);
        configBuilt_ = true;
        Sleeps() = 0;
        AppLogicSetSleepFunction(&CountSleep);
        ASSERT_NE(KemTimerManagerConstruct(&timers_, 16, 1, KemAllocatorGetDefault()), nullptr);
        KemTimerManagerSetClock(&timers_, clock_.clock());
        ASSERT_NE(AppLogicConstruct(&logic_, &OutRecorder::Callback, &out_, 0, nullptr, allocator_.get()), nullptr);
        logic_.account.configuration = &config_;
        standIn_.reset(new FrameworkStandIn(&logic_));
        if (useStandIn_)
        {
            AppLogicCallFramework table = FrameworkStandIn::Table();
            AppLogicCallSetFramework(&logic_, &table);
        }
        AppLogicCallSetTimerManager(&logic_, &timers_);
        ASSERT_TRUE(AppLogicStart(&logic_, "endpoint"));
        AppLogicSetClientState(3);
    }
    void TearDown() override
    {
        StopLogic();
        KemTimerManagerDestruct(&timers_);
        AppLogicSetSleepFunction(nullptr);
        EXPECT_EQ(allocator_.LiveBlocks(), 0u);
        if (configBuilt_)
            AppConfigurationDestruct(&config_);
        ConfigurationTest::TearDown();
    }
    void StopLogic()
    {
        if (stopped_)
            return;
        stopped_ = true;
        AppLogicSetClientState(4);
        EXPECT_TRUE(AppLogicStop(&logic_));
        // What the stand-in still answers reaches a stopped logic, never a destroyed one.
        standIn_.reset();
        AppLogicDestruct(&logic_);
        AppLogicSetClientState(0);
    }
    int32_t State() { return logic_.callState.load(); }
    bool WaitState(int32_t state)
    {
        return KemTestWaitUntil([&] { return State() == state; });
    }
    void PostJoinConf(const char* conference = "conf1", const char* address = "scip:router.test:5060;transport=TCP")
    {
        AppEmcpEndpointJoinRequest* record = JoinRecord(conference, address, "router1");
        ASSERT_TRUE(AppLogicOnEmcpEvent(AppEmcpEventJoin, &record, sizeof(record), &logic_));
    }
    void PostLeaveConf()
    {
        AppEmcpEndpointLeaveRequest* record = new AppEmcpEndpointLeaveRequest();
        ASSERT_TRUE(AppLogicOnEmcpEvent(AppEmcpEventLeave, &record, sizeof(record), &logic_));
    }
    void PostGui(uint32_t event) { ASSERT_TRUE(AppLogicOnGuiEvent(event, nullptr, 0, &logic_)); }
    // Until every event queued so far was handled (END_PROCESSING of a marker).
    void Drain()
    {
        const size_t before = out_.Count(ZIVRA_CLIENT_OUT_EVENT_END_PROCESSING, 601);
        PostGui(601);
        ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_END_PROCESSING, 601, before + 1));
    }
    // Joined through the stand-in's acknowledgement.
    void Join()
    {
        PostJoinConf();
        ASSERT_TRUE(WaitState(APP_STATE_JOINED));
        ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE));
    }
    void Advance(KemTime delta) { clock_.AdvanceAndExecute(&timers_, delta); }

    static std::atomic<KemTime>& Sleeps()
    {
        static std::atomic<KemTime> total{0};
        return total;
    }
    static void CountSleep(KemTime duration)
    {
        Sleeps() += duration;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    KemTestAllocator allocator_;
    AppConfiguration config_{};
    bool configBuilt_ = false;
    KemVirtualClock clock_;
    KemTimerManager timers_{};
    AppLogic logic_;
    OutRecorder out_;
    std::unique_ptr<FrameworkStandIn> standIn_;
    bool useStandIn_ = true; // false: the logic's own framework object (set before SetUp)
    bool stopped_ = false;
};

} // namespace app_call_test
