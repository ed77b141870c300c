// The notification recorder of the live video tests (NotificationRecorder.h).
#import "NotificationRecorder.h"

@implementation TLVNotificationRecorder
- (id)init {
  if ((self = [super init]) != nil) names = new std::vector<std::string>;
  return self;
}
- (void)dealloc {
  delete names;
  [super dealloc];
}
- (void)posted:(NSNotification*)n {
  names->push_back([[n name] UTF8String]);
}
@end
