/*
 * Holds the static table of all twenty modules and exposes it to the framework through ModuleTable
 * and to the host through GetEffectDescriptions. Each row gives a display name, a short key, a
 * code built by MakeFourCC, the module's static Create factory, two stem formats and two further
 * counts. DescribeModules walks the rows in order to register them with the host collection. For
 * the LFO and Pellow rows, the short key is the same string the module passes to
 * FactoryPresetsFor.
 */
#include "modules/module_list.h"

#include "modules/acencoder/acencoder_module.h"
#include "modules/cvinput/cvinput_module.h"
#include "modules/cvtomidi/cvtomidi_module.h"
#include "modules/cvtoosc/cvtoosc_module.h"
#include "modules/dc/dc_module.h"
#include "modules/durnet/durnet_module.h"
#include "modules/follower/follower_module.h"
#include "modules/function/function_module.h"
#include "modules/kavlancontroller/kavlan_module.h"
#include "modules/learner/learner_module.h"
#include "modules/lfo/lfo_module.h"
#include "modules/pellow/pellow_module.h"
#include "modules/quantizer/quantizer_module.h"
#include "modules/smux/smux_module.h"
#include "modules/soundplane/soundplane_module.h"
#include "modules/steplfo/steplfo_module.h"
#include "modules/sync/sync_module.h"
#include "modules/trigger/trigger_module.h"
#include "modules/vintorcontroller/vintor_module.h"
#include "modules/voicecontroller/voicecontroller_module.h"
#include "platform/hostapi/instrument.h"

namespace {

using hostapi::kStemFormatMono;
using hostapi::kStemFormatStereo;
using hostapi::MakeFourCC;

// The array size is kModuleCount. A row too many fails to compile, while a row too few leaves the
// trailing entries value-initialized with no error, so the row count and kModuleCount must change
// together. Row order is the host's listing order and is not alphabetical: the Kavlan, Vintor,
// Pellow and Durnet rows follow DC. Trigger is the one row with mono in both stem-format fields.
// The Pellow row's count of 4 matches the third field of its ModuleLayout.
constexpr std::array<ModuleDescription, kModuleCount> kModules = {{
    {"AC Encoder", "acencoder", MakeFourCC("MRac"), QvrlMirelockACEncoder::QvrlMirelock::Create,
     kStemFormatStereo, kStemFormatStereo, 0, 0},
    {"CV Input", "cvinput", MakeFourCC("MRcv"), QvrlMirelockCVInput::QvrlMirelock::Create,
     kStemFormatStereo, kStemFormatStereo, 0, 0},
    {"CV To MIDI", "cvtomidi", MakeFourCC("MRcm"), QvrlMirelockCVToMIDI::QvrlMirelock::Create,
     kStemFormatStereo, kStemFormatStereo, 0, 0},
    {"CV To OSC", "cvtoosc", MakeFourCC("MRco"), QvrlMirelockCVToOSC::QvrlMirelock::Create,
     kStemFormatStereo, kStemFormatStereo, 0, 0},
    {"DC", "dc", MakeFourCC("MRdc"), QvrlMirelockDC::QvrlMirelock::Create, kStemFormatStereo,
     kStemFormatStereo, 0, 0},
    {"Kavlan Controller", "kavlancontroller", MakeFourCC("MRkv"),
     QvrlMirelockKavlanController::QvrlMirelock::Create, kStemFormatStereo, kStemFormatStereo, 6,
     0},
    {"Vintor Controller", "vintorcontroller", MakeFourCC("MRvn"),
     QvrlMirelockVintorController::QvrlMirelock::Create, kStemFormatStereo, kStemFormatStereo, 6,
     0},
    {"Pellow Combiner", "pellowcombiner", MakeFourCC("MRpw"),
     QvrlMirelockPellowCombiner::QvrlMirelock::Create, kStemFormatStereo, kStemFormatStereo, 4, 0},
    {"Durnet Combiner", "durnetcombiner", MakeFourCC("MRdn"),
     QvrlMirelockDurnetCombiner::QvrlMirelock::Create, kStemFormatStereo, kStemFormatStereo, 8, 0},
    {"Follower", "follower", MakeFourCC("MRfl"), QvrlMirelockFollower::QvrlMirelock::Create,
     kStemFormatStereo, kStemFormatStereo, 0, 0},
    {"Function", "Function", MakeFourCC("MRfn"), QvrlMirelockFunction::QvrlMirelock::Create,
     kStemFormatStereo, kStemFormatStereo, 0, 0},
    {"Learner", "learner", MakeFourCC("MRlr"), QvrlMirelockLearner::QvrlMirelock::Create,
     kStemFormatStereo, kStemFormatStereo, 0, 0},
    {"LFO", "lfo", MakeFourCC("MRlf"), QvrlMirelockLFO::QvrlMirelock::Create, kStemFormatStereo,
     kStemFormatStereo, 0, 0},
    {"Quantizer", "quantizer", MakeFourCC("MRqn"), QvrlMirelockQuantizer::QvrlMirelock::Create,
     kStemFormatStereo, kStemFormatStereo, 0, 0},
    {"SMUX", "smux", MakeFourCC("MRsx"), QvrlMirelockSMUX::QvrlMirelock::Create, kStemFormatStereo,
     kStemFormatStereo, 2, 0},
    {"Soundplane", "soundplane", MakeFourCC("MRsp"), QvrlMirelockSoundplane::QvrlMirelock::Create,
     kStemFormatStereo, kStemFormatStereo, 0, 2},
    {"Step LFO", "steplfo", MakeFourCC("MRst"), QvrlMirelockStepLFO::QvrlMirelock::Create,
     kStemFormatStereo, kStemFormatStereo, 4, 0},
    {"Sync", "sync", MakeFourCC("MRSy"), QvrlMirelockSync::QvrlMirelock::Create, kStemFormatStereo,
     kStemFormatStereo, 0, 0},
    {"Trigger", "trigger", MakeFourCC("MRtr"), QvrlMirelockTrigger::QvrlMirelock::Create,
     kStemFormatMono, kStemFormatMono, 0, 0},
    {"Voice Controller", "voicecontroller", MakeFourCC("MRvc"),
     QvrlMirelockVoiceController::QvrlMirelock::Create, kStemFormatMono, kStemFormatStereo, 0, 2},
}};

}  // namespace

// Returns a reference to the namespace-scope constant, which lives for the whole program.
const std::array<ModuleDescription, kModuleCount>& ModuleTable() {
  return kModules;
}

hostapi::Result GetEffectDescriptions(hostapi::ICollection* collection) {
  // Passes the same array, so the host sees modules in ModuleTable order.
  return DescribeModules(collection, kModules);
}
