// An observer that keeps the names of the notifications it is sent, in
// order, for tests of what the grabber and its channels post.
// Thread: the one that posts (the tests post on their own).
#pragma once

#import <Foundation/Foundation.h>

#include <string>
#include <vector>

@interface TLVNotificationRecorder : NSObject {
 @public
  std::vector<std::string>* names;  // owned (an Objective-C field gets no C++ constructor)
}
- (void)posted:(NSNotification*)n;
@end
