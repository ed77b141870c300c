// The grabber's video channel: chooses the device, its input and the output
// bounds, opens the capture when the grabber previews, and on the capture
// thread takes each packet through the frame path (FramePipeline.h) into a
// CIImage that replaces the current frame. Any thread takes the current
// frame with its own reference, so a frame taken stays valid after the next.
// Thread: the grabber's (main) thread, except where a method says otherwise.
#pragma once

#import <Foundation/Foundation.h>

#include <cstdint>
#include <mutex>
#include <vector>

#import "LiveVideo/SGChan.h"
#include "LiveVideo/FramePipeline.h"
#include "platform/video/VideoSource.h"

@class CIImage;
@class SampleCIView;

// Posted (object: the channel) when the decoded pictures change size.
extern NSString* const SGVideoPreviewViewBoundsChangedNotification;

@interface SGVideo : SGChan {
  NSRect mOffscreen;                             // the output bounds pictures are scaled into; 0 x 0: the decoded size
  tlv::livevideo::FramePipeline* mDecompS;       // owned; configured while a capture runs
  int32_t mTimeScale;                            // packet time units per second; 0 until a capture opens
  int64_t mLastTime;                             // time of the last packet, units from the first
  int32_t mUsage;                                // the usage flags this object reports
  NSRect mPreviewBounds;                         // the decoded pictures' size
  uint32_t mPreviewQuality;
  SampleCIView* mPreviewView;                    // retained; nil: the application never sets one
  float mDesiredPreviewFrameRate;                // frames per second; 0: every frame; read when a capture opens
  int64_t mMinPreviewFrameDuration;              // units; 0 without a limit
  CIImage* _currentImage;                        // owned; guarded by _video_lock
  std::mutex* _video_lock;                       // owned; held for the swap or the read alone (a
                                                 // std::mutex: ThreadSanitizer sees it, not GNUstep's NSLock)
  SeqGrab* _sg;                                  // not retained
  size_t mDevice, mInput;                        // the selection in the source's lists
  std::vector<tlv::platform::video::Device>* mDevices;  // owned: the list as last read
  tlv::platform::video::Capture* mCapture;       // owned; open while a capture runs
  AVPacket* mPacket;                             // owned; the capture thread's
}

// Nil when the grabber's source has no device ("error dud3e : %d" to the
// system log).
- (id)initWithSeqGrab:(SeqGrab*)grabber;

- (void)setPreviewQuality:(uint32_t)quality;
- (uint32_t)previewQuality;
- (NSRect)previewBounds;
- (void)setPreviewBounds:(NSRect)bounds;
- (SampleCIView*)previewView;
- (void)setDesiredPreviewFrameRate:(float)rate;
- (float)desiredPreviewFrameRate;

// Frames handed to the decoder since the capture opened. Thread: any.
- (uint32_t)frameCount;

// The current frame retained and autoreleased, or nil. Thread: any.
- (CIImage*)currentFrame;
// Ours: the current frame with a reference the caller owns, or nil.
// Thread: any.
- (CIImage*)copyCurrentFrame;
// Replaces the current frame (nothing for the same one). Thread: any.
- (void)setCurrentFrame:(CIImage*)frame;

// The source's size ((0, 0, 640, 480) for an iSight camera's 1600 x 1200
// source); (0, 0, 0, 0) when it is not known.
- (NSRect)srcVideoBounds;
- (NSRect)outputBounds;
// NO after "Video bounds must be at least 1x1" for a side under 1 (the
// bounds stay); sides both under 10 keep the current size.
- (BOOL)setOutputBounds:(NSRect)bounds;
// The selected input's name, or nil for a device without inputs.
- (NSString*)selectedDevice;
// Each stops the grabber and, for a good number, previews again: the
// preview's status, or a negative one after "Bad device number\n" (the
// grabber stays stopped until its next preview).
- (int32_t)setDevice:(int64_t)device;
- (int32_t)setDeviceInput:(int64_t)input;
- (void)listDevicesAndInputs;
// The settings of the grabber's property list: device, input, output
// bounds and desired rate; applying an entry takes what it holds.
- (NSDictionary*)settingsEntry;
- (void)applySettingsEntry:(NSDictionary*)entry;
- (void)printCompressionTypes;

// The grabber's side of a capture. startCapture opens the device at the
// selection and sets the frame path up (a negative status after the
// camera error line); endCapture closes both.
- (int32_t)startCapture;
- (void)endCapture;
// One packet read and taken through the frame path: 0, AVERROR_EXIT once
// interrupted, another negative status when the device or decoder fails.
// `decode` NO drops it unread by the decoder (a paused grabber).
// Thread: the capture thread.
- (int32_t)capturePacketDecoding:(BOOL)decode;
// Makes the capture thread's read return. Thread: any.
- (void)interruptCapture;
@end
