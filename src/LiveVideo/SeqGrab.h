// The video grabber: owns the capture source that stands for the grabber
// component, its channel objects and the capture thread that stands for
// the idle timer. preview opens each video channel's device and starts the
// thread, which reads, limits, decodes and publishes frames until stop;
// every change of device, input or bounds stops it, changes, starts again.
// Recording has no counterpart: nothing records from the grabber here.
// Thread: the grabber's (main) thread; the capture thread is its own.
#pragma once

#import <Foundation/Foundation.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/video/VideoSource.h"

@class SGChan;
@class SGVideo;

// Record flags of a capture path: make no movie, do not pre-allocate, append.
enum : int32_t { SeqGrabDontMakeMovie = 32, SeqGrabDontPreAllocate = 512, SeqGrabAppendToFile = 8 };

@interface SeqGrab : NSObject {
  tlv::platform::video::VideoSource* mSeqGrab;  // owned; never null after init
  NSMutableArray* mChans;                      // owned; each channel once, retained by the array
  uint32_t mIdlesPerSecond;                    // kept for the settings; the capture thread reads at the device's pace
  std::atomic<bool>* mStopRequested;           // owned; main: stores; capture thread: loads
  std::atomic<bool>* mPaused;                  // owned; main: stores; capture thread: loads
  NSString* mCapturePath;                      // owned; nil for none
  int32_t mCaptureFlags;
  BOOL mPreviewing, mRecording;                // at most one is set
  NSMutableArray* mSavedChannelUsages;         // owned: usages saved while previewing
  NSString* mSavedCapturePath;                 // owned
  int32_t mSavedCaptureFlags;
  float mMaxRecordTime;                        // seconds; kept for the settings
  std::thread* mCaptureThread;                 // owned; null while stopped
}

// The source the environment chooses (TLV_VIDEO_SOURCE, else V4L2).
- (id)init;
// Ours: the grabber over the given source, which it takes over.
- (id)initWithVideoSource:(tlv::platform::video::VideoSource*)source;

- (NSArray*)channels;
- (tlv::platform::video::VideoSource*)seqGrabComponent;
- (uint32_t)idleFrequency;
- (void)setIdleFrequency:(uint32_t)idlesPerSecond;
- (BOOL)isRecording;
- (BOOL)isPreviewing;
- (BOOL)isStopped;
// Each channel at most once; removing one posts nothing (setSettings: does).
- (void)addChannel:(SGChan*)channel;
- (void)removeChannel:(SGChan*)channel;

// "Recording from the video grabber is not available on this platform":
// the error line and a negative status.
- (int32_t)setCapturePath:(NSString*)path flags:(int32_t)flags;
- (int32_t)record;
- (void)setMaxRecordTime:(float)seconds;

// The grabber's configuration as a property list (XML): per video channel
// its device, input, output bounds and desired rate. setSettings: replaces
// every channel by new ones made from it, announcing each removal and
// addition; a negative status for data that is no such list.
- (NSData*)settings;
- (int32_t)setSettings:(NSData*)settings;

// Starts the preview: every video channel's device opened, then the
// capture thread. 0, or the first channel's negative status (nothing runs
// then).
- (int32_t)preview;
// Ends the capture thread (waiting for it) and closes the devices.
- (void)stop;
// While previewing: packets are read and dropped undecoded until resume.
- (void)pause;
- (void)resume;
- (BOOL)isPaused;
@end
