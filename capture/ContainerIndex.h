#pragma once

#include "OutputCheck.h"

#include <QString>

// Reads what a finished MP4, FLV or AVI file says of itself: its streams and
// length, from the index its writer put there last, and whether every byte
// that index points at is in the file. Starting a run of ffmpeg to open the
// file costs a tenth of a second at every stop, most of it loading the
// program; this reads the same few kilobytes in a millisecond.
//
// It only ever vouches for a file: one it cannot read whole, of a kind it
// does not know, or that looks wrong, is left to ffmpeg to judge
// (opened false), whose words are the ones a user is shown.
class ContainerIndex
{
public:
    static OutputCheck::Look read(const QString &file);
};
