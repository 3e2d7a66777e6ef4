#pragma once

#include "CAShapeLayer.h"

// The plot's shape layer: a path change animates with the current
// transaction's timing, or not at all when the transaction disables actions.
class MRAudioPlotWaveformLayer : public CAShapeLayer
{
public:
    std::shared_ptr<CAAnimation> actionForKey(const QString &key) override;
};
