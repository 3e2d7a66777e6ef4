#pragma once

#include "CVDisplayLink.h"

#include <atomic>
#include <memory>

class MRAudioDisplayLink;

class MRAudioDisplayLinkDelegate
{
public:
    virtual ~MRAudioDisplayLinkDelegate() = default;
    // Called on the display link's thread for every screen refresh.
    virtual void displayLinkNeedsDisplay(MRAudioDisplayLink *link) = 0;
};

// Asks its delegate to redraw on every screen refresh while started. The
// platform link ticks from creation; until start nothing reaches the
// delegate. The delegate is not owned and must outlive the link, or the
// link must be stopped first.
class MRAudioDisplayLink
{
public:
    static std::unique_ptr<MRAudioDisplayLink> displayLinkWithDelegate(MRAudioDisplayLinkDelegate *delegate);

    MRAudioDisplayLink();
    ~MRAudioDisplayLink();
    MRAudioDisplayLink(const MRAudioDisplayLink &) = delete;
    MRAudioDisplayLink &operator=(const MRAudioDisplayLink &) = delete;

    void start();
    void stop();
    // One refresh: tells the delegate unless stopped.
    void update();

    MRAudioDisplayLinkDelegate *delegate() const { return m_delegate; }
    void setDelegate(MRAudioDisplayLinkDelegate *delegate) { m_delegate = delegate; }
    CVDisplayLinkRef displayLink() const { return m_displayLink; }
    bool stopped() const { return m_stopped; }

private:
    void setup();
    static CVReturn outputCallback(CVDisplayLinkRef link, const CVTimeStamp *now,
                                   const CVTimeStamp *outputTime, CVOptionFlags flagsIn,
                                   CVOptionFlags *flagsOut, void *context);

    std::atomic<bool> m_stopped{true};
    std::atomic<MRAudioDisplayLinkDelegate *> m_delegate{nullptr};
    CVDisplayLinkRef m_displayLink = nullptr;
};
