// The application delegate: one object for the whole run, windowed or
// headless (then without NSApp), reached as tlv::NativeScheme::RESOURCES.
// It runs start-up and shut-down, makes processes and their REPL
// connections, keeps the preferences and the buffer records, and opens the
// log, splash and preferences windows. Its operations keep the system's
// selector names, so Scheme code reaches them through the bridge.
// Thread: main, but for the REPL list's operations (any thread).
#pragma once

#import <AppKit/AppKit.h>

#include <memory>
#include <vector>

#include "Shell/ReplList.h"
#include "Shell/Shell.h"

@class LogView;
@class REPL;

namespace tlv::shell {
// The delegate's C++ state (an object's instance variables cannot be C++
// objects with constructors here).
struct ShellState {
  ShellOptions options;
  ReplList repls;
  std::vector<std::unique_ptr<SchemeInterface>> processes;  // every process made, for the run
};
}  // namespace tlv::shell

@interface TalvoroResources : NSObject {
 @public
  tlv::shell::ShellState* state_;
  NSWindow* prefsWindow;
  id primarySchemeDocument;          // the primary editor; none until the editor comes
  NSMutableArray* _zolt_keywords;
  NSMutableArray* _scheme_keywords;
  NSMutableArray* _specialforms;
  NSMutableArray* _vardict;          // the buffer records; windowed only (nil headless)
  NSMutableDictionary* _preferences;
  NSMutableArray* _process_names_array;
  NSNumber* _preferences_version;
  NSArray* _my_window_sizes;
  BOOL started;
  NSMutableDictionary* _doc_library;
  LogView* _log;
  NSMutableArray* _services;         // the published net services, kept for the run
  BOOL quitting_;                    // the bind alert's "Quit" was chosen
  BOOL terminated_;                  // shut-down has run
  NSMutableArray* pendingFiles_;     // files to open once the first editor is there
}

- (id)initWithShellOptions:(const tlv::shell::ShellOptions&)options;
// The start-up sequence; NO when the primary or utility process could not
// be made (the alert's "Quit", or no port left).
- (BOOL)startUp;
// Whether this run has windows (NSApp exists).
- (BOOL)windowed;
// After shut-down: whether every executer has left its loop, and the end of the processes.
- (BOOL)allProcessesEnded;
- (void)releaseProcesses;

- (void)newProcess:(id)sender;
- (void)connectToProcess:(id)sender;
- (void)openSplashScreen:(id)sender;
- (void)openLogView:(id)sender;
// A new editor window; the first is the primary editor. Windowed only.
- (void)newEditor:(id)sender;
- (NSApplicationTerminateReply)applicationShouldTerminate:(NSApplication*)application;
- (void)applicationWillTerminate:(NSNotification*)notification;
// Opens the file in the primary editor, or once it is there.
- (BOOL)application:(NSApplication*)application openFile:(NSString*)path;
- (void)setTlvLog:(LogView*)log;
- (id)getSchemeEditor;
- (LogView*)getTlvLogView;
- (NSMutableDictionary*)getDocumentation;
- (NSArray*)getWindowSizes;
- (void)addBuffer:(id)argument;
- (void)close;
+ (id)sharedInstance;

// REPL list (Thread: any).
- (REPL*)getREPLWithIndex:(int)index;
- (REPL*)getREPLWithName:(NSString*)name;
- (NSUInteger)indexOfRepl:(NSString*)name;
- (void)writeString:(NSString*)text toRepl:(int)index;
- (tlv::ReplList&)repls;

// Buffer records (windowed; Thread: main).
- (NSMutableArray*)vardict;
@end

// The preferences archive and its defaults (Preferences.mm).
@interface TalvoroResources (Preferences)
- (NSString*)pathToFile;
- (void)loadFromFile:(NSString*)path;
- (void)saveToFile:(NSString*)path;
- (void)fillDefaultsAndMigrate;
- (void)openPreferences:(id)sender;
- (void)closePreferences:(id)sender;
- (void)setDefaultPreferences:(id)sender;
- (NSDictionary*)getPreferencesDictionary;
- (NSDictionary*)getKeywordsDictionary;
- (NSDictionary*)getSpecialFormsDictionary;
@end

// One REPL connection as the bridge sees it.
@interface REPL : NSObject {
 @public
  std::shared_ptr<tlv::ReplConnection>* connection_;
}
- (NSString*)getTitle;
- (void)writeString:(NSString*)text;
- (void)close;
@end
