// Core Image's filters by name (the table of FilterTable.h): a filter holds
// the values of its input keys, set by key, and makes an output image of
// them when asked. Inputs are unset until setDefaults or setValue:forKey:;
// an output whose inputs are missing or of another kind is nil. Keys the
// filter does not have raise, as the platform's key-value coding does.
// Thread: any; one filter is used by one thread at a time.
#pragma once

#import <Foundation/Foundation.h>

#import "platform/coreimage/CIImage.h"

namespace tlv::coreimage {
struct FilterSpec;
}

extern NSString* const kCIAttributeFilterName;
extern NSString* const kCIAttributeFilterDisplayName;
extern NSString* const kCIAttributeFilterCategories;
extern NSString* const kCIAttributeClass;
extern NSString* const kCIAttributeType;
extern NSString* const kCIAttributeDefault;
extern NSString* const kCIAttributeMin;
extern NSString* const kCIAttributeSliderMin;
extern NSString* const kCIAttributeSliderMax;
extern NSString* const kCIAttributeDisplayName;
extern NSString* const kCIOutputImageKey;
extern NSString* const kCIInputImageKey;

@interface CIFilter : NSObject {
  const tlv::coreimage::FilterSpec* spec_;
  NSMutableDictionary* values_;  // input key to value
}

// Nil for a name no filter has.
+ (CIFilter*)filterWithName:(NSString*)name;
// The names in the category (every name for nil), sorted.
+ (NSArray*)filterNamesInCategory:(NSString*)category;
// The names in every one of the categories (every name for nil), sorted.
+ (NSArray*)filterNamesInCategories:(NSArray*)categories;

- (NSString*)name;
- (void)setDefaults;
- (void)setValue:(id)value forKey:(NSString*)key;
// An input's value, or the output for "outputImage".
- (id)valueForKey:(NSString*)key;
- (NSArray*)inputKeys;
- (NSArray*)outputKeys;
// The filter's name, display name and categories, and for each input key
// its class, type, default and ranges, as the platform's attribute keys.
- (NSDictionary*)attributes;
- (CIImage*)outputImage;
@end
