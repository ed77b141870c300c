// The grabber's channel base: the owning grabber (not retained) and the
// usage and play flags every channel reports. Subclasses: SGVideo (the
// camera's pictures) and SGAudio (sound effects over a sound channel).
// Thread: the grabber's (main) thread.
#pragma once

#import <Foundation/Foundation.h>

#include <cstdint>

@class SeqGrab;

// Channel usage flags.
enum : int32_t {
  SGChanUsageRecord = 1,
  SGChanUsagePreview = 2,
  SGChanUsagePlayDuringRecord = 4,
  SGChanUsageLowLatency = 8,
};

@interface SGChan : NSObject {
  SeqGrab* mSG;          // not retained: the grabber owns its channels
  int32_t mChanUsage;    // the component channel's usage flags
  int32_t mPreviewFlags;  // its play flags
}

// Nil (released) for a nil grabber.
- (id)initWithSeqGrab:(SeqGrab*)grabber;

- (void)setUsage:(int32_t)usage;
- (int32_t)usage;
- (void)setPreviewFlags:(int32_t)flags;
- (int32_t)previewFlags;
// 0, or a negative status when the channel has no settings to show.
- (int32_t)showSettingsDialog;

- (uint32_t)channelType;  // 0 here; 'vide', 'audi' in the subclasses
- (BOOL)isVideoChannel;
- (BOOL)isAudioChannel;
- (NSString*)summaryString;
- (SeqGrab*)grabber;
@end
