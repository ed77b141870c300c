// The application delegate: the start-up sequence in its order, process
// creation with the bind alert, REPL connections, the REPL list's
// operations, and shut-down.
// Thread: main; the REPL list's operations on any thread.
#import "Shell/TalvoroResources.h"

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>

#include "AUHost/AUHost.h"
#include "AUHost/AudioFrames.h"
#include "CPPBridge/CPPBridge.h"
#import "Editor/Editor.h"
#import "Editor/SchemeDocument.h"
#include "GraphicEngine/GraphicEngine.h"
#include "MIDIRouter/MIDIRouter.h"
#include "NativeScheme/NativeScheme.h"
#include "NativeScheme/ShellServices.h"
#include "Shell/LogView.h"
#include "Shell/Publication.h"
#include "Shell/ShellRules.h"
#include "Shell/Splash.h"
#include "Shell/TextStoreContainer.h"
#include "platform/audiodriver/AudioDriver.h"
#include "platform/mainthread/MainThread.h"
#include "scheme/scheme_hooks.h"

namespace {

constexpr int LAST_PORT = 64999;

TalvoroResources* DELEGATE = nil;

void startup_step(const char* step) { CPPBridge::systemLog((std::string("Start-up: ") + step).c_str()); }

std::string text_of(NSString* s) { return s ? std::string([s UTF8String]) : std::string(); }
NSString* ns(const std::string& s) { return [NSString stringWithUTF8String:s.c_str()]; }

// The natives' face of the delegate.
class DelegateServices final : public tlv::ShellServices {
 public:
  int indexOfRepl(const std::string& name) override { return DELEGATE->state_->repls.indexOf(name); }
  bool writeStringToRepl(const std::string& text, int index) override {
    return DELEGATE->state_->repls.write(text, index);
  }
  bool newProcess(const std::string& name, int port) override {
    bool made = false;
    tlv::platform::MainThread::performAndWait([&] {
      NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
      made = [DELEGATE makeProcessNamed:ns(name) port:port checked:YES];
      [pool drain];
    });
    return made;
  }
  void connectToProcess(const std::string& name, const std::string& host, int port) override {
    tlv::platform::MainThread::performLater([name, host, port] {
      NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
      [DELEGATE connectName:ns(name) host:ns(host) port:port placeholder:YES fromView:NO];
      [pool drain];
    });
  }
};

DelegateServices SERVICES;

// MIDI system-exclusive input as an evaluation request of the receiving
// process, through its REPL connection.
bool sysex_through_repl(const std::string& process, const std::string& text) {
  tlv::ReplList& repls = DELEGATE->state_->repls;
  const int index = repls.indexOf(process);
  return index >= 0 && repls.write(text, index);
}

// The device the sample clock runs on, in one line, and the reason first
// when the chosen driver was not a driver's name or $TLV_AUDIO_FRAMES no
// block size ($TLV_AUDIO_FRAMES overrides the "audio_frames" preference).
void start_audio_host() {
  std::string problem;
  tlv::audio::selectedDriverName(tlv::AUHost::AUDIO_DRIVER, &problem);
  if (!problem.empty()) CPPBridge::error(problem.c_str());
  problem.clear();
  tlv::AUHost::FRAMES.store(tlv::selectedAudioFrames(tlv::AUHost::FRAMES.load(), &problem));
  if (!problem.empty()) CPPBridge::error(problem.c_str());
  tlv::AUHost& host = tlv::AUHost::singleton;
  host.start();
  const std::string kind = host.driverKind();
  char line[256];
  std::snprintf(line, sizeof line, "The sample clock runs on %s (%s%s), %u frames a block at %d Hz",
                host.deviceName().c_str(), kind.c_str(), kind == "null" ? ", a timer at the real rate" : "",
                host.devicePeriod(), tlv::AUHost::SAMPLERATE.load());
  CPPBridge::log(line);
}

NSString* bind_alert_text(int port) {
  return [NSString stringWithFormat:@"This is because you are (a) running another instance of Talvoro. Close the "
                                    @"other instance and restart. (b) another application is using port %d or (c) "
                                    @"OSX has not released port %d after a previous instance of Talvoro crashed in "
                                    @"which case you will need to wait and try again later.",
                                    port, port];
}

}  // namespace

@interface TalvoroResources ()
- (BOOL)makeProcessNamed:(NSString*)name port:(int)port checked:(BOOL)checked;
- (BOOL)connectName:(NSString*)name host:(NSString*)host port:(int)port placeholder:(BOOL)placeholder
           fromView:(BOOL)fromView;
- (BOOL)tryNextPortAfter:(int)port;
@end

@implementation TalvoroResources

- (id)initWithShellOptions:(const tlv::shell::ShellOptions&)options {
  if ((self = [super init]) == nil) return nil;
  state_ = new tlv::shell::ShellState{options, {}, {}};
  DELEGATE = self;
  return self;
}

- (void)dealloc {
  [_zolt_keywords release];
  [_scheme_keywords release];
  [_specialforms release];
  [_vardict release];
  [_preferences release];
  [_process_names_array release];
  [_preferences_version release];
  [_my_window_sizes release];
  [_doc_library release];
  [_log release];
  [_services release];
  [pendingFiles_ release];
  [primarySchemeDocument release];
  delete state_;
  [super dealloc];
}

- (BOOL)windowed {
  return state_->options.windowed;
}

- (BOOL)startUp {
  const tlv::shell::ShellOptions& o = state_->options;
  if ([self windowed]) [NSApp setDelegate:self];
  // The platform's thread layer goes multi-threaded before any thread of ours.
  [NSThread detachNewThreadSelector:@selector(self) toTarget:NSApp ? (id)NSApp : (id)self withObject:nil];
  scheme_logf(scheme_system_log, "multi-threaded: %d", [NSThread isMultiThreaded]);

  startup_step("MIDI router");
  tlv::MIDIRouter::ensure();
  tlv::MIDIRouter::SYSEX_REPL.store(sysex_through_repl);

  startup_step("preferences");
  [self loadFromFile:[self pathToFile]];
  if (_preferences_version != nil) {
    const float v = tlv::shell::rounded_version([_preferences_version floatValue]);
    [_preferences_version release];
    _preferences_version = [[NSNumber numberWithFloat:v] retain];
  }

  if ([self windowed]) {
    startup_step("splash");
    [self openSplashScreen:nil];
  }

  startup_step("native compiler");
  tlv::NativeScheme::SINGLETON.initLLVM(o.resources, o.process.userLibrary());

  started = NO;
  prefsWindow = nil;
  startup_step("defaults and migrations");
  [self fillDefaultsAndMigrate];

  if ([self windowed]) {
    startup_step("buffers");
    TextStoreContainer* first = [[TextStoreContainer alloc] init];
    _vardict = [[NSMutableArray alloc] initWithObjects:first, nil];
    [first release];
  }

  startup_step("documentation");
  NSString* docs = [ns(o.resources) stringByAppendingPathComponent:@"documentation.plist"];
  NSDictionary* read = [NSDictionary dictionaryWithContentsOfFile:docs];
  _doc_library = read ? [read mutableCopy] : nil;

  startup_step("audio host settings");
  tlv::AUHost::FRAMES.store([[_preferences objectForKey:@"audio_frames"] intValue]);
  // The host's rate before it starts (its initial 44100), not the device's.
  const double reaper = [[_preferences objectForKey:@"reaper_time"] doubleValue];
  tlv::AUHost::REAPER_TIME.store(static_cast<int32_t>(reaper * tlv::AUHost::SAMPLERATE.load()));
  tlv::AUHost::AUDIOUNIT_QUEUE.store([[_preferences objectForKey:@"audiounit_queue"] intValue]);
  tlv::AUHost::REAP_CALLBACKS.store([[_preferences objectForKey:@"reap_callbacks"] boolValue]);
  scheme_logf(scheme_system_log, "AUDIO FRAMES: %d", tlv::AUHost::FRAMES.load());
  scheme_logf(scheme_system_log, "AUDIO UNIT QUEUE: %d", tlv::AUHost::AUDIOUNIT_QUEUE.load());
  scheme_logf(scheme_system_log, "REAPER TIME: %d", tlv::AUHost::REAPER_TIME.load());

  startup_step("audio host");
  start_audio_host();

  _process_names_array = [[NSMutableArray alloc] init];
  _services = [[NSMutableArray alloc] init];
  tlv::NativeScheme::RESOURCES.store(self);
  tlv::NativeScheme::SHELL.store(&SERVICES);
  tlv::NativeScheme::DISCOVERY.store([[_preferences objectForKey:@"discovery"] boolValue]);
  tlv::NativeScheme::ERROR_BUFFER_SWITCH.store([[_preferences objectForKey:@"error_switch_buffer"] boolValue]);

  std::error_code ec;
  const bool startup_file = std::filesystem::exists(std::filesystem::path(o.resources) / "startup.scm", ec);
  if (!startup_file && [self windowed]) {
    startup_step("log window");
    [self openLogView:nil];
  }
  startup_step("primary process");
  if (![self makeProcessNamed:@"primary process" port:o.primaryPort checked:NO]) return NO;
  startup_step("utility process");
  if (![self makeProcessNamed:@"utility process" port:o.utilityPort checked:NO]) return NO;
  started = YES;
  for (const std::string& f : o.files) [self application:NSApp openFile:ns(f)];
  if (!startup_file) {
    startup_step("editor");
    [self newEditor:nil];
  } else if ([pendingFiles_ count] > 0) {
    CPPBridge::error("With startup.scm there is no editor to open the files named in");
  }
  if (_doc_library == nil) CPPBridge::notification("Error loading dictionary");
  scheme_system_log(text_of([_preferences description]).c_str());
  startup_step("off-screen bitmap");
  tlv::GraphicEngine::initOffscreen(1000, 1000);
  startup_step("done");
  return YES;
}

// ---- processes ----------------------------------------------------------------

- (void)newProcess:(id)sender {
  if (sender == nil) {
    [self makeProcessNamed:@"primary process" port:state_->options.primaryPort checked:NO];
  } else if ([sender isKindOfClass:[NSArray class]] && [sender count] >= 2) {
    id name = [sender objectAtIndex:0];
    if ([name isKindOfClass:[NSString class]])
      [self makeProcessNamed:name port:[[sender objectAtIndex:1] intValue] checked:YES];
  }
}

// Makes a process, trying the next port while one cannot be bound; with
// `checked`, only a named request for a port of 1025 to 64999 is taken.
- (BOOL)makeProcessNamed:(NSString*)name port:(int)port checked:(BOOL)checked {
  const std::string n = text_of(name);
  if (checked && (n.empty() || port < 1025 || port > LAST_PORT)) return NO;
  const tlv::shell::ShellOptions& o = state_->options;
  for (; port <= LAST_PORT; port++) {
    auto process = std::make_unique<tlv::SchemeInterface>(o.resources, n, port, o.process);
    if (process->start()) {
      state_->processes.push_back(std::move(process));
      [_process_names_array addObject:name];
      CPPBridge::systemLog(("Process " + n + " listens on port " + std::to_string(port)).c_str());
      const std::string& bound = o.process.bindAddress;
      NSString* host = bound.empty() || bound == "0.0.0.0" ? @"localhost" : ns(bound);
      [self connectName:name host:host port:port placeholder:NO fromView:NO];
      if (tlv::NativeScheme::DISCOVERY.load()) tlv::shell::publish_process(_services, name, port);
      CPPBridge::notification(("Created Process: " + n).c_str());
      return YES;
    }
    process.reset();
    if (![self tryNextPortAfter:port]) return NO;
  }
  CPPBridge::error(("No port left to start " + n).c_str());
  return NO;
}

// The alert "Cannot Bind To Port": YES for "Try Next Port". Headless it is
// written to the log and answered so.
- (BOOL)tryNextPortAfter:(int)port {
  NSString* info = bind_alert_text(port);
  scheme_logf(scheme_system_log, "Alert: Cannot Bind To Port: %s", [info UTF8String]);
  if (![self windowed]) {
    CPPBridge::append(CPPBridge::Style::error,
                      ("Cannot Bind To Port\n" + text_of(info) + "\n[Try Next Port]\n").c_str());
    return YES;
  }
  NSAlert* alert = [[[NSAlert alloc] init] autorelease];
  [alert setMessageText:@"Cannot Bind To Port"];
  [alert setInformativeText:info];
  [alert addButtonWithTitle:@"Try Next Port"];
  NSButton* quit = [alert addButtonWithTitle:@"Quit"];
  [quit setKeyEquivalent:@"\e"];
  [[alert window] makeKeyAndOrderFront:nil];
  const NSInteger answer = [alert runModal];
  if (answer == NSAlertFirstButtonReturn) return YES;
  quitting_ = YES;
  // A request from Scheme after start-up ends the application here;
  // during start-up the caller ends it.
  if (started) [NSApp performSelector:@selector(terminate:) withObject:nil afterDelay:0];
  return NO;
}

- (void)connectToProcess:(id)sender {
  if (![sender isKindOfClass:[NSArray class]] || [sender count] < 3) return;
  id name = [sender objectAtIndex:0], host = [sender objectAtIndex:1];
  if (![name isKindOfClass:[NSString class]] || ![host isKindOfClass:[NSString class]]) return;
  [self connectName:name host:host port:[[sender objectAtIndex:2] intValue] placeholder:YES fromView:NO];
}

- (BOOL)connectName:(NSString*)name host:(NSString*)host port:(int)port placeholder:(BOOL)placeholder
           fromView:(BOOL)fromView {
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  const std::string n = text_of(name), h = text_of(host);
  BOOL ok = NO;
  if (port <= 1024 || n.empty() || h.empty()) {
    CPPBridge::error(("No connection to process \"" + n + "\" on host \"" + h + "\" port " + std::to_string(port) +
                      ": it needs a name, a host and a port above 1024")
                         .c_str());
  } else if (!state_->repls.connect(n, h, port, placeholder)) {
    CPPBridge::error("Unable to connect to port!");
  } else {
    ok = YES;
    NSString* line = [NSString stringWithFormat:@"Process %@ connected to host %@ on port %d\n", name, host, port];
    CPPBridge::append(CPPBridge::Style::notification, [line UTF8String]);
  }
  [pool drain];
  return ok;
}

// ---- windows --------------------------------------------------------------------

- (void)openSplashScreen:(id)sender {
  tlv::shell::open_splash(state_->options.resources);
}

- (void)openLogView:(id)sender {
  if (![self windowed]) return;
  LogView* view = [[LogView alloc] initWithResources:self];
  [self setTlvLog:view];
  [view release];
  tlv::NativeScheme::LOGVIEW.store([_log logWindow]);
}

- (void)newEditor:(id)sender {
  if (![self windowed]) return;
  SchemeDocument* editor = tlv::editor::make_editor(self);
  if (primarySchemeDocument != nil) return;
  primarySchemeDocument = [editor retain];
  if ([pendingFiles_ count] > 0) [editor open:[[pendingFiles_ copy] autorelease]];
  [pendingFiles_ release];
  pendingFiles_ = nil;
}

// GNUstep hands a lone file argument over before start-up, and main hands
// every one over after it: a file waits for the editor, once.
- (BOOL)application:(NSApplication*)application openFile:(NSString*)path {
  if (![self windowed] || path == nil) return NO;
  NSString* full = [path isAbsolutePath]
                       ? path
                       : [[[NSFileManager defaultManager] currentDirectoryPath] stringByAppendingPathComponent:path];
  full = [full stringByStandardizingPath];
  if (primarySchemeDocument != nil) {
    [primarySchemeDocument open:[NSArray arrayWithObject:full]];
    return YES;
  }
  if (pendingFiles_ == nil) pendingFiles_ = [[NSMutableArray alloc] init];
  if (![pendingFiles_ containsObject:full]) [pendingFiles_ addObject:full];
  return YES;
}

- (void)setTlvLog:(LogView*)log {
  if (_log == nil) _log = [log retain];
}

- (id)getSchemeEditor {
  return primarySchemeDocument;
}
- (LogView*)getTlvLogView {
  return _log;
}
- (NSMutableDictionary*)getDocumentation {
  return _doc_library;
}
- (NSArray*)getWindowSizes {
  return _my_window_sizes;
}
- (void)addBuffer:(id)argument {
  [primarySchemeDocument performSelector:@selector(addBuffer:) withObject:argument];
}
- (void)close {
}
+ (id)sharedInstance {
  return self;
}
- (NSMutableArray*)vardict {
  return _vardict;
}

// ---- shut-down ------------------------------------------------------------------

- (NSApplicationTerminateReply)applicationShouldTerminate:(NSApplication*)application {
  if (!terminated_) {
    tlv::AUHost::singleton.clearGraph();
    tlv::AUHost::singleton.stop();
    sleep(1);
  }
  return NSTerminateNow;
}

// Every distinct process once: those of the registry in its order, then
// any whose registry entry left with its REPL connection.
- (void)applicationWillTerminate:(NSNotification*)notification {
  if (terminated_) return;
  terminated_ = YES;
  // The connections go first: a process that stops ends its clients, which
  // is no communications error.
  state_->repls.closeAll();
  std::set<tlv::SchemeInterface*> done;
  for (tlv::SchemeInterface* p : tlv::SchemeInterface::instances())
    if (done.insert(p).second) p->stop();
  for (auto& p : state_->processes)
    if (done.insert(p.get()).second) p->stop();
  CPPBridge::log("Terminate....");
}

- (BOOL)allProcessesEnded {
  for (auto& p : state_->processes)
    if (p->isExecuterBusy()) return NO;
  return YES;
}

- (void)releaseProcesses {
  state_->processes.clear();
}

// ---- the REPL list --------------------------------------------------------------

- (tlv::ReplList&)repls {
  return state_->repls;
}

- (REPL*)getREPLWithIndex:(int)index {
  std::shared_ptr<tlv::ReplConnection> c = state_->repls.at(index);
  if (!c) return nil;
  REPL* r = [[[REPL alloc] init] autorelease];
  r->connection_ = new std::shared_ptr<tlv::ReplConnection>(c);
  return r;
}

- (REPL*)getREPLWithName:(NSString*)name {
  return [self getREPLWithIndex:state_->repls.indexOf(text_of(name))];
}

- (NSUInteger)indexOfRepl:(NSString*)name {
  const int i = state_->repls.indexOf(text_of(name));
  return i < 0 ? NSNotFound : static_cast<NSUInteger>(i);
}

- (void)writeString:(NSString*)text toRepl:(int)index {
  state_->repls.write(text_of(text), index);
}

@end

@implementation REPL

- (void)dealloc {
  delete connection_;
  [super dealloc];
}
- (NSString*)getTitle {
  return connection_ ? ns((*connection_)->getTitle()) : nil;
}
- (void)writeString:(NSString*)text {
  if (connection_) (*connection_)->writeString(text_of(text));
}
- (void)close {
  if (connection_) (*connection_)->close();
}

@end
