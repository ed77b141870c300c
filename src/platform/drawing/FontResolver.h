// Which installed face a font name stands for: a family, full or PostScript
// name fontconfig knows, in any case, or one of the names of the original
// platform's fonts that stand-ins here answer (Helvetica, Times and Courier
// by their metric twins, Monaco and Lucida Grande by DejaVu). Fontconfig's
// own matching never fails (any name gives some face), so names are looked
// up strictly in the list of installed fonts.
// Thread: any; the list is read once, under a lock.
#pragma once

#include <optional>
#include <string>

namespace tlv::drawing {

// A face as fontconfig describes it.
struct FontFace {
  std::string family;
  int weight = 80;   // fontconfig's scale: 80 regular, 200 bold
  int slant = 0;     // 0 roman, 100 italic, 110 oblique
  int width = 100;   // 100 normal
};

std::optional<FontFace> resolve_font(const std::string& name);

}  // namespace tlv::drawing
