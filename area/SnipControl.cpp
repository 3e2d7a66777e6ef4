/*
 * Starts the shared manager's selection and leaves whatever callbacks it already holds.
 */
#include "SnipControl.h"

#include "SnipManager.h"

void SnipControl::start()
{
    SnipManager::sharedInstance()->startCapture();
}
