/*
 * Computes eased progress for property animations. A named timing function maps to fixed Bézier
 * control points, and valueAt inverts the curve's x to find the eased y. An animation's progressAt
 * turns a time on the monotonic clock into linear progress, clamped to [0, 1], and then passes it
 * through its timing function.
 */
#include "CAAnimation.h"

#include <QtGlobal>

#include <chrono>
#include <cmath>

const char *const kCAMediaTimingFunctionLinear = "linear";
const char *const kCAMediaTimingFunctionEaseIn = "easeIn";
const char *const kCAMediaTimingFunctionEaseOut = "easeOut";
const char *const kCAMediaTimingFunctionEaseInEaseOut = "easeInEaseOut";
const char *const kCAMediaTimingFunctionDefault = "default";

std::shared_ptr<CAMediaTimingFunction> CAMediaTimingFunction::functionWithName(const QString &name)
{
    std::shared_ptr<CAMediaTimingFunction> f;
    // Unknown names give null. Only the five named curves exist, and each function created here
    // records its name.
    if (name == QLatin1String(kCAMediaTimingFunctionLinear))
        f = std::make_shared<CAMediaTimingFunction>(0.0, 0.0, 1.0, 1.0);
    else if (name == QLatin1String(kCAMediaTimingFunctionEaseIn))
        f = std::make_shared<CAMediaTimingFunction>(0.42, 0.0, 1.0, 1.0);
    else if (name == QLatin1String(kCAMediaTimingFunctionEaseOut))
        f = std::make_shared<CAMediaTimingFunction>(0.0, 0.0, 0.58, 1.0);
    else if (name == QLatin1String(kCAMediaTimingFunctionEaseInEaseOut))
        f = std::make_shared<CAMediaTimingFunction>(0.42, 0.0, 0.58, 1.0);
    else if (name == QLatin1String(kCAMediaTimingFunctionDefault))
        f = std::make_shared<CAMediaTimingFunction>(0.25, 0.1, 0.25, 1.0);
    else
        return nullptr;
    f->m_name = name;
    return f;
}

CAMediaTimingFunction::CAMediaTimingFunction(double c1x, double c1y, double c2x, double c2y)
    : m_c1x(c1x), m_c1y(c1y), m_c2x(c2x), m_c2y(c2y)
{
}

// Gives one coordinate of a cubic Bézier whose end points are 0 and 1, so only the two inner
// control values vary.
static double bezier(double t, double p1, double p2)
{
    const double u = 1.0 - t;
    return 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t;
}

double CAMediaTimingFunction::valueAt(double t) const
{
    t = qBound(0.0, t, 1.0);
    // Find the curve parameter whose x is t by bisection (x is monotonic).
    double lo = 0.0, hi = 1.0, s = t;
    // Forty halvings narrow the interval to 2^-40 of its width. For the linear curve, x and y
    // share their control values, so the result is t itself.
    for (int i = 0; i < 40; ++i) {
        s = 0.5 * (lo + hi);
        if (bezier(s, m_c1x, m_c2x) < t)
            lo = s;
        else
            hi = s;
    }
    return bezier(0.5 * (lo + hi), m_c1y, m_c2y);
}

double CAAnimation::currentMediaTime()
{
    using namespace std::chrono;
    // Uses the steady clock, so the value never runs backwards when the wall clock changes. Its
    // epoch is unspecified, so only differences between values mean anything.
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count() / 1e9;
}

double CAAnimation::progressAt(double time) const
{
    // A zero or negative duration counts as finished at once, which also avoids a division by
    // zero.
    if (duration <= 0)
        return 1.0;
    // With beginTime 10 and duration 0.25, time 10.1 gives linear progress 0.4. Times before the
    // start clamp to 0, and times after the end clamp to 1.
    const double linear = qBound(0.0, (time - beginTime) / duration, 1.0);
    return timingFunction ? timingFunction->valueAt(linear) : linear;
}

std::shared_ptr<CABasicAnimation> CABasicAnimation::animationWithKeyPath(const QString &keyPath)
{
    auto a = std::make_shared<CABasicAnimation>();
    a->keyPath = keyPath;
    return a;
}
