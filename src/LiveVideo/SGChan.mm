// The grabber's channel base (SGChan.h).
// Thread: the grabber's (main) thread.
#import "LiveVideo/SGChan.h"

@implementation SGChan

- (id)initWithSeqGrab:(SeqGrab*)grabber {
  if (grabber == nil) {
    [self release];
    return nil;
  }
  if ((self = [super init]) != nil) mSG = grabber;
  return self;
}

- (void)setUsage:(int32_t)usage { mChanUsage = usage; }
- (int32_t)usage { return mChanUsage; }
- (void)setPreviewFlags:(int32_t)flags { mPreviewFlags = flags; }
- (int32_t)previewFlags { return mPreviewFlags; }
- (int32_t)showSettingsDialog { return -1; }
- (uint32_t)channelType { return 0; }
- (BOOL)isVideoChannel { return NO; }
- (BOOL)isAudioChannel { return NO; }
- (NSString*)summaryString { return @"(implemented by sub-classes)"; }
- (SeqGrab*)grabber { return mSG; }

@end
