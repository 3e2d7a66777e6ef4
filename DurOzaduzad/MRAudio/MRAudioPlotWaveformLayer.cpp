/*
 * Gives the shape layer its own animation for path changes, following the current transaction's
 * timing.
 */
#include "MRAudioPlotWaveformLayer.h"

#include "CATransaction.h"

std::shared_ptr<CAAnimation> MRAudioPlotWaveformLayer::actionForKey(const QString &key)
{
    if (key == QLatin1String("path")) {
        // Returning no action makes the path change at once.
        if (CATransaction::disableActions())
            return nullptr;
        auto animation = CABasicAnimation::animationWithKeyPath(key);
        animation->timingFunction = CATransaction::animationTimingFunction();
        animation->duration = CATransaction::animationDuration();
        return animation;
    }
    return CAShapeLayer::actionForKey(key);
}
