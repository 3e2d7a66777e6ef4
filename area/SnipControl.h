#pragma once

// Opens the selection overlay without any callback.
class SnipControl
{
public:
    static void start();
};
