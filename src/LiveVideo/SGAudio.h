// The grabber's sound channel: the sound-input channel's properties, their
// change callbacks as notifications, and a chain of up to six effect units
// over the captured sound before it is mixed (EffectChain.h). No grabber
// here has sound input: initWithSeqGrab: says so and answers nil; a channel
// given with initWithSeqGrab:channel: (tests' own) runs the whole logic.
// Thread: the grabber's (main) thread; property notifications on the
// channel's listener thread; the pre-mix render on its audio thread.
#pragma once

#import <Foundation/Foundation.h>

#include <vector>

#import "LiveVideo/SGChan.h"
#include "LiveVideo/EffectChain.h"
#include "LiveVideo/SoundChannel.h"

@interface SGAudio : SGChan {
  tlv::livevideo::SoundChannel* mChan;       // not owned: the channel component outlives this object
  tlv::livevideo::EffectChain* mFXUnits;     // owned: the effect chain, first unit first
}

// "Sound input through the video grabber is not available on this
// platform": the error line, and nil.
- (id)initWithSeqGrab:(SeqGrab*)grabber;
// Ours: the channel object over a sound channel: added to the grabber with
// usage record and preview, listening to every property that notifies.
- (id)initWithSeqGrab:(SeqGrab*)grabber channel:(tlv::livevideo::SoundChannel*)channel;

- (std::vector<tlv::au::Unit*>)fxUnits;
- (uint32_t)fxUnitsCount;

- (int32_t)getPropertyInfoWithClass:(uint32_t)propertyClass
                                 id:(uint32_t)propertyId
                               type:(uint32_t*)type
                               size:(uint32_t*)size
                              flags:(uint32_t*)flags;
- (int32_t)getPropertyWithClass:(uint32_t)propertyClass
                             id:(uint32_t)propertyId
                           size:(uint32_t)size
                        address:(void*)address
                       sizeUsed:(uint32_t*)used;
- (int32_t)setPropertyWithClass:(uint32_t)propertyClass
                             id:(uint32_t)propertyId
                           size:(uint32_t)size
                        address:(const void*)address;

// The 'audo' '#dva' device dictionaries, and those whose 'prev' or 'rec '
// value is true.
- (NSArray*)deviceList;
- (NSArray*)previewCapableDeviceList;
- (NSArray*)recordCapableDeviceList;

// Posts the property's notification (object: the channel); a change of the
// record format, or its device's death, sets the chain up again.
- (void)notifyOfChangeInPropClass:(uint32_t)propertyClass id:(uint32_t)propertyId;

// The chain's insert and remove (EffectChain.h).
- (tlv::au::Unit*)insertAUFXUnit:(tlv::au::ComponentDescription)description;
- (BOOL)removeAUFXUnit:(tlv::au::Unit*)unit;
@end
