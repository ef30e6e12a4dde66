/*
 * Checks the linear, quadratic and S-shaped curves, which rise from (0, 0) to (1, 1). Shared
 * curves are fetched through getters inside a fixture that initializes the utilities first; the
 * constructor test builds its own curves and runs without it. Known values, symmetry and the
 * slopes at the joints together pin down the shape of each curve.
 */
#include <gtest/gtest.h>

#include "Os/KemCurve.h"
#include "Os/KemUtils.h"

namespace
{
class KemCurveTest : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_TRUE(KemUtilsInitialize()); }
    void TearDown() override { KemUtilsUninitialize(); }
};
} // namespace

TEST_F(KemCurveTest, EveryCurveIsAnchoredAndClamped)
{
    for (const KemCurve* c : {KemCurveGetLinear(), KemCurveGetQuadratic(), KemCurveGetSCurve()})
    {
        EXPECT_DOUBLE_EQ(KemCurveEvaluate(c, 0.0), 0.0);
        EXPECT_DOUBLE_EQ(KemCurveEvaluate(c, 0.5), 0.5);
        EXPECT_DOUBLE_EQ(KemCurveEvaluate(c, 1.0), 1.0);
        EXPECT_DOUBLE_EQ(KemCurveEvaluate(c, -1.0), 0.0);
        EXPECT_DOUBLE_EQ(KemCurveEvaluate(c, 2.0), 1.0);
        // Monotone and symmetric about (0.5, 0.5).
        double previous = 0.0;
        for (int i = 0; i <= 1000; ++i)
        {
            const double x = i / 1000.0;
            const double y = KemCurveEvaluate(c, x);
            // The small tolerance allows for rounding where neighbouring values are nearly equal.
            EXPECT_GE(y, previous - 1e-12) << x;
            EXPECT_NEAR(y + KemCurveEvaluate(c, 1.0 - x), 1.0, 1e-12) << x;
            previous = y;
        }
    }
}

TEST_F(KemCurveTest, KnownValues)
{
    const KemCurve* q = KemCurveGetQuadratic();
    // The first piece is k * x * x: 8/3 * 1/64 = 1/24. From 0.25 on, the line m0 + m1 * x takes
    // over.
    EXPECT_NEAR(KemCurveEvaluate(q, 0.125), 1.0 / 24, 1e-12);
    EXPECT_NEAR(KemCurveEvaluate(q, 0.25), 1.0 / 6, 1e-12);
    EXPECT_NEAR(KemCurveEvaluate(q, 0.375), -1.0 / 6 + 4.0 / 3 * 0.375, 1e-12);
    // The cast relies on the KemCurve base lying at the start of KemCurveQuadratic.
    const KemCurveQuadratic* qr = reinterpret_cast<const KemCurveQuadratic*>(q);
    EXPECT_NEAR(qr->k, 8.0 / 3, 1e-12);
    EXPECT_NEAR(qr->m0, -1.0 / 6, 1e-12);
    EXPECT_NEAR(qr->m1, 4.0 / 3, 1e-12);

    const KemCurve* s = KemCurveGetSCurve();
    EXPECT_NEAR(KemCurveEvaluate(s, 0.125), 1.0 / 60, 1e-12);
    EXPECT_NEAR(KemCurveEvaluate(s, 0.25), 7.0 / 60, 1e-12);
    EXPECT_NEAR(KemCurveEvaluate(s, 0.375), 0.3, 1e-12);
    EXPECT_NEAR(KemCurveEvaluate(s, 0.75), 53.0 / 60, 1e-12);
    // Constant slope 1.6 in the middle.
    EXPECT_NEAR(KemCurveEvaluate(s, 0.45) - KemCurveEvaluate(s, 0.4), 0.05 * 1.6, 1e-12);
    EXPECT_DOUBLE_EQ(KemCurveEvaluate(KemCurveGetLinear(), 0.3), 0.3);
}

TEST_F(KemCurveTest, PiecesJoinSmoothly)
{
    // Value and slope agree on both sides of every joint.
    const double h = 1e-7;
    const KemCurve* s = KemCurveGetSCurve();
    for (double joint : {0.125, 0.25, 0.375})
    {
        const double left = KemCurveEvaluate(s, joint - h), mid = KemCurveEvaluate(s, joint),
                     right = KemCurveEvaluate(s, joint + h);
        EXPECT_NEAR(left, mid, 1e-6);
        // One-sided differences over h approximate the slopes. Curvature alone makes them differ
        // by roughly h times the second derivative, so the tolerance has to be wider than for
        // values.
        EXPECT_NEAR((mid - left) / h, (right - mid) / h, 1e-5) << joint;
    }
    const KemCurve* q = KemCurveGetQuadratic();
    const double l = KemCurveEvaluate(q, 0.25 - h), m = KemCurveEvaluate(q, 0.25),
                 r = KemCurveEvaluate(q, 0.25 + h);
    EXPECT_NEAR((m - l) / h, (r - m) / h, 1e-5);
}

TEST(KemCurve, ConstructorsCheckParameters)
{
    KemCurveQuadratic q;
    KemCurveSCurve s;
    EXPECT_EQ(KemCurveQuadraticConstruct(&q, 0.5), nullptr);
    EXPECT_EQ(KemCurveQuadraticConstruct(&q, 0.0), nullptr);
    // Not a number: comparisons with it are false, so a check that only looks for values out of
    // range would let it through.
    EXPECT_EQ(KemCurveQuadraticConstruct(&q, 0.0 / 0.0), nullptr);
    EXPECT_EQ(KemCurveQuadraticConstruct(&q, 0.1), &q);
    EXPECT_EQ(KemCurveSCurveConstruct(&s, 0.375, 0.2), nullptr);
    EXPECT_EQ(KemCurveSCurveConstruct(&s, 0.375, 0.0), nullptr);
    EXPECT_EQ(KemCurveSCurveConstruct(&s, 0.5, 0.125), nullptr);
    ASSERT_EQ(KemCurveSCurveConstruct(&s, 0.3, 0.1), &s);
    EXPECT_NEAR(KemCurveEvaluate(&s.base, 0.5), 0.5, 1e-12);
    // This is the curve from the last, successful construction with 0.1.
    EXPECT_NEAR(KemCurveEvaluate(&q.base, 0.5), 0.5, 1e-12);
}
