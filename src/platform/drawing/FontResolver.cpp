// Font names to installed faces, from fontconfig's list of fonts.
// Thread: any (FontResolver.h).
#include "platform/drawing/FontResolver.h"

#include <fontconfig/fontconfig.h>

#include <cctype>
#include <map>
#include <mutex>

namespace tlv::drawing {

namespace {

// ---- types -----------------------------------------------------------------------

// A name of the original platform's fonts and the installed face's full name
// that stands for it here (the URW faces are metric twins of the first three).
struct stand_in {
  const char* name;
  const char* face;
};

constexpr stand_in STAND_INS[] = {
    {"Helvetica", "Nimbus Sans Regular"},
    {"Helvetica-Bold", "Nimbus Sans Bold"},
    {"Helvetica-Oblique", "Nimbus Sans Italic"},
    {"Helvetica-BoldOblique", "Nimbus Sans Bold Italic"},
    {"Times", "Nimbus Roman Regular"},
    {"Times-Roman", "Nimbus Roman Regular"},
    {"Times-Bold", "Nimbus Roman Bold"},
    {"Times-Italic", "Nimbus Roman Italic"},
    {"Times-BoldItalic", "Nimbus Roman Bold Italic"},
    {"Courier", "Nimbus Mono PS Regular"},
    {"Courier-Bold", "Nimbus Mono PS Bold"},
    {"Courier-Oblique", "Nimbus Mono PS Italic"},
    {"Courier-BoldOblique", "Nimbus Mono PS Bold Italic"},
    {"Monaco", "DejaVu Sans Mono"},
    {"Lucida Grande", "DejaVu Sans"},
    {"LucidaGrande", "DejaVu Sans"},
    {"LucidaGrande-Bold", "DejaVu Sans Bold"},
};

// ---- helpers ---------------------------------------------------------------------

std::string folded(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

int integer_of(FcPattern* p, const char* object, int fallback) {
  int v = fallback;
  FcPatternGetInteger(p, object, 0, &v);
  return v;
}

// Every installed face under each of its names, folded to lower case. A
// family name stands for the family's regular face, which the layout's own
// matching finds.
std::map<std::string, FontFace> installed_names() {
  std::map<std::string, FontFace> names;
  FcPattern* all = FcPatternCreate();
  FcObjectSet* objects =
      FcObjectSetBuild(FC_FAMILY, FC_FULLNAME, FC_POSTSCRIPT_NAME, FC_WEIGHT, FC_SLANT, FC_WIDTH, nullptr);
  FcFontSet* fonts = FcFontList(nullptr, all, objects);
  for (int i = 0; fonts != nullptr && i < fonts->nfont; i++) {
    FcPattern* p = fonts->fonts[i];
    FcChar8* family = nullptr;
    if (FcPatternGetString(p, FC_FAMILY, 0, &family) != FcResultMatch) continue;
    const FontFace face{reinterpret_cast<const char*>(family), integer_of(p, FC_WEIGHT, FC_WEIGHT_REGULAR),
                        integer_of(p, FC_SLANT, FC_SLANT_ROMAN), integer_of(p, FC_WIDTH, FC_WIDTH_NORMAL)};
    FcChar8* text = nullptr;
    for (int k = 0; FcPatternGetString(p, FC_FAMILY, k, &text) == FcResultMatch; k++)
      names.emplace(folded(reinterpret_cast<const char*>(text)), FontFace{face.family});
    for (const char* object : {FC_FULLNAME, FC_POSTSCRIPT_NAME})
      for (int k = 0; FcPatternGetString(p, object, k, &text) == FcResultMatch; k++)
        names[folded(reinterpret_cast<const char*>(text))] = face;
  }
  if (fonts != nullptr) FcFontSetDestroy(fonts);
  FcObjectSetDestroy(objects);
  FcPatternDestroy(all);
  return names;
}

}  // namespace

// ---- entry point -------------------------------------------------------------------

std::optional<FontFace> resolve_font(const std::string& name) {
  static std::mutex guard;
  static std::map<std::string, FontFace> names;
  static bool read = false;
  std::lock_guard<std::mutex> lock(guard);
  if (!read) {
    names = installed_names();
    for (const stand_in& s : STAND_INS) {
      const auto face = names.find(folded(s.face));
      if (face != names.end()) names.emplace(folded(s.name), face->second);
    }
    read = true;
  }
  const auto found = names.find(folded(name));
  if (found == names.end()) return std::nullopt;
  return found->second;
}

}  // namespace tlv::drawing
