// The preferences archive on a delegate without NSApp (as a headless run
// has it): migrations by the stored version, files that are no usable
// archive, missing settings, the XML archive read back by python's plistlib,
// and the reset.
#import <AppKit/AppKit.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "../SchemeInterface/ProcessFixture.h"
#include "ObjCBridge/BridgeInit.h"
#import "Shell/TalvoroResources.h"

namespace tlv_test {
namespace {

class PreferencesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tlv_bridge_init();
    pool_ = [[NSAutoreleasePool alloc] init];
    CPPBridge::setSink(LogCapture::sink);
    LogCapture::get().clear();
    folder_ = make_temp_dir("prefs");
    options_.resources = (folder_ / "resources").string();
    options_.process.userLibraryFolder = (folder_ / "library").string();
    std::filesystem::create_directories(options_.resources);
  }
  void TearDown() override {
    [pool_ drain];
    CPPBridge::setSink(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  std::string file() const { return options_.process.userLibraryFolder + "/talvoro.plist"; }
  // A delegate that has read the preferences and filled and migrated them.
  TalvoroResources* started() {
    TalvoroResources* d = [[[TalvoroResources alloc] initWithShellOptions:options_] autorelease];
    [d loadFromFile:[d pathToFile]];
    [d fillDefaultsAndMigrate];
    return d;
  }
  // An archive as an earlier release wrote it: the version, one special
  // form of its own, and settings.
  void writeArchive(id version, NSDictionary* settings, id forms = nil) {
    std::filesystem::create_directories(options_.process.userLibraryFolder);
    NSMutableData* data = [NSMutableData data];
    NSKeyedArchiver* a = [[[NSKeyedArchiver alloc] initForWritingWithMutableData:data] autorelease];
    [a setOutputFormat:NSPropertyListXMLFormat_v1_0];
    if (version) [a encodeObject:version forKey:@"preferences_version_key"];
    if (!forms) forms = [NSMutableArray arrayWithObject:[NSMutableDictionary dictionaryWithObjectsAndKeys:@"mine", @"name",
                                                                                        [NSNumber numberWithInt:4],
                                                                                        @"tabwidth", nil]];
    [a encodeObject:forms forKey:@"specialforms_key"];
    if (settings) [a encodeObject:[[settings mutableCopy] autorelease] forKey:@"preferences_key"];
    [a finishEncoding];
    [data writeToFile:[NSString stringWithUTF8String:file().c_str()] atomically:YES];
  }

  NSAutoreleasePool* pool_ = nil;
  std::filesystem::path folder_;
  tlv::shell::ShellOptions options_;
};

TEST_F(PreferencesTest, MigrationsRunByTheStoredVersion) {
  struct row {
    float version;  // 0: no file at all
    size_t forms;   // 14 after the last migration, 1 (the file's own) otherwise
    int frames;
    double reaper;
    id discovery;   // nil: not set
    const char* why;
  };
  NSNumber* off = [NSNumber numberWithBool:NO];
  const row rows[] = {
      {0, 14, 256, 3.25, off, "no file: every default and every migration"},
      {1.2f, 14, 256, 9.0, off, "1.2: all but the reaper's"},
      {2.4f, 14, 128, 9.0, nil, "2.4: only the special forms, the file's own are lost"},
      {2.4999f, 1, 128, 9.0, nil, "2.4999 reads as 2.5: nothing migrates"},
      {2.5f, 1, 128, 9.0, nil, "2.5: nothing migrates"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    std::filesystem::remove_all(options_.process.userLibraryFolder);
    if (r.version != 0)
      writeArchive([NSNumber numberWithFloat:r.version],
                   [NSDictionary dictionaryWithObjectsAndKeys:[NSNumber numberWithInt:128], @"audio_frames",
                                                              [NSNumber numberWithDouble:9.0], @"reaper_time", nil]);
    TalvoroResources* d = started();
    EXPECT_EQ([d->_specialforms count], r.forms);
    EXPECT_EQ([[d->_preferences objectForKey:@"audio_frames"] intValue], r.frames);
    EXPECT_DOUBLE_EQ([[d->_preferences objectForKey:@"reaper_time"] doubleValue], r.reaper);
    if (r.discovery)
      EXPECT_TRUE([[d->_preferences objectForKey:@"discovery"] isEqual:r.discovery]);
    else
      EXPECT_EQ([d->_preferences objectForKey:@"discovery"], nil);
    EXPECT_FLOAT_EQ([d->_preferences_version floatValue], 2.5f);
    EXPECT_EQ([d->_scheme_keywords count], 21u);
    EXPECT_EQ([d->_zolt_keywords count], 172u);
    EXPECT_TRUE([[d->_preferences objectForKey:@"audiounit_queue"] boolValue]);
  }
  EXPECT_TRUE(LogCapture::get().lines().empty()) << "no file, or a good one, is nothing to report";
}

TEST_F(PreferencesTest, AFileThatIsNoUsableArchiveIsOneLineAndTheDefaults) {
  struct row {
    std::string bytes;
    const char* why;
  };
  const std::string plain =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>audio_frames</key>"
      "<integer>64</integer></dict></plist>\n";
  const row rows[] = {
      {"\x01\x02 not a property list at all \xff", "garbage"},
      {"", "an empty file"},
      {plain, "a plain property list, no keyed archive"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    LogCapture::get().clear();
    std::filesystem::create_directories(options_.process.userLibraryFolder);
    std::ofstream(file(), std::ios::binary) << r.bytes;
    TalvoroResources* d = started();
    const auto lines = LogCapture::get().lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].style, CPPBridge::Style::error);
    EXPECT_NE(lines[0].text.find("The preferences file " + file() + " cannot be used"), std::string::npos)
        << lines[0].text;
    EXPECT_EQ([[d->_preferences objectForKey:@"audio_frames"] intValue], 256) << "the defaults";
    EXPECT_EQ([d->_specialforms count], 14u);
  }
}

TEST_F(PreferencesTest, WronglyTypedValuesAreRefusedWhole) {
  struct row {
    id version;
    NSDictionary* settings;
    id forms;
    const char* why;
  };
  const row rows[] = {
      {@"2.5", nil, nil, "a version that is a string"},
      {[NSNumber numberWithFloat:2.5f], [NSDictionary dictionaryWithObject:@"blue" forKey:@"editor_bg"], nil,
       "a colour that is a string"},
      {[NSNumber numberWithFloat:2.5f], [NSDictionary dictionaryWithObject:@"many" forKey:@"audio_frames"], nil,
       "a number that is a string"},
      {[NSNumber numberWithFloat:2.5f], nil, @"forms", "a list that is a string"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    LogCapture::get().clear();
    writeArchive(r.version, r.settings, r.forms);
    TalvoroResources* d = started();
    const auto lines = LogCapture::get().lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].text.find(file()), std::string::npos) << "names the file: " << lines[0].text;
    EXPECT_TRUE([[d->_preferences objectForKey:@"editor_bg"] isKindOfClass:[NSColor class]]);
    EXPECT_EQ([[d->_preferences objectForKey:@"audio_frames"] intValue], 256);
  }
}

TEST_F(PreferencesTest, MissingSettingsTakeTheirDefaultsButTheMigrationsOwn) {
  writeArchive([NSNumber numberWithFloat:2.5f], [NSDictionary dictionaryWithObject:[NSNumber numberWithInt:64]
                                                                            forKey:@"audio_frames"]);
  TalvoroResources* d = started();
  EXPECT_EQ([[d->_preferences objectForKey:@"audio_frames"] intValue], 64);
  EXPECT_FLOAT_EQ([[d->_preferences objectForKey:@"font_size"] floatValue], 12.0f) << "no font size 0";
  EXPECT_TRUE([[d->_preferences objectForKey:@"editor_fg"] isKindOfClass:[NSColor class]]) << "no nil colour";
  EXPECT_EQ([d->_preferences objectForKey:@"discovery"], nil) << "the 2.399 migration's to set";
  EXPECT_EQ([d->_preferences objectForKey:@"error_switch_buffer"], nil);
}

TEST_F(PreferencesTest, TheArchiveIsXMLAndPythonReadsItsSixKeys) {
  TalvoroResources* d = started();
  [d->_preferences setObject:@"{x = 10; y = 10; width = 700; height = 200}" forKey:@"log_bounds"];
  [d saveToFile:[d pathToFile]];
  const std::string script = R"PY(
import plistlib, sys
with open(sys.argv[1], 'rb') as f:
    head = f.read(5)
    f.seek(0)
    p = plistlib.load(f)
assert head == b'<?xml', head
o = p['$objects']
def uid(u):  # a UID, as XML writes it: {'CF$UID': n}
    return u.data if hasattr(u, 'data') else u['CF$UID']
def get(k):
    return o[uid(p['$top'][k])]
print(p['$archiver'])
print(sorted(p['$top'].keys()))
print(round(get('preferences_version_key'), 4))
sizes = get('window_size_key')
print([o[uid(u)] for u in sizes['NS.objects']])
)PY";
  const std::string py = (folder_ / "read.py").string();
  std::ofstream(py) << script;
  FILE* out = popen(("python3 " + py + " " + file()).c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string text;
  char buf[512];
  while (std::fgets(buf, sizeof buf, out)) text += buf;
  EXPECT_EQ(pclose(out), 0) << text;
  EXPECT_NE(text.find("NSKeyedArchiver\n"), std::string::npos) << text;
  EXPECT_NE(text.find("['preferences_key', 'preferences_version_key', 'scheme_keywords_key', 'specialforms_key', "
                      "'window_size_key', 'zolt_keywords_key']"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\n2.5\n"), std::string::npos) << text;

  // Read back: the same settings, rectangles compared as rectangles.
  TalvoroResources* again = started();
  EXPECT_TRUE([again->_preferences isEqual:d->_preferences]);
  EXPECT_TRUE(NSEqualRects(NSRectFromString([again->_my_window_sizes objectAtIndex:1]), NSMakeRect(10, 10, 700, 200)));
  EXPECT_TRUE(NSEqualRects(NSRectFromString([again->_my_window_sizes objectAtIndex:0]), NSMakeRect(10, 225, 700, 585)))
      << "the default editor frame of a 900-point screen";
}

TEST_F(PreferencesTest, TheResetMovesTheFileAside) {
  TalvoroResources* d = started();
  [d saveToFile:[d pathToFile]];
  std::ofstream(file() + ".old") << "an older reset";
  [d setDefaultPreferences:nil];
  EXPECT_FALSE(std::filesystem::exists(file()));
  ASSERT_TRUE(std::filesystem::exists(file() + ".old"));
  EXPECT_GT(std::filesystem::file_size(file() + ".old"), 100u) << "the archive, not the older file";
  EXPECT_EQ([[d->_preferences objectForKey:@"audio_frames"] intValue], 256) << "the running settings stay";
}

TEST_F(PreferencesTest, KeywordAndSpecialFormTables) {
  TalvoroResources* d = started();
  NSColor* red = [NSColor colorWithDeviceRed:1 green:0 blue:0 alpha:1];
  [d->_scheme_keywords addObject:[NSDictionary dictionaryWithObjectsAndKeys:@"own", @"name",
                                                                            [NSArchiver archivedDataWithRootObject:red],
                                                                            @"colour", nil]];
  [d->_scheme_keywords addObject:[NSDictionary dictionaryWithObjectsAndKeys:@"broken", @"name",
                                                                            [NSData dataWithBytes:"xx" length:2],
                                                                            @"colour", nil]];
  [d->_scheme_keywords addObject:[NSDictionary dictionary]];
  NSDictionary* keywords = [d getKeywordsDictionary];
  EXPECT_EQ([keywords count], 23u) << "21 defaults, own and broken; the nameless entry is skipped";
  EXPECT_TRUE([[keywords objectForKey:@"own"] isEqual:red]);
  EXPECT_TRUE([[keywords objectForKey:@"broken"] isEqual:[d->_preferences objectForKey:@"editor_scheme_colour"]])
      << "a colour that does not decode takes the default";
  EXPECT_TRUE(LogCapture::get().waitFor("error in get keywords dict. name"));
  EXPECT_TRUE(LogCapture::get().waitFor("error in get keywords dict. obj"));
  NSDictionary* forms = [d getSpecialFormsDictionary];
  EXPECT_EQ([forms count], 14u);
  EXPECT_EQ([[forms objectForKey:@"letzone"] intValue], 2);
}

}  // namespace
}  // namespace tlv_test
