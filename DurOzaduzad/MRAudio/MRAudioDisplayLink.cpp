/*
 * Wraps a CoreVideo display link whose output callback reaches this object through its context
 * pointer and calls update on each refresh. update forwards to the delegate only while m_stopped
 * is false. setup starts the platform link at once but leaves the flag set, so ticks arrive from
 * creation and are dropped until start clears it. stop halts the link and sets the flag again. The
 * destructor stops and releases the link before the object is freed.
 */
#include "MRAudioDisplayLink.h"

std::unique_ptr<MRAudioDisplayLink> MRAudioDisplayLink::displayLinkWithDelegate(MRAudioDisplayLinkDelegate *delegate)
{
    auto link = std::make_unique<MRAudioDisplayLink>();
    link->setDelegate(delegate);
    return link;
}

MRAudioDisplayLink::MRAudioDisplayLink()
{
    setup();
}

MRAudioDisplayLink::~MRAudioDisplayLink()
{
    if (m_displayLink) {
        CVDisplayLinkStop(m_displayLink);
        CVDisplayLinkRelease(m_displayLink);
        m_displayLink = nullptr;
    }
}

void MRAudioDisplayLink::setup()
{
    m_stopped = true;
    CVDisplayLinkCreateWithActiveCGDisplays(&m_displayLink);
    // Passing this as the context is what lets the static callback reach the instance, so the link
    // has to be stopped before the object goes away.
    CVDisplayLinkSetOutputCallback(m_displayLink, &MRAudioDisplayLink::outputCallback, this);
    CVDisplayLinkStart(m_displayLink);
}

CVReturn MRAudioDisplayLink::outputCallback(CVDisplayLinkRef, const CVTimeStamp *, const CVTimeStamp *,
                                            CVOptionFlags, CVOptionFlags *, void *context)
{
    static_cast<MRAudioDisplayLink *>(context)->update();
    return kCVReturnSuccess;
}

void MRAudioDisplayLink::update()
{
    if (m_stopped)
        return;
    if (MRAudioDisplayLinkDelegate *d = m_delegate)
        d->displayLinkNeedsDisplay(this);
}

void MRAudioDisplayLink::start()
{
    CVDisplayLinkStart(m_displayLink);
    m_stopped = false;
}

void MRAudioDisplayLink::stop()
{
    CVDisplayLinkStop(m_displayLink);
    m_stopped = true;
}
