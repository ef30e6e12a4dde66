/*
 * Evaluates monotone easing curves and owns three shared ones. A construct function checks the
 * parameters, computes the polynomial coefficients once and sets the operations pointer, through
 * which KemCurveEvaluate reaches the matching evaluator. The two nonlinear evaluators describe
 * only the half up to 0.5 and get the rest by mirroring. The shared curves are static records
 * whose operations pointer is null until KemCurvesInitialize has run, so that call must come
 * before evaluating them.
 */
#include "Os/KemCurve.h"

namespace
{
// Mirrors the left-half curve c about (0.5, 0.5).
template <typename Half> double Symmetric(double x, Half c)
{
    // Above 0.5 the half curve is read at 1 - x: with a = 0.25 the quadratic gives 1 - c(0.25) =
    // 0.8333 at x = 0.75. An x above 1 becomes a negative argument, for which the halves return 0,
    // so the result is 1.
    return x <= 0.5 ? c(x) : 1.0 - c(1.0 - x);
}

double EvaluateLinear(const KemCurve*, double x)
{
    return x < 0.0 ? 0.0 : x > 1.0 ? 1.0 : x;
}

double EvaluateQuadratic(const KemCurve* curve, double x)
{
    // The cast relies on base being the first member and on this evaluator being installed only by
    // KemCurveQuadraticConstruct.
    const KemCurveQuadratic* q = reinterpret_cast<const KemCurveQuadratic*>(curve);
    return Symmetric(x,
                     [q](double s)
                     {
                         if (s <= 0.0)
                             return 0.0;
                         if (s <= q->a)
                             return q->k * s * s;
                         return q->m0 + q->m1 * s;
                     });
}

double EvaluateSCurve(const KemCurve* curve, double x)
{
    const KemCurveSCurve* c = reinterpret_cast<const KemCurveSCurve*>(curve);
    return Symmetric(x,
                     [c](double s)
                     {
                         if (s < 0.0)
                             return 0.0;
                         if (s < c->b)
                             return (c->c3First * s) * s * s;
                         if (s < c->d)
                             return c->c0Second + (c->c1Second + c->c2Second * s) * s;
                         if (s < c->a)
                             return c->c0Third + (c->c1Third + (c->c2Third + c->c3Third * s) * s) * s;
                         return c->c0Linear + c->c1Linear * s;
                     });
}

const KemCurveOperations g_linearOperations = {EvaluateLinear};
const KemCurveOperations g_quadraticOperations = {EvaluateQuadratic};
const KemCurveOperations g_sCurveOperations = {EvaluateSCurve};

KemCurveLinear g_linear;
KemCurveQuadratic g_quadratic;
KemCurveSCurve g_sCurve;
int g_count = 0;

bool BuildLinear()
{
    KemCurveLinearConstruct(&g_linear);
    return true;
}

bool BuildQuadratic()
{
    return KemCurveQuadraticConstruct(&g_quadratic, 0.25) != nullptr;
}

bool BuildSCurve()
{
    return KemCurveSCurveConstruct(&g_sCurve, 0.375, 0.125) != nullptr;
}
} // namespace

double KemCurveEvaluate(const KemCurve* curve, double x)
{
    return curve->operations->evaluate(curve, x);
}

KemCurveLinear* KemCurveLinearConstruct(KemCurveLinear* curve)
{
    curve->base.operations = &g_linearOperations;
    return curve;
}

KemCurveQuadratic* KemCurveQuadraticConstruct(KemCurveQuadratic* curve, double a)
{
    // The negated form also refuses NaN, and a refused curve is left unwritten.
    if (!(a > 0.0 && a < 0.5))
        return nullptr;
    curve->base.operations = &g_quadraticOperations;
    curve->a = a;
    curve->reserved[0] = curve->reserved[1] = 0.0;
    // Value and slope both meet at a: for a = 0.25, k a^2 = 0.1667 equals m0 + m1 a = -0.1667 +
    // 0.3333, and 2 k a equals m1 = 1.3333.
    curve->k = 0.5 / (a * (1.0 - a));
    curve->m0 = -0.5 * a / (1.0 - a);
    curve->m1 = 1.0 / (1.0 - a);
    return curve;
}

KemCurveSCurve* KemCurveSCurveConstruct(KemCurveSCurve* curve, double a, double b)
{
    if (!(b > 0.0 && b < a - b && a < 0.5))
        return nullptr;
    const double d = a - b;
    const double e = b * d;
    const double f = e * (1.0 - a);
    const double g = 6.0 * f;
    const double h = 2.0 * f;
    curve->base.operations = &g_sCurveOperations;
    curve->b = b;
    curve->d = d;
    curve->a = a;
    curve->reserved[0] = curve->reserved[1] = curve->reserved[2] = 0.0;
    curve->c3First = 1.0 / g;
    curve->c0Second = b * b * b / g;
    curve->c1Second = -(b * b) / h;
    curve->c2Second = b / h;
    curve->c0Third = (b * b * b + d * d * d) / g;
    curve->c1Third = -(b * b + d * d) / h;
    curve->c2Third = a / h;
    curve->c3Third = -1.0 / g;
    // With a = 0.375 and b = 0.125 the line is -0.3 + 1.6 s: 0.3 at a, where the third piece ends,
    // and 0.5 at the middle, where the mirrored half takes over.
    curve->c0Linear = -(a * e) / h;
    curve->c1Linear = e / f;
    return curve;
}

const KemCurve* KemCurveGetLinear()
{
    return &g_linear.base;
}

const KemCurve* KemCurveGetQuadratic()
{
    return &g_quadratic.base;
}

const KemCurve* KemCurveGetSCurve()
{
    return &g_sCurve.base;
}

bool KemCurvesInitialize()
{
    // Steps in order; the clean-up steps have nothing to undo.
    if (g_count <= 0)
    {
        if (!BuildLinear() || !BuildQuadratic() || !BuildSCurve())
            return false;
    }
    ++g_count;
    return true;
}

void KemCurvesUninitialize()
{
    // The curves stay built; a later start from count 0 fills them again in place.
    if (g_count > 0)
        --g_count;
}
