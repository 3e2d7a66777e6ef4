#pragma once

#include "CAAnimation.h"

// Transactions group layer changes on one thread. Outside an explicit
// transaction the implicit one applies: actions enabled, 0.25 s, the default
// timing function.
class CATransaction
{
public:
    CATransaction() = delete;

    static void begin();
    static void commit();
    // The depth of explicit transactions on this thread.
    static int depth();

    static bool disableActions();
    static void setDisableActions(bool flag);
    static double animationDuration();
    static void setAnimationDuration(double seconds);
    static std::shared_ptr<CAMediaTimingFunction> animationTimingFunction();
    static void setAnimationTimingFunction(std::shared_ptr<CAMediaTimingFunction> function);
};
