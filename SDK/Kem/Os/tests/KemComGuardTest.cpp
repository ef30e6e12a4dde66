/*
 * Checks when a COM guard can be constructed on a thread, depending on the apartment the thread
 * entered and on the mode asked for, directly or through an environment variable. The cases run on
 * threads of their own, either plain ones that start without COM or library threads that accept
 * multi guards. Two counters are followed throughout: the apartment's references and the
 * outstanding guards. The fixture starts the thread layer before COM, stops them in reverse order
 * and puts the environment back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "Os/KemComGuard.h"
#include "Os/KemThread.h"
#include "com/ComApartment.h"

namespace
{
// Apartment state is per thread and outlives a test, so each case gets its own thread.
void OnSystemThread(const std::function<void()>& f)
{
    std::thread t(f);
    t.join();
}

int32_t RunFunction(KemThread*, void* user)
{
    (*(std::function<void()>*)user)();
    return 0;
}

// The thread receives f by address, so this copy has to stay alive until the thread has run it.
void OnKemThread(std::function<void()> f)
{
    KemThread t;
    ASSERT_NE(KemThreadConstruct(&t, "com test", 0, 0, RunFunction, &f), nullptr);
    ASSERT_TRUE(KemThreadStart(&t));
    KemThreadDestruct(&t);
}

class KemComGuardTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(KemThreadInitialize());
        ASSERT_TRUE(KemComInitialize());
        const char* mode = getenv("ZIVRA_COM_MODE");
        // Kept apart from the text so that an unset variable can be told from one set to an empty
        // value when it is restored.
        hadMode_ = mode != nullptr;
        if (mode)
            oldMode_ = mode;
        unsetenv("ZIVRA_COM_MODE");
    }
    void TearDown() override
    {
        if (hadMode_)
            setenv("ZIVRA_COM_MODE", oldMode_.c_str(), 1);
        else
            unsetenv("ZIVRA_COM_MODE");
        KemComUninitialize();
        KemThreadUninitialize();
    }
    bool hadMode_ = false;
    std::string oldMode_;
};
} // namespace

TEST_F(KemComGuardTest, UninitialisedThreadRefusesEveryGuardAndStaysUninitialised)
{
    OnSystemThread([] {
        // The values 3 and -1 are none of the three named modes and must be refused in the same
        // way. A refusal must not initialise COM on the thread as a side effect.
        for (int mode : {(int)KemComModeSingle, (int)KemComModeMulti, (int)KemComModeAny, 3, -1})
        {
            KemComGuard g;
            EXPECT_EQ(KemComGuardConstructWithMode(&g, mode), nullptr) << mode;
            EXPECT_FALSE(KemComIsInitialized()) << mode;
            EXPECT_EQ(ComApartmentGetReferenceCount(), 0u) << mode;
            EXPECT_EQ(KemComGetGuardCount(), 0u) << mode;
        }
        KemComGuard g;
        EXPECT_EQ(KemComGuardConstruct(&g), nullptr);
    });
}

TEST_F(KemComGuardTest, KemThreadTakesMultiAndAnyGuardsButNotSingle)
{
    OnKemThread([] {
        // The thread may already hold references of its own, so later checks compare with this
        // value and not with 0.
        uint32_t base = ComApartmentGetReferenceCount();
        KemComGuard single, multi, any;
        // A refused guard is neither counted nor destructed, which is why the count below is 2 and
        // not 3.
        EXPECT_EQ(KemComGuardConstructWithMode(&single, KemComModeSingle), nullptr);
        ASSERT_EQ(KemComGuardConstructWithMode(&multi, KemComModeMulti), &multi);
        EXPECT_EQ(multi.any, 0);
        EXPECT_EQ(ComApartmentGetReferenceCount(), base + 1); // the guard holds a reference
        ASSERT_EQ(KemComGuardConstructWithMode(&any, KemComModeAny), &any);
        EXPECT_EQ(any.any, 1);
        EXPECT_EQ(ComApartmentGetReferenceCount(), base + 1); // "any" holds none
        EXPECT_EQ(KemComGetGuardCount(), 2u);
        KemComGuardDestruct(&any);
        KemComGuardDestruct(&multi);
        EXPECT_EQ(ComApartmentGetReferenceCount(), base);
        EXPECT_EQ(KemComGetGuardCount(), 0u);
        EXPECT_TRUE(KemComIsInitialized());
    });
}

TEST_F(KemComGuardTest, EnvironmentChoosesTheModeExactly)
{
    struct Case
    {
        const char* value; // null: unset
        int enteredApartment;
        bool succeeds;
        // Compared only when the construct succeeds, so the 0 in the failing rows is just a
        // filler.
        uint8_t any;
    };
    const Case cases[] = {
        {nullptr, ComApartmentMultiThreaded, true, 0},
        {"single", ComApartmentSingleThreaded, true, 0},
        {"Single", ComApartmentSingleThreaded, false, 0}, // not "single": multi is asked for
        {"Single", ComApartmentMultiThreaded, true, 0},
        {"any", ComApartmentSingleThreaded, true, 1},
        {"ANY", ComApartmentSingleThreaded, false, 0},
        {"", ComApartmentMultiThreaded, true, 0},
    };
    for (const Case& c : cases)
    {
        if (c.value)
            setenv("ZIVRA_COM_MODE", c.value, 1);
        else
            unsetenv("ZIVRA_COM_MODE");
        OnSystemThread([&c] {
            ASSERT_TRUE(KemComEnter(c.enteredApartment));
            KemComGuard g;
            // Preset to a value no case expects, so the check below passes only if the constructor
            // wrote the field.
            g.any = 0xAA;
            KemComGuard* made = KemComGuardConstruct(&g);
            EXPECT_EQ(made != nullptr, c.succeeds) << (c.value ? c.value : "(unset)") << " " << c.enteredApartment;
            if (made)
            {
                EXPECT_EQ(g.any, c.any);
                EXPECT_EQ(KemComGetGuardCount(), 1u);
                KemComGuardDestruct(&g);
            }
            EXPECT_EQ(KemComGetGuardCount(), 0u);
            // The one reference left belongs to KemComEnter, whether the guard was made,
            // destructed or refused.
            EXPECT_EQ(ComApartmentGetReferenceCount(), 1u);
            KemComLeave();
            EXPECT_FALSE(KemComIsInitialized());
        });
    }
}

TEST_F(KemComGuardTest, ExtraDestructKeepsCountAtZero)
{
    OnSystemThread([] {
        ASSERT_TRUE(KemComEnter(1));
        KemComGuard g;
        ASSERT_NE(KemComGuardConstructWithMode(&g, KemComModeAny), nullptr);
        KemComGuardDestruct(&g);
        KemComGuardDestruct(&g); // one more than constructed: logged, count stays 0
        EXPECT_EQ(KemComGetGuardCount(), 0u);
        // An "any" guard holds no reference, so even the surplus destruct must leave the one from
        // KemComEnter alone.
        EXPECT_EQ(ComApartmentGetReferenceCount(), 1u);
        KemComLeave();
    });
}

TEST_F(KemComGuardTest, LeaveWithGuardOutstandingStillLeaves)
{
    OnSystemThread([] {
        ASSERT_TRUE(KemComEnter(1));
        KemComGuard g;
        ASSERT_NE(KemComGuardConstructWithMode(&g, KemComModeAny), nullptr);
        KemComLeave(); // logs one outstanding guard
        EXPECT_FALSE(KemComIsInitialized());
        // Leaving does not reset the guard count; it still shows the guard that was never
        // destructed.
        EXPECT_EQ(KemComGetGuardCount(), 1u);
    });
}

TEST_F(KemComGuardTest, EnterResults)
{
    OnSystemThread([] {
        EXPECT_TRUE(KemComEnter(0));
        EXPECT_TRUE(KemComEnter(0)); // repeated entry, same apartment
        EXPECT_FALSE(KemComEnter(1)); // the other apartment
        // Both successful entries took a reference and the refused one took none, so exactly two
        // leaves follow.
        EXPECT_EQ(ComApartmentGetReferenceCount(), 2u);
        KemComLeave();
        KemComLeave();
        EXPECT_FALSE(KemComEnter(5));
        // Makes the next initialise fail, so an otherwise valid apartment is refused and the
        // thread has to stay uninitialised.
        ComApartmentFailNextInitialize((ComApartmentStatus)0x8007000Eu);
        EXPECT_FALSE(KemComEnter(1));
        EXPECT_FALSE(KemComIsInitialized());
    });
}
