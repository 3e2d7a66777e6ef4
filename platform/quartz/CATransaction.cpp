/*
 * Keeps transaction settings per thread: a stack of frames for explicit begin/commit pairs, and
 * one implicit frame used while the stack is empty. Every getter and setter works on whichever
 * frame current() returns.
 */
#include "CATransaction.h"

#include <vector>

namespace {

struct Frame {
    bool disableActions = false;
    double duration = 0.25;
    std::shared_ptr<CAMediaTimingFunction> timing;
};

thread_local std::vector<Frame> t_stack;
thread_local Frame t_implicit;

Frame &current()
{
    return t_stack.empty() ? t_implicit : t_stack.back();
}

} // namespace

void CATransaction::begin()
{
    // A nested transaction starts from the settings of the one around it.
    Frame f = t_stack.empty() ? Frame() : t_stack.back();
    t_stack.push_back(f);
}

void CATransaction::commit()
{
    if (!t_stack.empty())
        t_stack.pop_back();
    // Closing the outermost transaction, or committing with none open, resets the implicit frame
    // to defaults.
    if (t_stack.empty())
        t_implicit = Frame();
}

int CATransaction::depth()
{
    return int(t_stack.size());
}

bool CATransaction::disableActions()
{
    return current().disableActions;
}

void CATransaction::setDisableActions(bool flag)
{
    current().disableActions = flag;
}

double CATransaction::animationDuration()
{
    return current().duration;
}

void CATransaction::setAnimationDuration(double seconds)
{
    current().duration = seconds;
}

std::shared_ptr<CAMediaTimingFunction> CATransaction::animationTimingFunction()
{
    Frame &f = current();
    // The default timing function is created on first read and then kept in the frame.
    if (!f.timing)
        f.timing = CAMediaTimingFunction::functionWithName(kCAMediaTimingFunctionDefault);
    return f.timing;
}

void CATransaction::setAnimationTimingFunction(std::shared_ptr<CAMediaTimingFunction> function)
{
    current().timing = std::move(function);
}
