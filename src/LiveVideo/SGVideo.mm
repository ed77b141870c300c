// The grabber's video channel (SGVideo.h): devices, inputs and bounds on
// the main thread; the frame path on the capture thread; the current frame
// swapped and read under _video_lock from any thread.
// Thread: see SGVideo.h.
#import "LiveVideo/SGVideo.h"

#include <algorithm>
#include <cstdio>
#include <string>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

#include "AUHost/AUHost.h"
#include "platform/audiounit/AudioUnitTypes.h"
#include "CPPBridge/CPPBridge.h"
#import "LiveVideo/SampleCIView.h"
#import "LiveVideo/SeqGrab.h"
#import "platform/coreimage/CIImage.h"

NSString* const SGVideoPreviewViewBoundsChangedNotification = @"SGVideoPreviewViewBoundsChangedNotification";

namespace {

using tlv::platform::video::Device;

const char* const CAMERA_UNAVAILABLE =
    "Camera unavailable. Do you have a camera? Make sure another application is not using that resource\n";

std::string formatted(const char* format, double a, double b, double c, double d) {
  char line[160];
  std::snprintf(line, sizeof line, format, a, b, c, d);
  return line;
}

// A side in whole pixels, 1 to 32767 (a larger side is cut, never wrapped).
int side_of(double v) { return static_cast<int>(std::clamp(v, 1.0, 32767.0)); }

// A picture as a Core Image image over its own bytes: no copy.
CIImage* image_of(tlv::livevideo::Picture& p) {
  const unsigned char* bytes = p.bytes.get();
  std::shared_ptr<const void> keeper(p.bytes, bytes);
  return [CIImage imageWithNode:tlv::coreimage::source_from_memory(std::move(keeper), bytes, p.width, p.height,
                                                                    p.bytesPerRow, true)];
}

}  // namespace

@interface SGVideo ()
- (void)logDevice:(size_t)i;
@end

@implementation SGVideo

- (id)initWithSeqGrab:(SeqGrab*)grabber {
  _sg = grabber;
  if ((self = [super initWithSeqGrab:grabber]) == nil) return nil;
  mDecompS = new tlv::livevideo::FramePipeline;
  mDevices = new std::vector<Device>([grabber seqGrabComponent]->devices());
  _video_lock = new std::mutex;
  if (mDevices->empty()) {
    CPPBridge::systemLog("error dud3e : -9405");
    [self release];
    return nil;
  }
  const NSRect source = [self srcVideoBounds];
  if (source.size.width >= 1 && source.size.height >= 1) [self setOutputBounds:source];
  for (size_t i = 0; i < mDevices->size(); i++) [self logDevice:i];
  [grabber addChannel:self];
  mChanUsage = SGChanUsageRecord;
  mUsage = SGChanUsageRecord | SGChanUsagePreview | SGChanUsageLowLatency;
  mPreviewQuality = 0x300;
  return self;
}

// The channel's last release may come on any thread, after readers on
// others let it go; the object runtime's count is out of ThreadSanitizer's
// sight, so under it every release is announced and the dealloc follows
// them all, as a shared pointer's count does.
#if defined(__SANITIZE_THREAD__)
- (oneway void)release {
  __tsan_release(self);
  [super release];
}
#endif

- (void)dealloc {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(self);
#endif
  [self endCapture];
  delete mDecompS;
  delete mDevices;
  [mPreviewView release];
  [_currentImage release];
  delete _video_lock;
  [super dealloc];
}

- (uint32_t)channelType { return tlv::au::fourcc("vide"); }
- (BOOL)isVideoChannel { return YES; }
- (void)setUsage:(int32_t)usage { mUsage = usage; }
- (int32_t)usage { return mUsage; }
- (void)setPreviewQuality:(uint32_t)quality { mPreviewQuality = quality; }
- (uint32_t)previewQuality { return mPreviewQuality; }
- (NSRect)previewBounds { return mPreviewBounds; }
- (SampleCIView*)previewView { return mPreviewView; }
- (void)setDesiredPreviewFrameRate:(float)rate { mDesiredPreviewFrameRate = rate; }
- (float)desiredPreviewFrameRate { return mDesiredPreviewFrameRate; }
- (uint32_t)frameCount { return mDecompS->frameCount(); }

- (void)setPreviewBounds:(NSRect)bounds {
  if (bounds.size.width == mPreviewBounds.size.width && bounds.size.height == mPreviewBounds.size.height) return;
  mPreviewBounds = bounds;
  [[NSNotificationCenter defaultCenter] postNotificationName:SGVideoPreviewViewBoundsChangedNotification object:self];
}

- (NSString*)summaryString { return [NSString stringWithFormat:@"[%p] SGVideo: %@", self, [self selectedDevice]]; }

// ---- the current frame --------------------------------------------------------------

- (void)setCurrentFrame:(CIImage*)frame {
  CIImage* old;
  {
    std::lock_guard<std::mutex> hold(*_video_lock);
    old = _currentImage;
    if (frame == old) return;
    _currentImage = [frame retain];
  }
  [old release];
}

- (CIImage*)copyCurrentFrame {
  std::lock_guard<std::mutex> hold(*_video_lock);
  return [_currentImage retain];
}

- (CIImage*)currentFrame { return [[self copyCurrentFrame] autorelease]; }

// ---- devices, inputs, bounds ----------------------------------------------------------

- (void)logDevice:(size_t)i {
  char line[320];
  std::snprintf(line, sizeof line, "Device number %zu with name %s\n", i, (*mDevices)[i].name.c_str());
  CPPBridge::notification(line);
}

- (NSString*)selectedDevice {
  if (mDevice >= mDevices->size() || mInput >= (*mDevices)[mDevice].inputs.size()) return nil;
  return [NSString stringWithUTF8String:(*mDevices)[mDevice].inputs[mInput].c_str()];
}

- (NSRect)srcVideoBounds {
  NSString* selected = [self selectedDevice];
  CPPBridge::systemLog([[NSString stringWithFormat:@"Selected Video Device = %@", selected] UTF8String]);
  if (mDevice >= mDevices->size()) return NSZeroRect;
  const Device& d = (*mDevices)[mDevice];
  NSRect r = NSMakeRect(0, 0, d.width, d.height);
  if (d.width == 1600 && d.height == 1200 && selected != nil && [selected rangeOfString:@"iSight"].location != NSNotFound) {
    CPPBridge::systemLog("Caught IIDC Driver for iSight: Set bounds to 0,0,640,480");
    r = NSMakeRect(0, 0, 640, 480);
  }
  CPPBridge::systemLog(formatted("Src Video Rect  %f,%f,%f,%f", r.origin.x, r.origin.y, r.size.width, r.size.height).c_str());
  return r;
}

- (NSRect)outputBounds { return mOffscreen; }

- (BOOL)setOutputBounds:(NSRect)b {
  // A side under 1 leaves no picture to scale into, and the feed would stop
  // for good: refused, the bounds kept.
  if (!(b.size.width >= 1) || !(b.size.height >= 1)) {
    CPPBridge::error("Video bounds must be at least 1x1");
    return NO;
  }
  if (b.size.width < 10 && b.size.height < 10) b = mOffscreen;
  CPPBridge::systemLog(formatted("Try to set video device bounds %f,%f,%f,%f", b.origin.x, b.origin.y, b.size.width,
                                 b.size.height).c_str());
  if (b.size.width >= 1 && b.size.height >= 1)
    mOffscreen = NSMakeRect(0, 0, side_of(b.size.width), side_of(b.size.height));
  const NSRect o = mOffscreen;
  CPPBridge::notification(
      formatted("Video Bounds set to %f,%f,%f,%f\n", o.origin.x, o.origin.y, o.size.width, o.size.height).c_str());
  return YES;
}

- (int32_t)setDevice:(int64_t)device {
  [_sg stop];
  *mDevices = [_sg seqGrabComponent]->devices();
  if (device < 0 || static_cast<uint64_t>(device) >= mDevices->size()) {
    CPPBridge::error("Bad device number\n");
    return -1;
  }
  mDevice = static_cast<size_t>(device);
  mInput = 0;
  return [_sg preview];
}

- (int32_t)setDeviceInput:(int64_t)input {
  [_sg stop];
  const size_t inputs = mDevice < mDevices->size() ? (*mDevices)[mDevice].inputs.size() : 0;
  if (input < 0 || static_cast<uint64_t>(input) >= std::max<size_t>(inputs, 1)) {
    CPPBridge::error("Bad device input number\n");
    return -1;
  }
  mInput = static_cast<size_t>(input);
  return [_sg preview];
}

- (void)listDevicesAndInputs {
  *mDevices = [_sg seqGrabComponent]->devices();
  for (size_t i = 0; i < mDevices->size(); i++) {
    [self logDevice:i];
    const Device& d = (*mDevices)[i];
    if (d.inputs.empty()) CPPBridge::notification("No Active Inputs\n");
    for (const std::string& input : d.inputs) CPPBridge::notification(("Input: \"" + input + "\"\n").c_str());
  }
}

// The settings dialog has no counterpart: the device's formats go to the log.
- (int32_t)showSettingsDialog {
  if (mDevice >= mDevices->size()) return -1;
  const Device& d = (*mDevices)[mDevice];
  CPPBridge::notification(("Video formats of " + d.name + ":\n").c_str());
  for (const std::string& f : d.formats) CPPBridge::notification(("  " + f + "\n").c_str());
  return 0;
}

- (void)printCompressionTypes {
  if (mCapture == nullptr) return;
  const AVCodecParameters* p = mCapture->parameters();
  char type[17];
  tlv::AUHost::StringForOSType(p->codec_tag, type);
  const AVCodecDescriptor* d = avcodec_descriptor_get(p->codec_id);
  char line[256];
  std::snprintf(line, sizeof line, "VD CompressionTypes Type:%s TypeName:%s Name:%s\n", type,
                avcodec_get_name(p->codec_id), d != nullptr && d->long_name != nullptr ? d->long_name : "");
  CPPBridge::log(line);
}

- (NSDictionary*)settingsEntry {
  const NSRect o = mOffscreen;
  return [NSDictionary dictionaryWithObjectsAndKeys:[NSNumber numberWithUnsignedLongLong:mDevice], @"device",
                                                    [NSNumber numberWithUnsignedLongLong:mInput], @"input",
                                                    [NSArray arrayWithObjects:[NSNumber numberWithDouble:o.size.width],
                                                                              [NSNumber numberWithDouble:o.size.height], nil],
                                                    @"bounds", [NSNumber numberWithFloat:mDesiredPreviewFrameRate],
                                                    @"rate", nil];
}

- (void)applySettingsEntry:(NSDictionary*)entry {
  if (![entry isKindOfClass:[NSDictionary class]]) return;
  id device = [entry objectForKey:@"device"], input = [entry objectForKey:@"input"];
  id bounds = [entry objectForKey:@"bounds"], rate = [entry objectForKey:@"rate"];
  if ([device isKindOfClass:[NSNumber class]] && [device unsignedLongLongValue] < mDevices->size())
    mDevice = static_cast<size_t>([device unsignedLongLongValue]);
  if ([input isKindOfClass:[NSNumber class]]) mInput = static_cast<size_t>([input unsignedLongLongValue]);
  if ([bounds isKindOfClass:[NSArray class]] && [bounds count] == 2)
    [self setOutputBounds:NSMakeRect(0, 0, [[bounds objectAtIndex:0] doubleValue], [[bounds objectAtIndex:1] doubleValue])];
  if ([rate isKindOfClass:[NSNumber class]]) mDesiredPreviewFrameRate = [rate floatValue];
}

// ---- the capture ----------------------------------------------------------------------

- (int32_t)startCapture {
  [self endCapture];
  if (mDevice >= mDevices->size()) *mDevices = [_sg seqGrabComponent]->devices();
  tlv::platform::video::OpenRequest request;
  request.device = mDevice;
  request.input = mInput;
  request.rate = mDesiredPreviewFrameRate;
  std::string why;
  std::unique_ptr<tlv::platform::video::Capture> c = [_sg seqGrabComponent]->open(request, why);
  if (c == nullptr || !mDecompS->configure(c->parameters(), c->timeBase(), mDesiredPreviewFrameRate, why)) {
    CPPBridge::systemLog(("live video: " + why).c_str());
    CPPBridge::error(CAMERA_UNAVAILABLE);
    return -1;
  }
  mCapture = c.release();
  mPacket = av_packet_alloc();
  mTimeScale = mCapture->timeBase().den;
  mLastTime = 0;
  mMinPreviewFrameDuration = mDesiredPreviewFrameRate > 0 ? static_cast<int64_t>(mTimeScale / mDesiredPreviewFrameRate) : 0;
  CPPBridge::systemLog("New Video Decompression Session");
  [self printCompressionTypes];
  const AVCodecParameters* p = mCapture->parameters();
  CPPBridge::notification(
      formatted("Decompressed Image Size  width:%f height:%f\n", p->width, p->height, 0, 0).c_str());
  [self setPreviewBounds:NSMakeRect(0, 0, p->width, p->height)];
  return 0;
}

- (void)endCapture {
  delete mCapture;
  mCapture = nullptr;
  av_packet_free(&mPacket);
  mDecompS->close();
}

- (void)interruptCapture {
  if (mCapture != nullptr) mCapture->interrupt();
}

- (int32_t)capturePacketDecoding:(BOOL)decode {
  const int read = mCapture->read(mPacket);
  if (read < 0) return read;
  // A preview keeps its frames only while the usage says preview.
  if (!decode || (mUsage & SGChanUsagePreview) == 0) return 0;
  // The output size stays while the capture runs: it changes only while the
  // grabber is stopped.
  const int width = mOffscreen.size.width >= 1 ? static_cast<int>(mOffscreen.size.width) : mCapture->parameters()->width;
  const int height =
      mOffscreen.size.height >= 1 ? static_cast<int>(mOffscreen.size.height) : mCapture->parameters()->height;
  tlv::livevideo::Picture picture;
  std::string why;
  const auto outcome = mDecompS->process(mPacket, width, height, picture, why);
  mLastTime = mDecompS->lastTime();
  if (outcome == tlv::livevideo::FramePipeline::Outcome::failed) {
    CPPBridge::systemLog(("live video: " + why).c_str());
    CPPBridge::error("Bad Video Setting .. Probably an invalid compression setting\n");
    return -1;
  }
  if (outcome == tlv::livevideo::FramePipeline::Outcome::picture) [self setCurrentFrame:image_of(picture)];
  return 0;
}

@end
