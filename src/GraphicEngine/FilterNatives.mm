// Core Image filters by name from Scheme: a filter's output image made from
// an input image (or none, for generators) and a parameter list, the
// filter names, and a filter's input keys. Every parameter is converted
// and checked against the filter's inputs before any is set, so a bad one
// makes no output.
// Thread: executer of the calling process.
#import <Foundation/Foundation.h>

#include <string>
#include <utility>
#include <vector>

#include "GraphicEngine/GraphicEngine.h"
#include "GraphicEngine/GraphicsValues.h"
#include "ObjCBridge/ObjCTry.h"
#import "platform/coreimage/CIColor.h"
#import "platform/coreimage/CIFilter.h"
#import "platform/coreimage/CIVector.h"
#include "scheme/heap.h"
#include "scheme/native_args.h"
#include "scheme/scheme_hooks.h"

namespace tlv {

namespace {

const char* const CI_ONLY =
    "filter-image takes ciimages only (not bitmap images).  look up help on convert-image function";

// ---- helpers -------------------------------------------------------------------

void error_about(const char* what, NSString* name) {
  gfx_error(std::string(what) + " " + ([name UTF8String] != nullptr ? [name UTF8String] : ""));
}

// A parameter's value as the filter takes it: a list of three or four
// numbers a colour (the fourth its alpha, else 1), a vector of numbers a
// Core Image vector, an object cell its object, a number a single-precision
// number; nil for anything else.
id parameter_value(scheme* sc, cell* v) {
  if (is_pair(v)) {
    const int64_t n = list_length(sc, v);
    if (n != 3 && n != 4) return nil;
    double c[4] = {0, 0, 0, 1};
    cell* at = v;
    for (int64_t i = 0; i < n; i++, at = cdr(at)) {
      if (!is_number(car(at))) return nil;
      c[i] = rvalue(car(at));
    }
    return [CIColor colorWithRed:c[0] green:c[1] blue:c[2] alpha:c[3]];
  }
  if (is_vector(v)) {
    std::vector<CGFloat> values(v->_size);
    for (uint32_t i = 0; i < v->_size; i++) {
      if (!is_number(vector_elem(v, i))) return nil;
      values[i] = static_cast<float>(rvalue(vector_elem(v, i)));
    }
    return [CIVector vectorWithValues:values.data() count:values.size()];
  }
  if (is_objc(v)) {
    id object = nil;
    return gfx_object(v, object, nullptr, nullptr) ? object : nil;
  }
  if (is_number(v)) return [NSNumber numberWithFloat:static_cast<float>(rvalue(v))];
  return nil;
}

// Whether the filter has the input and the value is of its class.
bool takes(CIFilter* filter, NSString* key, id value) {
  if (![[filter inputKeys] containsObject:key]) return false;
  NSString* className = [[[filter attributes] objectForKey:key] objectForKey:kCIAttributeClass];
  Class wanted = className != nil ? NSClassFromString(className) : Nil;
  return wanted == Nil || [value isKindOfClass:wanted];
}

cell* strings_vector(scheme* sc, NSArray* strings) {
  cell* result = mk_vector(sc, static_cast<int32_t>([strings count]));
  gc_protected keep(sc, result);
  for (NSUInteger i = 0; i < [strings count]; i++)
    set_vector_elem(sc, result, static_cast<int64_t>(i), mk_string(sc, [[strings objectAtIndex:i] UTF8String]));
  return result;
}

// ---- natives -------------------------------------------------------------------

// ([image] name parameters): parameters an association list of input keys
// and values. The output image is new, retained for its cell.
cell* filter_image(scheme* sc, cell* args) {
  int at = 0;
  CIImage* input = nil;
  if (is_objc(argument(args, 0))) {
    id object = nil;
    if (!gfx_object(argument(args, 0), object, "Illegal Image. Incorrect Type", "Null Image")) return sc->F;
    if (!gfx_is_core_image(object)) {
      gfx_error(CI_ONLY);
      return sc->F;
    }
    input = object;
    at = 1;
  }
  NSString* name = [NSString stringWithUTF8String:string_value(argument(args, at))];
  CIFilter* filter = name != nil ? [CIFilter filterWithName:name] : nil;
  if (filter == nil) {
    error_about("Unknown filter", name);
    return sc->F;
  }
  [filter setDefaults];
  if (input != nil && !takes(filter, kCIInputImageKey, input)) {
    gfx_error("Error Accepts No Filter Image");
    scheme_logf(scheme_system_log, "IMG VALUE ERR: %s takes no input image", [name UTF8String]);
    return sc->F;
  }
  std::vector<std::pair<NSString*, id>> values;
  for (cell* p = has_argument(args, at + 1) ? argument(args, at + 1) : sc->NIL; p != sc->NIL; p = cdr(p)) {
    if (!is_pair(p) || !is_pair(car(p))) raise_incorrect_scheme_obj("filter-image parameters are (key . value) pairs");
    NSString* key = [NSString stringWithUTF8String:string_value(car(car(p)))];
    id value = parameter_value(sc, cdr(car(p)));
    if (key == nil || value == nil || !takes(filter, key, value)) {
      error_about("Bad filter parameter", key);
      return sc->F;
    }
    values.emplace_back(key, value);
  }
  if (input != nil) [filter setValue:input forKey:kCIInputImageKey];
  for (const auto& [key, value] : values) [filter setValue:value forKey:key];
  CIImage* output = [filter outputImage];
  if (output == nil) {
    gfx_error("Filter Image Output Error");
    scheme_logf(scheme_system_log, "IMG OUTPUT ERR: %s made no image of its inputs", [[filter description] UTF8String]);
    return sc->F;
  }
  return mk_objc(sc, [output retain]);
}

// () or (category): the names, also posted to the log window one a line.
cell* print_filters(scheme* sc, cell* args) {
  NSArray* names = nil;
  if (has_argument(args, 0) && argument(args, 0) != sc->NIL) {
    NSString* category = [NSString stringWithUTF8String:string_value(argument(args, 0))];
    names = category != nil ? [CIFilter filterNamesInCategory:category] : nil;
  } else {
    names = [CIFilter filterNamesInCategories:nil];
  }
  if (names == nil) return sc->F;
  gfx_window_notification([[names componentsJoinedByString:@"\n"] UTF8String]);
  return strings_vector(sc, names);
}

// (name): the input keys, the filter posted to the log window; none for a
// name no filter has.
cell* print_filter_params(scheme* sc, cell* args) {
  if (argument(args, 0) == sc->NIL) {
    gfx_error("Must provide filter name as argument");
    return sc->F;
  }
  NSString* name = [NSString stringWithUTF8String:string_value(argument(args, 0))];
  CIFilter* filter = name != nil ? [CIFilter filterWithName:name] : nil;
  gfx_window_notification([[NSString stringWithFormat:@"%@\n", filter] UTF8String]);
  return strings_vector(sc, filter != nil ? [filter inputKeys] : [NSArray array]);
}

}  // namespace

// ---- entry points ------------------------------------------------------------------

cell* GraphicEngine::filterImage(scheme* sc, cell* args) { return gfx_guarded(filter_image, sc, args); }
cell* GraphicEngine::printFilters(scheme* sc, cell* args) { return gfx_guarded(print_filters, sc, args); }
cell* GraphicEngine::printFilterParams(scheme* sc, cell* args) { return gfx_guarded(print_filter_params, sc, args); }

}  // namespace tlv
