// Core Image's plug-in loader. Our filters are built in (CIFilter.h) and no
// plug-in format exists here, so loading finds none.
// Thread: any.
#pragma once

#import <Foundation/Foundation.h>

@interface CIPlugIn : NSObject
+ (void)loadAllPlugIns;
+ (void)loadNonExecutablePlugIns;
@end
