// Placeholder until the unit natives are written.
#include "AUHost/AUHost.h"

namespace tlv {

cell* AUHost::getBypassAU(scheme* sc, cell*) { return sc->F; }
cell* AUHost::getAUParamInfo(scheme* sc, cell*) { return sc->NIL; }
cell* AUHost::getAUParamIDs(scheme* sc, cell*) { return sc->NIL; }
cell* AUHost::getAUParam(scheme* sc, cell*) { return sc->F; }
cell* AUHost::loadPreset(scheme* sc, cell*) { return sc->T; }
cell* AUHost::savePreset(scheme* sc, cell*) { return sc->F; }
cell* AUHost::getAUNodeStrings(scheme* sc, cell*) { return sc->F; }
cell* AUHost::getAUNodeVector(scheme* sc, cell*) { return sc->F; }
cell* AUHost::setAUProperty(scheme* sc, cell*) { return sc->F; }
cell* AUHost::getAUPropertyInfo(scheme* sc, cell*) { return sc->F; }
cell* AUHost::getAUProperty(scheme* sc, cell*) { return sc->F; }
cell* AUHost::AUReset(scheme* sc, cell*) { return sc->T; }
cell* AUHost::hasCustomUI(scheme* sc, cell*) { return sc->F; }
cell* AUHost::getNumberInputBusses(scheme* sc, cell*) { return sc->F; }
cell* AUHost::getNumberOutputBusses(scheme* sc, cell*) { return sc->F; }
cell* AUHost::startAudioDump(scheme* sc, cell*) { return sc->F; }
cell* AUHost::stopAudioDump(scheme* sc, cell*) { return sc->F; }
bool AUHost::restorePreset(int32_t, const std::string&) { return false; }

}  // namespace tlv
