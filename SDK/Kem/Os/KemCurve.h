// KemCurve: monotone transfer curves mapping a progress value x in [0, 1] to an output
// in [0, 1], symmetric about (0.5, 0.5): a linear curve, a quadratic ease and an S-curve
// (both start and end with zero slope and run at constant slope in the middle). Values
// of x below the range give 0, above it 1. The module owns one curve of each kind,
// built with fixed parameters by KemCurvesInitialize.
#pragma once

struct KemCurve;

// Operations table; every curve record begins with a pointer to one.
struct KemCurveOperations
{
    double (*evaluate)(const KemCurve* curve, double x);
};

struct KemCurve
{
    const KemCurveOperations* operations;
};

struct KemCurveLinear
{
    KemCurve base;
};

// Quadratic ease with parameter a (0 < a < 0.5): c(s) = k s^2 up to a, then m0 + m1 s.
struct KemCurveQuadratic
{
    KemCurve base;
    double a;
    double reserved[2]; // always 0
    double k;           // 0.5 / (a (1 - a))
    double m0;          // -0.5 a / (1 - a)
    double m1;          // 1 / (1 - a)
};

// S-curve with parameters a and b (0 < b < a - b, a < 0.5): the curvature rises on
// [0, b], stays on [b, d = a - b], falls to 0 on [d, a] and is 0 up to the middle.
struct KemCurveSCurve
{
    KemCurve base;
    double b;
    double d;
    double a;
    double reserved[3]; // always 0
    // With e = b d, f = e (1 - a), g = 6 f, h = 2 f:
    double c3First;  // 1/g                  cubic on [0, b)
    double c0Second; // b^3/g                quadratic on [b, d)
    double c1Second; // -b^2/h
    double c2Second; // b/h
    double c0Third;  // (b^3 + d^3)/g        cubic on [d, a)
    double c1Third;  // -(b^2 + d^2)/h
    double c2Third;  // a/h
    double c3Third;  // -1/g
    double c0Linear; // -(a e)/h             line on [a, 0.5]
    double c1Linear; // e/f
};

// Calls the curve's evaluate operation.
double KemCurveEvaluate(const KemCurve* curve, double x);

// Fills a linear curve (y = x clamped to [0, 1]); never fails.
KemCurveLinear* KemCurveLinearConstruct(KemCurveLinear* curve);
// Fills a quadratic ease; null unless 0 < a < 0.5.
KemCurveQuadratic* KemCurveQuadraticConstruct(KemCurveQuadratic* curve, double a);
// Fills an S-curve; null unless b > 0, b < a - b and a < 0.5.
KemCurveSCurve* KemCurveSCurveConstruct(KemCurveSCurve* curve, double a, double b);

// The module's curves: linear, quadratic ease with a = 0.25, S-curve with a = 0.375 and
// b = 0.125. Valid while the module is up.
const KemCurve* KemCurveGetLinear();
const KemCurve* KemCurveGetQuadratic();
const KemCurve* KemCurveGetSCurve();

// Counted start and stop of the module; the first start builds the three curves.
// Callers keep the calls balanced on the thread that starts the system.
bool KemCurvesInitialize();
void KemCurvesUninitialize();
