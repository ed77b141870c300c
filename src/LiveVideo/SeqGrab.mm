// The video grabber (SeqGrab.h): preview and stop, the capture thread, the
// channel list and the settings as a property list.
// Thread: the grabber's (main) thread; captureLoop on the capture thread.
#import "LiveVideo/SeqGrab.h"

#include <cstdio>

#include "CPPBridge/CPPBridge.h"
#import "LiveVideo/SGVideo.h"

extern "C" {
#include <libavutil/error.h>
}

namespace {

NSString* const CHANNEL_KEY = @"SeqGrabChannelKey";
const char* const NO_RECORDING = "Recording from the video grabber is not available on this platform";

void post(NSString* name, id grabber, SGChan* channel) {
  [[NSNotificationCenter defaultCenter] postNotificationName:name
                                                      object:grabber
                                                    userInfo:[NSDictionary dictionaryWithObject:channel
                                                                                         forKey:CHANNEL_KEY]];
}

}  // namespace

@interface SeqGrab ()
- (NSArray*)videoChannels;
- (void)captureLoop:(NSArray*)video;
@end

namespace {

void capture_thread(SeqGrab* grabber, NSArray* video) { [grabber captureLoop:video]; }

}  // namespace

@implementation SeqGrab

- (id)init { return [self initWithVideoSource:tlv::platform::video::source_from_environment().release()]; }

- (id)initWithVideoSource:(tlv::platform::video::VideoSource*)source {
  if (source == nullptr || (self = [super init]) == nil) {
    delete source;
    return nil;
  }
  mSeqGrab = source;
  mChans = [[NSMutableArray alloc] init];
  mSavedChannelUsages = [[NSMutableArray alloc] init];
  mStopRequested = new std::atomic<bool>(false);
  mPaused = new std::atomic<bool>(false);
  return self;
}

- (void)dealloc {
  [self stop];
  [mChans release];
  [mSavedChannelUsages release];
  [mCapturePath release];
  [mSavedCapturePath release];
  delete mStopRequested;
  delete mPaused;
  delete mSeqGrab;
  [super dealloc];
}

- (NSArray*)channels { return mChans; }
- (tlv::platform::video::VideoSource*)seqGrabComponent { return mSeqGrab; }
- (uint32_t)idleFrequency { return mIdlesPerSecond; }
- (void)setIdleFrequency:(uint32_t)idlesPerSecond { mIdlesPerSecond = idlesPerSecond; }
- (BOOL)isRecording { return mRecording; }
- (BOOL)isPreviewing { return mPreviewing; }
- (BOOL)isStopped { return !mPreviewing && !mRecording; }

- (void)addChannel:(SGChan*)channel {
  if (channel != nil && ![mChans containsObject:channel]) [mChans addObject:channel];
}

- (void)removeChannel:(SGChan*)channel { [mChans removeObjectIdenticalTo:channel]; }

- (int32_t)setCapturePath:(NSString*)path flags:(int32_t)flags {
  CPPBridge::error(NO_RECORDING);
  return -1;
}

- (int32_t)record {
  CPPBridge::error(NO_RECORDING);
  return -1;
}

- (void)setMaxRecordTime:(float)seconds { mMaxRecordTime = seconds; }

// ---- preview and the capture thread ----------------------------------------------

- (NSArray*)videoChannels {
  NSMutableArray* video = [NSMutableArray array];
  for (NSUInteger i = 0; i < [mChans count]; i++)
    if ([[mChans objectAtIndex:i] isVideoChannel]) [video addObject:[mChans objectAtIndex:i]];
  return video;
}

- (int32_t)preview {
  if (mPreviewing) return 0;
  CPPBridge::systemLog("Starting Live Video Feed");
  NSArray* video = [self videoChannels];
  for (NSUInteger i = 0; i < [video count]; i++) {
    const int32_t status = [[video objectAtIndex:i] startCapture];
    if (status != 0) {
      while (i-- > 0) [[video objectAtIndex:i] endCapture];
      return status;
    }
  }
  [mSavedChannelUsages removeAllObjects];
  for (NSUInteger i = 0; i < [mChans count]; i++)
    [mSavedChannelUsages addObject:[NSNumber numberWithInt:[[mChans objectAtIndex:i] usage]]];
  mStopRequested->store(false, std::memory_order_release);
  mPaused->store(false, std::memory_order_release);
  [video retain];  // released by the capture thread as it ends
  mCaptureThread = new std::thread(capture_thread, self, video);
  mPreviewing = YES;
  return 0;
}

// Reads until stop: each video channel's next packet in turn. A failing
// read or decode ends the loop (the grabber stays previewing until stop).
// Thread: the capture thread.
- (void)captureLoop:(NSArray*)video {
  GSRegisterCurrentThread();
  bool running = true;
  while (running && !mStopRequested->load(std::memory_order_acquire)) {
    NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
    const bool decode = !mPaused->load(std::memory_order_acquire);
    for (NSUInteger i = 0; running && i < [video count]; i++) {
      const int32_t status = [[video objectAtIndex:i] capturePacketDecoding:decode];
      if (status != 0) running = false;
      if (status != 0 && status != AVERROR_EXIT) {
        char line[64];
        std::snprintf(line, sizeof line, "      -> run error %d: ", status);
        CPPBridge::systemLog(line);
      }
    }
    [pool drain];
  }
  [video release];
  GSUnregisterCurrentThread();
}

- (void)stop {
  if ([self isStopped]) return;
  mStopRequested->store(true, std::memory_order_release);
  NSArray* video = [self videoChannels];
  for (NSUInteger i = 0; i < [video count]; i++) [[video objectAtIndex:i] interruptCapture];
  if (mCaptureThread != nullptr) {
    mCaptureThread->join();
    delete mCaptureThread;
    mCaptureThread = nullptr;
  }
  for (NSUInteger i = 0; i < [video count]; i++) [[video objectAtIndex:i] endCapture];
  if (mPreviewing)
    for (NSUInteger i = 0; i < [mChans count] && i < [mSavedChannelUsages count]; i++)
      [[mChans objectAtIndex:i] setUsage:[[mSavedChannelUsages objectAtIndex:i] intValue]];
  mPreviewing = mRecording = NO;
}

- (void)pause {
  if (![self isStopped]) mPaused->store(true, std::memory_order_release);
}

- (void)resume {
  if (![self isStopped]) mPaused->store(false, std::memory_order_release);
}

- (BOOL)isPaused { return ![self isStopped] && mPaused->load(std::memory_order_acquire); }

// ---- settings ---------------------------------------------------------------------

- (NSData*)settings {
  NSMutableArray* channels = [NSMutableArray array];
  NSArray* video = [self videoChannels];
  for (NSUInteger i = 0; i < [video count]; i++) [channels addObject:[[video objectAtIndex:i] settingsEntry]];
  NSDictionary* all = [NSDictionary dictionaryWithObject:channels forKey:@"video"];
  return [NSPropertyListSerialization dataFromPropertyList:all
                                                    format:NSPropertyListXMLFormat_v1_0
                                          errorDescription:NULL];
}

- (int32_t)setSettings:(NSData*)data {
  id list = data == nil ? nil
                        : [NSPropertyListSerialization propertyListFromData:data
                                                           mutabilityOption:NSPropertyListImmutable
                                                                     format:NULL
                                                           errorDescription:NULL];
  NSArray* entries = [list isKindOfClass:[NSDictionary class]] ? [list objectForKey:@"video"] : nil;
  if (![entries isKindOfClass:[NSArray class]]) return -1;
  const BOOL wasPreviewing = mPreviewing;
  [self stop];
  while ([mChans count] > 0) {
    SGChan* last = [[[mChans lastObject] retain] autorelease];
    [mChans removeLastObject];
    post(@"SeqGrabChannelRemovedNotification", self, last);
  }
  for (NSUInteger i = 0; i < [entries count]; i++) {
    SGVideo* channel = [[SGVideo alloc] initWithSeqGrab:self];
    if (channel == nil) continue;
    [channel applySettingsEntry:[entries objectAtIndex:i]];
    post(@"SeqGrabChannelAddedNotification", self, channel);
    [channel release];  // the grabber's array keeps it
  }
  return wasPreviewing ? [self preview] : 0;
}

@end
