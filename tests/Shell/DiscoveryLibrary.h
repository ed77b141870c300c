// A user library folder for talvoro whose preferences hold "discovery" as a
// test wants it, written by the shell's own preferences object.
// Thread: the test's.
#pragma once

#import <Foundation/Foundation.h>

#include <string>

#import "Shell/TalvoroResources.h"

namespace tlv_test {

inline std::string discovery_library(const std::string& dir, bool discovery) {
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  tlv::shell::ShellOptions o;
  o.resources = TLV_RESOURCES_DIR;
  o.process.userLibraryFolder = dir;
  TalvoroResources* d = [[[TalvoroResources alloc] initWithShellOptions:o] autorelease];
  [d fillDefaultsAndMigrate];
  [d->_preferences setObject:[NSNumber numberWithBool:discovery] forKey:@"discovery"];
  [d saveToFile:[d pathToFile]];
  [pool drain];
  return dir;
}

}  // namespace tlv_test
