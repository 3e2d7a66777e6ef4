#pragma once

// Audio units and processing graphs.
//
// Four units are offered: the hardware output unit ('auou'/'ahal', also found
// as the default output 'auou'/'def '), whose element 1 takes sound from an
// input device and whose element 0 plays to an output device; the format
// converter ('aufc'/'conv'); and the stereo mixer ('aumx'/'smxr') with volume
// and pan. A started hardware unit runs a device thread of its own, which
// calls the input callback (element 1) once per captured slice and pulls its
// element 0 (through a connection or a render callback) once per played
// slice. Devices are reached through AudioDeviceIO.h: PulseAudio by default,
// an in-memory clocked device in tests.
//
// Formats are linear PCM: 32-bit float, or 16- or 32-bit signed integers,
// interleaved or not. The converter changes the sample format, the channel
// count (mono is spread, surplus channels are dropped or mixed down to mono)
// and the sample rate.

#include "CoreAudioTypes.h"

#include <cstdint>

typedef uint64_t UInt64;
typedef unsigned char Boolean;
typedef uint32_t OSType;
typedef uint32_t AudioUnitPropertyID;
typedef uint32_t AudioUnitScope;
typedef uint32_t AudioUnitElement;
typedef uint32_t AudioUnitParameterID;
typedef float AudioUnitParameterValue;
typedef uint32_t AudioUnitRenderActionFlags;

struct AudioComponentDescription
{
    OSType componentType;
    OSType componentSubType;
    OSType componentManufacturer;
    UInt32 componentFlags;
    UInt32 componentFlagsMask;
};

struct AudioTimeStamp
{
    Float64 mSampleTime;
    UInt64 mHostTime;
    Float64 mRateScalar;
    UInt64 mWordClockTime;
    UInt32 mFlags;
    UInt32 mReserved;
};

enum : UInt32 {
    kAudioTimeStampSampleTimeValid = 1,
    kAudioTimeStampHostTimeValid = 2,
};

typedef OSStatus (*AURenderCallback)(void *inRefCon, AudioUnitRenderActionFlags *ioActionFlags,
                                     const AudioTimeStamp *inTimeStamp, UInt32 inBusNumber,
                                     UInt32 inNumberFrames, AudioBufferList *ioData);

struct AURenderCallbackStruct
{
    AURenderCallback inputProc;
    void *inputProcRefCon;
};

struct AudioUnitInstance;
typedef AudioUnitInstance *AudioUnit;
typedef AudioUnit AudioComponentInstance;
struct OpaqueAudioComponent;
typedef OpaqueAudioComponent *AudioComponent;

enum : OSType {
    kAudioUnitType_Output = fourCC("auou"),
    kAudioUnitType_FormatConverter = fourCC("aufc"),
    kAudioUnitType_Mixer = fourCC("aumx"),
    kAudioUnitSubType_HALOutput = fourCC("ahal"),
    kAudioUnitSubType_DefaultOutput = fourCC("def "),
    kAudioUnitSubType_AUConverter = fourCC("conv"),
    kAudioUnitSubType_StereoMixer = fourCC("smxr"),
    kAudioUnitManufacturer_Apple = fourCC("appl"),
};

enum : AudioUnitScope {
    kAudioUnitScope_Global = 0,
    kAudioUnitScope_Input = 1,
    kAudioUnitScope_Output = 2,
};

enum : AudioUnitPropertyID {
    kAudioUnitProperty_StreamFormat = 8,
    kAudioUnitProperty_MaximumFramesPerSlice = 14,
    kAudioUnitProperty_SetRenderCallback = 23,
    kAudioOutputUnitProperty_CurrentDevice = 2000,
    kAudioOutputUnitProperty_EnableIO = 2003,
    kAudioOutputUnitProperty_SetInputCallback = 2005,
};

enum : AudioUnitParameterID {
    kStereoMixerParam_Volume = 0,
    kStereoMixerParam_Pan = 1,
};

enum : AudioUnitRenderActionFlags {
    kAudioUnitRenderAction_PreRender = 1 << 2,
    kAudioUnitRenderAction_PostRender = 1 << 3,
    kAudioUnitRenderAction_OutputIsSilence = 1 << 4,
};

enum : OSStatus {
    kAudioUnitErr_InvalidProperty = -10879,
    kAudioUnitErr_InvalidParameter = -10878,
    kAudioUnitErr_InvalidElement = -10877,
    kAudioUnitErr_NoConnection = -10876,
    kAudioUnitErr_TooManyFramesToProcess = -10874,
    kAudioUnitErr_FormatNotSupported = -10868,
    kAudioUnitErr_Uninitialized = -10867,
    kAudioUnitErr_InvalidScope = -10866,
    kAudioUnitErr_CannotDoInCurrentContext = -10863,
    kAudioUnitErr_InvalidPropertyValue = -10851,
    kAUGraphErr_NodeNotFound = -10860,
    kAUGraphErr_InvalidConnection = -10861,
    kAUGraphErr_OutputNodeErr = -10862,
};

// Components and instances.
AudioComponent AudioComponentFindNext(AudioComponent inComponent,
                                      const AudioComponentDescription *inDesc);
OSStatus AudioComponentInstanceNew(AudioComponent inComponent, AudioComponentInstance *outInstance);
OSStatus AudioComponentInstanceDispose(AudioComponentInstance inInstance);

OSStatus AudioUnitInitialize(AudioUnit inUnit);
OSStatus AudioUnitUninitialize(AudioUnit inUnit);
OSStatus AudioUnitGetProperty(AudioUnit inUnit, AudioUnitPropertyID inID, AudioUnitScope inScope,
                              AudioUnitElement inElement, void *outData, UInt32 *ioDataSize);
OSStatus AudioUnitSetProperty(AudioUnit inUnit, AudioUnitPropertyID inID, AudioUnitScope inScope,
                              AudioUnitElement inElement, const void *inData, UInt32 inDataSize);
OSStatus AudioUnitGetParameter(AudioUnit inUnit, AudioUnitParameterID inID, AudioUnitScope inScope,
                               AudioUnitElement inElement, AudioUnitParameterValue *outValue);
OSStatus AudioUnitSetParameter(AudioUnit inUnit, AudioUnitParameterID inID, AudioUnitScope inScope,
                               AudioUnitElement inElement, AudioUnitParameterValue inValue,
                               UInt32 inBufferOffsetInFrames);
// Called before (pre-render flag) and after (post-render flag) every render
// of the unit, with the render's buffers.
OSStatus AudioUnitAddRenderNotify(AudioUnit inUnit, AURenderCallback inProc, void *inProcUserData);
OSStatus AudioUnitRemoveRenderNotify(AudioUnit inUnit, AURenderCallback inProc,
                                     void *inProcUserData);
// Buffers whose data pointer is null are given the unit's own memory.
OSStatus AudioUnitRender(AudioUnit inUnit, AudioUnitRenderActionFlags *ioActionFlags,
                         const AudioTimeStamp *inTimeStamp, UInt32 inOutputBusNumber,
                         UInt32 inNumberFrames, AudioBufferList *ioData);
// Start and stop the device thread; stopping from the device thread itself
// (from a callback) is allowed and takes effect when the callback returns.
OSStatus AudioOutputUnitStart(AudioUnit ci);
OSStatus AudioOutputUnitStop(AudioUnit ci);

// Graphs: nodes own their units; the first output unit added drives the graph.
struct OpaqueAUGraph;
typedef OpaqueAUGraph *AUGraph;
typedef SInt32 AUNode;

OSStatus NewAUGraph(AUGraph *outGraph);
OSStatus DisposeAUGraph(AUGraph inGraph);
OSStatus AUGraphAddNode(AUGraph inGraph, const AudioComponentDescription *inDescription,
                        AUNode *outNode);
OSStatus AUGraphOpen(AUGraph inGraph);
OSStatus AUGraphClose(AUGraph inGraph);
OSStatus AUGraphConnectNodeInput(AUGraph inGraph, AUNode inSourceNode, UInt32 inSourceOutputNumber,
                                 AUNode inDestNode, UInt32 inDestInputNumber);
OSStatus AUGraphNodeInfo(AUGraph inGraph, AUNode inNode, AudioComponentDescription *outDescription,
                         AudioUnit *outAudioUnit);
OSStatus AUGraphInitialize(AUGraph inGraph);
OSStatus AUGraphUninitialize(AUGraph inGraph);
OSStatus AUGraphStart(AUGraph inGraph);
OSStatus AUGraphStop(AUGraph inGraph);
OSStatus AUGraphIsRunning(AUGraph inGraph, Boolean *outIsRunning);
