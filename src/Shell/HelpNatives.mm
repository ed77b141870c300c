// The help natives: an entry of the documentation dictionary printed in the
// log window (and written as an HTML file of our own when a folder is
// given), the near matches of a name with no entry, and the list of entries.
// Thread: executer of the calling process.
#import <AppKit/AppKit.h>

#include <string>
#include <vector>

#include "CPPBridge/CPPBridge.h"
#include "NativeScheme/NativeRegistry.h"
#include "NativeScheme/NativeScheme.h"
#include "Shell/ShellRules.h"
#import "Shell/LogView.h"
#import "Shell/TalvoroResources.h"
#include "scheme/heap.h"
#include "scheme/native_args.h"
#include "scheme/scheme_hooks.h"

namespace tlv {

namespace {

using shell::HelpEntry;
using shell::HelpRun;
using shell::HelpStyle;

TalvoroResources* delegate() { return static_cast<TalvoroResources*>(NativeScheme::RESOURCES.load()); }

std::optional<std::string> text(id v) {
  if ([v isKindOfClass:[NSString class]]) return std::string([v UTF8String]);
  return std::nullopt;
}

std::vector<std::string> lines(id v) {
  std::vector<std::string> out;
  if (![v isKindOfClass:[NSArray class]]) return out;
  for (NSUInteger i = 0; i < [v count]; i++)
    if (auto t = text([v objectAtIndex:i])) out.push_back(*t);
  return out;
}

HelpEntry entry_of(NSString* name, NSDictionary* e) {
  HelpEntry h;
  h.name = [name UTF8String];
  h.shortText = text([e objectForKey:@"short"]);
  h.returns = text([e objectForKey:@"returns"]);
  if ([[e objectForKey:@"long"] isKindOfClass:[NSArray class]]) h.longLines = lines([e objectForKey:@"long"]);
  id args = [e objectForKey:@"arguments"];
  if ([args isKindOfClass:[NSDictionary class]]) {
    NSEnumerator* keys = [args keyEnumerator];
    for (id k; (k = [keys nextObject]) != nil;)
      if (auto key = text(k)) h.arguments.push_back({*key, text([args objectForKey:k]).value_or("(null)")});
  }
  h.examples = lines([e objectForKey:@"examples"]);
  h.related = text([e objectForKey:@"related"]);
  return h;
}

std::string css(NSColor* c) {
  NSColor* rgb = [c colorUsingColorSpaceName:NSDeviceRGBColorSpace];
  if (rgb == nil) return "black";
  char buf[16];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", int([rgb redComponent] * 255 + 0.5),
                int([rgb greenComponent] * 255 + 0.5), int([rgb blueComponent] * 255 + 0.5));
  return buf;
}

NSColor* style_colour(NSDictionary* prefs, HelpStyle s) {
  NSString* key = s == HelpStyle::title ? @"editor_scheme_colour" : s == HelpStyle::heading ? @"editor_number"
                                                                                            : @"editor_fg";
  id c = [prefs objectForKey:key];
  return [c isKindOfClass:[NSColor class]] ? c : [NSColor blackColor];
}

// The runs as one attributed text. Fonts need the application: headless the
// text carries its colours and links only (it goes to standard output anyway).
NSAttributedString* attributed(const std::vector<HelpRun>& runs, NSDictionary* prefs, bool windowed) {
  NSMutableAttributedString* all = [[[NSMutableAttributedString alloc] init] autorelease];
  for (const HelpRun& r : runs) {
    NSMutableDictionary* a = [NSMutableDictionary dictionary];
    [a setObject:style_colour(prefs, r.style) forKey:NSForegroundColorAttributeName];
    if (windowed) {
      const double size = r.style == HelpStyle::title ? 14 : r.style == HelpStyle::heading ? 12 : 11;
      NSFont* f = [NSFont fontWithName:@"DejaVu Sans Mono" size:size];
      if (f) [a setObject:f forKey:NSFontAttributeName];
    }
    if (!r.link.empty()) [a setObject:[NSString stringWithUTF8String:r.link.c_str()] forKey:NSLinkAttributeName];
    NSString* s = [NSString stringWithUTF8String:r.text.c_str()];
    if (s == nil) continue;
    NSAttributedString* piece = [[NSAttributedString alloc] initWithString:s attributes:a];
    [all appendAttributedString:piece];
    [piece release];
  }
  return all;
}

void append_attributed(NSAttributedString* text, TalvoroResources* d) {
  LogView* log = d ? [d getTlvLogView] : nil;
  if (log != nil)
    [log logAttr:text];
  else
    CPPBridge::append(CPPBridge::Style::normal, [[text string] UTF8String]);
}

// The names whose key, summary, returns or description lines contain `name`.
NSMutableArray* near_matches(NSDictionary* doc, NSString* name) {
  NSMutableArray* found = [NSMutableArray array];
  NSEnumerator* keys = [doc keyEnumerator];
  for (id key; (key = [keys nextObject]) != nil;) {
    NSDictionary* e = [doc objectForKey:key];
    BOOL match = [key isKindOfClass:[NSString class]] && [key rangeOfString:name].location != NSNotFound;
    if (!match && [e isKindOfClass:[NSDictionary class]]) {
      for (NSString* field : {@"returns", @"short"}) {
        id v = [e objectForKey:field];
        if ([v isKindOfClass:[NSString class]] && [v rangeOfString:name].location != NSNotFound) match = YES;
      }
      id longLines = [e objectForKey:@"long"];
      if ([longLines isKindOfClass:[NSArray class]])
        for (NSUInteger i = 0; i < [longLines count] && !match; i++) {
          id l = [longLines objectAtIndex:i];
          if ([l isKindOfClass:[NSString class]] && [l rangeOfString:name].location != NSNotFound) match = YES;
        }
    }
    if (match) [found addObject:key];
  }
  return found;
}

}  // namespace

cell* NativeScheme::tlvHelp(scheme* sc, cell* args) {
  NSString* name = [NSString stringWithUTF8String:symname(argument(args, 0))];
  const bool examples = has_argument(args, 1) && argument(args, 1) == sc->T;
  cell* folder = has_argument(args, 2) ? argument(args, 2) : sc->F;
  TalvoroResources* d = delegate();
  NSDictionary* doc = d ? [d getDocumentation] : nil;
  NSDictionary* prefs = d ? [d getPreferencesDictionary] : nil;
  id e = [doc objectForKey:name];
  if (![e isKindOfClass:[NSDictionary class]]) {
    NSMutableArray* found = near_matches(doc, name);
    if ([found count] == 0) {
      CPPBridge::append(CPPBridge::Style::notification,
                        [[NSString stringWithFormat:@"No documentation found for %@\n", name] UTF8String]);
      return sc->F;
    }
    scheme_system_log([[NSString stringWithFormat:@"OUTPUT %@", found] UTF8String]);
    CPPBridge::append(CPPBridge::Style::notification,
                      [[NSString stringWithFormat:@"List of possible function matches\n%@\n", found] UTF8String]);
    return sc->T;
  }
  const bool toFolder = is_string(folder);
  std::vector<HelpRun> runs = shell::help_runs(entry_of(name, e), examples, toFolder);
  if (toFolder) {
    const std::string html = shell::help_html([name UTF8String], runs, css(style_colour(prefs, HelpStyle::title)),
                                              css(style_colour(prefs, HelpStyle::heading)),
                                              css(style_colour(prefs, HelpStyle::body)));
    NSString* path = [NSString stringWithFormat:@"%s/%s.html", string_value(folder),
                                                shell::help_file_name([name UTF8String]).c_str()];
    [[NSString stringWithUTF8String:html.c_str()] writeToFile:path
                                                   atomically:YES
                                                     encoding:NSASCIIStringEncoding
                                                        error:NULL];
  }
  runs.push_back({HelpStyle::body, "\n\n", ""});
  append_attributed(attributed(runs, prefs, d && [d windowed]), d);
  return sc->T;
}

cell* NativeScheme::tlvHelpList(scheme* sc, cell*) {
  TalvoroResources* d = delegate();
  NSArray* keys = d ? [[d getDocumentation] allKeys] : nil;
  cell* v = mk_vector(sc, static_cast<int32_t>([keys count]));
  gc_protected keep(sc, v);
  for (NSUInteger i = 0; i < [keys count]; i++) {
    id k = [keys objectAtIndex:i];
    set_vector_elem(sc, v, static_cast<int64_t>(i),
                    mk_string(sc, [k isKindOfClass:[NSString class]] ? [k UTF8String] : [[k description] UTF8String]));
  }
  return v;
}

extern "C" const NativeRows tlv_native_rows_help{
    {16, "sys:talvoro-help", NativeScheme::tlvHelp},
    {17, "sys:help-entries", NativeScheme::tlvHelpList},
};

}  // namespace tlv
