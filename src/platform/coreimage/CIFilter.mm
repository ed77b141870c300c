// Core Image's filters by name (CIFilter.h).
// Thread: any, one thread a filter.
#import "platform/coreimage/CIFilter.h"

#import <Foundation/NSAffineTransform.h>

#include <cmath>
#include <cstring>

#import "platform/coreimage/CIColor.h"
#import "platform/coreimage/CIVector.h"
#include "platform/coreimage/FilterTable.h"

NSString* const kCIAttributeFilterName = @"CIAttributeFilterName";
NSString* const kCIAttributeFilterDisplayName = @"CIAttributeFilterDisplayName";
NSString* const kCIAttributeFilterCategories = @"CIAttributeFilterCategories";
NSString* const kCIAttributeClass = @"CIAttributeClass";
NSString* const kCIAttributeType = @"CIAttributeType";
NSString* const kCIAttributeDefault = @"CIAttributeDefault";
NSString* const kCIAttributeMin = @"CIAttributeMin";
NSString* const kCIAttributeSliderMin = @"CIAttributeSliderMin";
NSString* const kCIAttributeSliderMax = @"CIAttributeSliderMax";
NSString* const kCIAttributeDisplayName = @"CIAttributeDisplayName";
NSString* const kCIOutputImageKey = @"outputImage";
NSString* const kCIInputImageKey = @"inputImage";

namespace {

using tlv::coreimage::FilterSpec;
using tlv::coreimage::InputKind;
using tlv::coreimage::InputSpec;

// ---- helpers -------------------------------------------------------------------

NSString* ns(const char* text) { return [NSString stringWithUTF8String:text]; }

NSString* class_name_of(InputKind kind) {
  switch (kind) {
    case InputKind::image: return @"CIImage";
    case InputKind::number: return @"NSNumber";
    case InputKind::colour: return @"CIColor";
    case InputKind::vector: return @"CIVector";
    case InputKind::transform: return @"NSAffineTransform";
  }
  return @"NSObject";
}

// A new default value, or nil for images.
id default_of(const InputSpec& input) {
  const std::vector<double>& d = input.defaults;
  switch (input.kind) {
    case InputKind::image: return nil;
    case InputKind::number: return [NSNumber numberWithDouble:d[0]];
    case InputKind::colour: return [CIColor colorWithRed:d[0] green:d[1] blue:d[2] alpha:d[3]];
    case InputKind::vector: {
      std::vector<CGFloat> v(d.begin(), d.end());
      return [CIVector vectorWithValues:v.data() count:v.size()];
    }
    case InputKind::transform: return [NSAffineTransform transform];
  }
  return nil;
}

const InputSpec* input_named(const FilterSpec& f, NSString* key) {
  const char* k = [key UTF8String];
  if (k == nullptr) return nullptr;
  for (const InputSpec& i : f.inputs)
    if (std::strcmp(i.key, k) == 0) return &i;
  return nullptr;
}

// The filter's values as its output reads them.
class DictionaryInputs final : public tlv::coreimage::FilterInputs {
 public:
  explicit DictionaryInputs(NSDictionary* values) : values_(values) {}

  tlv::coreimage::NodeRef image(const char* key) const override {
    id v = value(key, [CIImage class]);
    return v != nil ? [static_cast<CIImage*>(v) node] : nullptr;
  }
  bool number(const char* key, double& out) const override {
    id v = value(key, [NSNumber class]);
    if (v != nil) out = [v doubleValue];
    return v != nil;
  }
  bool colour(const char* key, tlv::drawing::Colour& out) const override {
    CIColor* v = value(key, [CIColor class]);
    if (v != nil) out = {[v red], [v green], [v blue], [v alpha]};
    return v != nil && std::isfinite(out.r + out.g + out.b + out.a);
  }
  bool vector(const char* key, std::vector<double>& out) const override {
    CIVector* v = value(key, [CIVector class]);
    if (v == nil) return false;
    out.clear();
    for (size_t i = 0; i < [v count]; i++) out.push_back([v valueAtIndex:i]);
    return true;
  }
  bool transform(const char* key, tlv::drawing::Affine& out) const override {
    NSAffineTransform* v = value(key, [NSAffineTransform class]);
    if (v == nil) return false;
    const NSAffineTransformStruct s = [v transformStruct];
    out = {s.m11, s.m12, s.m21, s.m22, s.tX, s.tY};
    return true;
  }

 private:
  id value(const char* key, Class kind) const {
    id v = [values_ objectForKey:ns(key)];
    return [v isKindOfClass:kind] ? v : nil;
  }
  NSDictionary* values_;
};

}  // namespace

@implementation CIFilter

+ (CIFilter*)filterWithName:(NSString*)name {
  const FilterSpec* spec = tlv::coreimage::filter_spec([name UTF8String]);
  if (spec == nullptr) return nil;
  CIFilter* filter = [[[self alloc] init] autorelease];
  filter->spec_ = spec;
  filter->values_ = [[NSMutableDictionary alloc] init];
  return filter;
}

+ (NSArray*)filterNamesInCategory:(NSString*)category {
  return [self filterNamesInCategories:category != nil ? [NSArray arrayWithObject:category] : nil];
}

+ (NSArray*)filterNamesInCategories:(NSArray*)categories {
  NSMutableArray* names = [NSMutableArray array];
  for (const FilterSpec& f : tlv::coreimage::filter_specs()) {
    bool all = true;
    for (NSUInteger i = 0; i < [categories count]; i++) {
      id wanted = [categories objectAtIndex:i];
      bool has = false;
      for (const char* c : f.categories) has = has || [wanted isEqual:ns(c)];
      all = all && has;
    }
    if (all) [names addObject:ns(f.name)];
  }
  [names sortUsingSelector:@selector(compare:)];
  return names;
}

- (void)dealloc {
  [values_ release];
  [super dealloc];
}

- (NSString*)name {
  return ns(spec_->name);
}

- (void)setDefaults {
  for (const InputSpec& input : spec_->inputs) {
    id value = default_of(input);
    if (value != nil) [values_ setObject:value forKey:ns(input.key)];
  }
}

- (void)setValue:(id)value forKey:(NSString*)key {
  if (input_named(*spec_, key) == nullptr) {
    [super setValue:value forKey:key];
    return;
  }
  if (value == nil)
    [values_ removeObjectForKey:key];
  else
    [values_ setObject:value forKey:key];
}

- (id)valueForKey:(NSString*)key {
  if ([key isEqual:kCIOutputImageKey]) return [self outputImage];
  if (input_named(*spec_, key) != nullptr) return [values_ objectForKey:key];
  return [super valueForKey:key];
}

- (NSArray*)inputKeys {
  NSMutableArray* keys = [NSMutableArray array];
  for (const InputSpec& input : spec_->inputs) [keys addObject:ns(input.key)];
  return keys;
}

- (NSArray*)outputKeys {
  return [NSArray arrayWithObject:kCIOutputImageKey];
}

- (NSDictionary*)attributes {
  NSMutableDictionary* all = [NSMutableDictionary dictionary];
  [all setObject:ns(spec_->name) forKey:kCIAttributeFilterName];
  [all setObject:ns(spec_->displayName) forKey:kCIAttributeFilterDisplayName];
  NSMutableArray* categories = [NSMutableArray array];
  for (const char* c : spec_->categories) [categories addObject:ns(c)];
  [all setObject:categories forKey:kCIAttributeFilterCategories];
  for (const InputSpec& input : spec_->inputs) {
    NSMutableDictionary* one = [NSMutableDictionary dictionary];
    [one setObject:class_name_of(input.kind) forKey:kCIAttributeClass];
    if (input.type != nullptr) [one setObject:ns(input.type) forKey:kCIAttributeType];
    id value = default_of(input);
    if (value != nil) [one setObject:value forKey:kCIAttributeDefault];
    if (!std::isnan(input.minimum)) [one setObject:[NSNumber numberWithDouble:input.minimum] forKey:kCIAttributeMin];
    if (!std::isnan(input.sliderMinimum))
      [one setObject:[NSNumber numberWithDouble:input.sliderMinimum] forKey:kCIAttributeSliderMin];
    if (!std::isnan(input.sliderMaximum))
      [one setObject:[NSNumber numberWithDouble:input.sliderMaximum] forKey:kCIAttributeSliderMax];
    [all setObject:one forKey:ns(input.key)];
  }
  return all;
}

- (CIImage*)outputImage {
  const DictionaryInputs inputs(values_);
  return [CIImage imageWithNode:spec_->output(inputs)];
}

- (NSString*)description {
  NSMutableString* s = [NSMutableString stringWithFormat:@"<%s:", spec_->name];
  for (const InputSpec& input : spec_->inputs) {
    id value = [values_ objectForKey:ns(input.key)];
    [s appendFormat:@" %s=%@", input.key, value != nil ? [value description] : @"nil"];
  }
  [s appendString:@">"];
  return s;
}

@end
