// The dictionary form of standard MIDI files on the platform's objects: the
// natives "io:read-midi-file-data" and "io:write-midi-file-data" (registry
// row 319), and the hooks through which every process's "io:read-midi-file"
// and "io:read-midi-file-data" reach this library.
// Thread: executer of the calling process (natives); the hooks are set while
// the program loads.
#import <Foundation/Foundation.h>

#include <string>
#include <vector>

#include "CPPBridge/CPPBridge.h"
#include "MIDIFile/SMF.h"
#include "NativeScheme/NativeRegistry.h"
#include "NativeScheme/PathArguments.h"
#include "ObjCBridge/ObjCCells.h"
#include "ObjCBridge/ObjCTry.h"
#include "SchemeInterface/SchemeInterface.h"
#include "scheme/native_args.h"
#include "scheme/scheme_hooks.h"

namespace tlv {

namespace {

constexpr const char* WRITER = "io:write-midi-file-data";

// The notes of the dictionary form; "" when they are well formed, else what
// is wrong and where.
std::string notes_of(id dictionary, std::vector<std::vector<SMFNote>>& tracks) {
  if (![dictionary isKindOfClass:[NSDictionary class]]) return "the first argument is not a dictionary";
  id trackdata = [dictionary objectForKey:@"trackdata"];
  if (![trackdata isKindOfClass:[NSArray class]]) return "the dictionary has no \"trackdata\" array";
  for (NSUInteger i = 0; i < [trackdata count]; i++) {
    id track = [trackdata objectAtIndex:i];
    const std::string where = "track " + std::to_string(i + 1);
    if (![track isKindOfClass:[NSArray class]]) return where + " is not an array of notes";
    tracks.emplace_back();
    for (NSUInteger j = 0; j < [track count]; j++) {
      id note = [track objectAtIndex:j];
      bool fourNumbers = [note isKindOfClass:[NSArray class]] && [note count] == 4;
      for (NSUInteger k = 0; fourNumbers && k < 4; k++)
        fourNumbers = [[note objectAtIndex:k] isKindOfClass:[NSNumber class]];
      if (!fourNumbers) return where + ", note " + std::to_string(j + 1) + " is not an array of four numbers";
      tracks.back().push_back({[[note objectAtIndex:0] doubleValue], [[note objectAtIndex:1] doubleValue],
                               [[note objectAtIndex:2] doubleValue], [[note objectAtIndex:3] doubleValue]});
    }
  }
  return "";
}

NSArray* note_array(const SMFTrackNote& n, int division) {
  return [NSArray arrayWithObjects:[NSNumber numberWithDouble:double(n.start) / division],
                                   [NSNumber numberWithInt:n.pitch], [NSNumber numberWithInt:n.velocity],
                                   [NSNumber numberWithDouble:double(n.duration) / division], nil];
}

// The error line of a refused write, after the native's name.
cell* refuse_write(scheme* sc, const std::string& reason) {
  CPPBridge::error((std::string(WRITER) + ": " + reason).c_str());
  return sc->F;
}

}  // namespace

// Tracks without notes (also those without events) are left out of both
// arrays, which stay parallel.
NSMutableDictionary* SMF::getNSDictionary() const {
  NSMutableArray* trackdata = [NSMutableArray array];
  NSMutableArray* pchangedata = [NSMutableArray array];
  for (const SMFTrackNotes& t : trackNotes()) {
    if (t.notes.empty()) continue;
    NSMutableArray* notes = [NSMutableArray arrayWithCapacity:t.notes.size()];
    for (const SMFTrackNote& n : t.notes) [notes addObject:note_array(n, division_)];
    [trackdata addObject:notes];
    [pchangedata addObject:[NSNumber numberWithInt:t.program]];
  }
  NSMutableDictionary* dictionary = [[NSMutableDictionary alloc] init];
  [dictionary setObject:trackdata forKey:@"trackdata"];
  [dictionary setObject:pchangedata forKey:@"pchangedata"];
  return dictionary;
}

// "pchangedata" is not written: every track plays on its channel's current
// program.
bool SMF::writeNSDictionary(NSDictionary* dictionary, const char* path) {
  std::vector<std::vector<SMFNote>> tracks;
  const std::string wrong = notes_of(dictionary, tracks);
  if (!wrong.empty()) {
    tracks_.clear();
    error_ = wrong;
    return false;
  }
  return setNoteTracks(tracks) && write(path);
}

cell* SMF::readMIDIFileData(scheme* sc, cell* args) {
  const std::optional<std::string> path = plain_path_argument(args, 0, "io:read-midi-file-data");
  if (!path) return sc->F;
  SMF file(1, 384);
  file.setDeadline(sc->deadline);
  if (!file.read(*path)) {
    if (!file.overran()) CPPBridge::error("Bad MIDI File");
    return sc->F;
  }
  NSMutableDictionary* dictionary = nil;
  try {
    objc_try([&] { dictionary = file.getNSDictionary(); });
  } catch (const Overrun&) {
    return sc->F;
  } catch (const PlatformException& e) {
    CPPBridge::error(("io:read-midi-file-data: " + e.name() + ": " + e.what()).c_str());
    return sc->F;
  }
  char line[64];
  std::snprintf(line, sizeof line, "MIDI DICT %p", static_cast<void*>(dictionary));
  scheme_system_log(line);
  return mk_objc(sc, dictionary);  // the cell takes over the reference
}

cell* SMF::writeMIDIFile(scheme* sc, cell* args) {
  id dictionary = objc_object(argument(args, 0));
  const std::optional<std::string> path = plain_path_argument(args, 1, WRITER);
  if (!path) return sc->F;
  SMF file(1, 384);
  bool written = false;
  try {
    objc_try([&] { written = file.writeNSDictionary(dictionary, path->c_str()); });
  } catch (const PlatformException& e) {
    return refuse_write(sc, e.name() + ": " + e.what());
  }
  return written ? sc->T : refuse_write(sc, file.error());
}

// Sets the process natives' hooks while the program loads.
struct MIDIFileReaders {
  MIDIFileReaders() {
    SchemeInterface::READ_MIDI_FILE.store(&SMF::readMIDIFile);
    SchemeInterface::READ_MIDI_FILE_DATA.store(&SMF::readMIDIFileData);
  }
};

}  // namespace tlv

extern "C" const tlv::MIDIFileReaders tlv_midifile_readers{};
extern "C" const tlv::NativeRows tlv_native_rows_midi_file{{319, "io:write-midi-file-data", &tlv::SMF::writeMIDIFile}};
