// The grabber's sound channel (SGAudio.h): properties, their
// notifications, and the effect chain.
// Thread: see SGAudio.h.
#import "LiveVideo/SGAudio.h"

#include <cstdio>
#include <cstring>

#include "CPPBridge/CPPBridge.h"
#import "LiveVideo/SeqGrab.h"

namespace {

using namespace tlv::livevideo;

struct notice {
  uint32_t propertyClass, propertyId;
  NSString* name;
  bool setsUpTheChain;
};

const notice NOTICES[] = {
    {sgaudio::ClassPreview, tlv::au::fourcc("frmt"), @"SGAudioPreviewDeviceStreamFormatChangedNotification", false},
    {sgaudio::ClassPreview, tlv::au::fourcc("#frm"), @"SGAudioPreviewDeviceStreamFormatListChangedNotification", false},
    {sgaudio::ClassPreview, tlv::au::fourcc("otpt"), @"SGAudioPreviewDeviceOutputSelectionChangedNotification", false},
    {sgaudio::ClassPreview, tlv::au::fourcc("#otp"), @"SGAudioPreviewDeviceOutputListChangedNotification", false},
    {sgaudio::ClassPreview, tlv::au::fourcc("used"), @"SGAudioPreviewDeviceInUseChangedNotification", false},
    {sgaudio::ClassPreview, tlv::au::fourcc("hogg"), @"SGAudioPreviewDeviceHoggedChangedNotification", false},
    {sgaudio::ClassPreview, tlv::au::fourcc("aliv"), @"SGAudioPreviewDeviceDiedNotification", false},
    {sgaudio::ClassRecord, tlv::au::fourcc("frmt"), @"SGAudioRecordDeviceStreamFormatChangedNotification", true},
    {sgaudio::ClassRecord, tlv::au::fourcc("#frm"), @"SGAudioRecordDeviceStreamFormatListChangedNotification", false},
    {sgaudio::ClassRecord, tlv::au::fourcc("inpt"), @"SGAudioRecordDeviceInputSelectionNotification", false},
    {sgaudio::ClassRecord, tlv::au::fourcc("#inp"), @"SGAudioRecordDeviceInputListChangedNotification", false},
    {sgaudio::ClassRecord, tlv::au::fourcc("used"), @"SGAudioRecordDeviceInUseChangedNotification", false},
    {sgaudio::ClassRecord, tlv::au::fourcc("hogg"), @"SGAudioRecordDeviceHoggedChangedNotification", false},
    {sgaudio::ClassRecord, tlv::au::fourcc("aliv"), @"SGAudioRecordDeviceDiedNotification", true},
    {sgaudio::ClassOutput, tlv::au::fourcc("#dva"), @"SGAudioDeviceListChangedNotification", false},
    {sgaudio::ClassOutput, tlv::au::fourcc("frmt"), @"SGAudioOutputStreamFormatChangedNotification", false},
};

// A code's four bytes as text, the most significant first.
struct code_text {
  explicit code_text(uint32_t code) {
    for (int i = 0; i < 4; i++) text[i] = static_cast<char>(code >> (24 - 8 * i));
  }
  char text[5] = {0};
};

void property_changed(void* object, uint32_t propertyClass, uint32_t propertyId) {
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  [static_cast<SGAudio*>(object) notifyOfChangeInPropClass:propertyClass id:propertyId];
  [pool drain];
}

// An object property (a dictionary or an array) the channel hands out.
id object_property(SoundChannel* channel, uint32_t propertyClass, uint32_t propertyId) {
  id object = nil;
  uint32_t used = 0;
  if (channel->getProperty(propertyClass, propertyId, sizeof object, &object, &used) != 0 || used != sizeof object)
    return nil;
  return object;
}

}  // namespace

@interface SGAudio ()
- (NSArray*)devicesWith:(NSString*)key;
@end

@implementation SGAudio

- (id)initWithSeqGrab:(SeqGrab*)grabber {
  CPPBridge::error("Sound input through the video grabber is not available on this platform");
  [self release];
  return nil;
}

- (id)initWithSeqGrab:(SeqGrab*)grabber channel:(SoundChannel*)channel {
  if (channel == nullptr) {
    [self release];
    return nil;
  }
  if ((self = [super initWithSeqGrab:grabber]) == nil) return nil;
  mChan = channel;
  mFXUnits = new EffectChain(*channel);
  [grabber addChannel:self];
  mChanUsage = SGChanUsageRecord | SGChanUsagePreview;
  uint32_t type = 0, size = 0, flags = 0;
  if (channel->getPropertyInfo(sgaudio::ClassInfo, sgaudio::IdList, &type, &size, &flags) == 0 && size > 0) {
    std::vector<PropertyEntry> list(size / sizeof(PropertyEntry));
    uint32_t used = 0;
    if (channel->getProperty(sgaudio::ClassInfo, sgaudio::IdList, size, list.data(), &used) == 0)
      for (size_t i = 0; i < used / sizeof(PropertyEntry); i++)
        if (list[i].flags & sgaudio::NotifiesListeners)
          channel->addPropertyListener(list[i].propertyClass, list[i].propertyId, property_changed, self);
  }
  return self;
}

- (void)dealloc {
  delete mFXUnits;
  [super dealloc];
}

- (uint32_t)channelType { return tlv::au::fourcc("audi"); }
- (BOOL)isAudioChannel { return YES; }
- (int32_t)showSettingsDialog { return 0; }
- (std::vector<tlv::au::Unit*>)fxUnits { return mFXUnits->units(); }
- (uint32_t)fxUnitsCount { return static_cast<uint32_t>(mFXUnits->count()); }

- (int32_t)getPropertyInfoWithClass:(uint32_t)c id:(uint32_t)i type:(uint32_t*)t size:(uint32_t*)s flags:(uint32_t*)f {
  return mChan->getPropertyInfo(c, i, t, s, f);
}

- (int32_t)getPropertyWithClass:(uint32_t)c id:(uint32_t)i size:(uint32_t)s address:(void*)a sizeUsed:(uint32_t*)u {
  return mChan->getProperty(c, i, s, a, u);
}

- (int32_t)setPropertyWithClass:(uint32_t)c id:(uint32_t)i size:(uint32_t)s address:(const void*)a {
  return mChan->setProperty(c, i, s, a);
}

- (NSString*)summaryString {
  id attributes = object_property(mChan, sgaudio::ClassRecord, sgaudio::IdDeviceAttributes);
  id name = [attributes isKindOfClass:[NSDictionary class]] ? [attributes objectForKey:@"name"] : nil;
  return [NSString stringWithFormat:@"[%p] SGAudio: %@", self, name];
}

- (NSArray*)deviceList {
  id list = object_property(mChan, sgaudio::ClassOutput, sgaudio::IdDeviceList);
  return [list isKindOfClass:[NSArray class]] ? [[list retain] autorelease] : nil;
}

- (NSArray*)devicesWith:(NSString*)key {
  NSArray* all = [self deviceList];
  NSMutableArray* chosen = [NSMutableArray array];
  for (NSUInteger i = 0; i < [all count]; i++) {
    id d = [all objectAtIndex:i];
    if ([d isKindOfClass:[NSDictionary class]] && [[d objectForKey:key] boolValue]) [chosen addObject:d];
  }
  return chosen;
}

- (NSArray*)previewCapableDeviceList { return [self devicesWith:@"prev"]; }
- (NSArray*)recordCapableDeviceList { return [self devicesWith:@"rec "]; }

- (void)notifyOfChangeInPropClass:(uint32_t)propertyClass id:(uint32_t)propertyId {
  for (const notice& n : NOTICES)
    if (n.propertyClass == propertyClass && n.propertyId == propertyId) {
      if (n.setsUpTheChain) mFXUnits->reconfigure();
      [[NSNotificationCenter defaultCenter] postNotificationName:n.name object:self];
      return;
    }
  const code_text c(propertyClass), i(propertyId);
  char line[96];
  if (propertyClass == sgaudio::ClassPreview)
    std::snprintf(line, sizeof line, "Unknown SGAudioPreviewDevice property (%.4s)", i.text);
  else if (propertyClass == sgaudio::ClassRecord)
    std::snprintf(line, sizeof line, "Unknown SGAudioRecordDevice property (%.4s)", i.text);
  else if (propertyClass == sgaudio::ClassOutput)
    std::snprintf(line, sizeof line, "Unknown SGAudio property (%.4s)", i.text);
  else
    std::snprintf(line, sizeof line, "[SGAudio] Unknown property class (%.4s), id (%.4s)", c.text, i.text);
  CPPBridge::systemLog(line);
}

- (tlv::au::Unit*)insertAUFXUnit:(tlv::au::ComponentDescription)description {
  return mFXUnits->insert(description);
}

- (BOOL)removeAUFXUnit:(tlv::au::Unit*)unit { return mFXUnits->remove(unit) ? YES : NO; }

@end
