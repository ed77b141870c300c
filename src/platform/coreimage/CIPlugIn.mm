// Core Image's plug-in loader (CIPlugIn.h).
// Thread: any.
#import "platform/coreimage/CIPlugIn.h"

@implementation CIPlugIn
+ (void)loadAllPlugIns {
}
+ (void)loadNonExecutablePlugIns {
}
@end
