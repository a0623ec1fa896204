/*
 * Gives module tests an in-process instance of a real module that cannot touch the user's own
 * preferences or files. UserFolders points the two MIRELOCK folder variables into a temporary
 * folder and restores them when it is destroyed. ModuleInstance fills a HostCollection from the
 * plug-in's description, finds the effect by its prefixed id and makes a HostInstance from it.
 * ModuleHostTest builds that ModuleInstance in SetUp, publishes its host through host_, and drops
 * both in TearDown. The free functions build timed MIDI packets and check a module's parameter
 * table against the host's list, which is expected to start with "Master Bypass".
 */
#include "support/module_host.h"

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <utility>

#include "modules/module_list.h"

namespace testsupport {

namespace {

// Returns nullopt for an unset variable, so that an unset variable can later be told apart from
// one set to an empty string.
std::optional<std::string> Variable(const char* name) {
  const char* value = ::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// Overwrites the variable when a value was saved and unsets it otherwise, so the environment ends
// as it was found.
void Restore(const char* name, const std::optional<std::string>& value) {
  if (value.has_value()) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

}  // namespace

// The initializer list reads the old values before the body changes them. The body only names the
// config and data paths inside folder_; it does not create them.
UserFolders::UserFolders()
    : configBefore_(Variable("MIRELOCK_CONFIG_DIR")), dataBefore_(Variable("MIRELOCK_DATA_DIR")) {
  ::setenv("MIRELOCK_CONFIG_DIR", folder_.File("config").c_str(), 1);
  ::setenv("MIRELOCK_DATA_DIR", folder_.File("data").c_str(), 1);
}

// The body runs before folder_ is destroyed, so the variables are reset before the temporary
// folder is removed.
UserFolders::~UserFolders() {
  Restore("MIRELOCK_CONFIG_DIR", configBefore_);
  Restore("MIRELOCK_DATA_DIR", dataBefore_);
}

ModuleInstance::ModuleInstance(std::string_view moduleID, double sampleRate, int32_t maxBlockSize) {
  // A nonzero answer is treated as failure. Throwing lets ASSERT_NO_THROW in ModuleHostTest::SetUp
  // report it.
  if (GetEffectDescriptions(&collection_) != 0) {
    throw std::runtime_error("the plug-in did not describe its modules");
  }
  // For moduleID "dc" the id looked up is kEffectIDPrefix followed by "dc".
  const std::string id = std::string(kEffectIDPrefix) + std::string(moduleID);
  // effect_ points into collection_, so it is valid only as long as this object lives.
  effect_ = collection_.FindEffect(id);
  if (effect_ == nullptr) throw std::runtime_error("no effect " + id);
  host_ = NewInstance(sampleRate, maxBlockSize);
}

// A dynamic_cast to a reference throws std::bad_cast if the instance is not a QvrlMirelockBase.
QvrlMirelockBase& ModuleInstance::Module() {
  return dynamic_cast<QvrlMirelockBase&>(host_->Instance());
}

// Each call makes a separate instance from the same effect; the caller owns it.
std::unique_ptr<host::HostInstance> ModuleInstance::NewInstance(double sampleRate,
                                                                int32_t maxBlockSize) const {
  return std::make_unique<host::HostInstance>(*effect_, sampleRate, maxBlockSize);
}

std::string ModuleInstance::SaveStateTo(const std::string& path) {
  const std::vector<std::byte> bytes = host_->SaveState();
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // The stream state covers both a failed open and a failed write. The failure is non-fatal, and
  // the path is returned either way.
  if (!out) ADD_FAILURE() << "cannot write " << path;
  return path;
}

std::string ModuleInstance::Text(std::string_view name, double value) {
  // The parameter is found by name, but the module is asked by the parameter's id. An unknown name
  // gives an empty string.
  const std::optional<host::HostParameter> p = host_->FindParameter(name);
  if (!p.has_value()) {
    ADD_FAILURE() << "no parameter " << name;
    return {};
  }
  std::string text;
  host_->Instance().GetParameterStringFromValue(p->id.c_str(), value, &text);
  return text;
}

ModuleHostTest::ModuleHostTest(std::string moduleID, double sampleRate, int32_t maxBlockSize)
    : moduleID_(std::move(moduleID)), sampleRate_(sampleRate), maxBlockSize_(maxBlockSize) {}

ModuleHostTest::~ModuleHostTest() = default;

void ModuleHostTest::SetUp() {
  // If construction throws, the fatal failure returns from SetUp before host_ is set, and gtest
  // skips the test body.
  ASSERT_NO_THROW(instance_ =
                      std::make_unique<ModuleInstance>(moduleID_, sampleRate_, maxBlockSize_));
  host_ = &instance_->Host();
}

void ModuleHostTest::TearDown() {
  // host_ points into the instance, so it is cleared before the instance goes.
  host_ = nullptr;
  instance_.reset();
}

// This requires SetUp to have succeeded, because instance_ is dereferenced.
std::unique_ptr<host::HostInstance> ModuleHostTest::NewHost() const {
  return instance_->NewInstance(sampleRate_, maxBlockSize_);
}

std::vector<host::TimedMidiPacket> MidiAt(std::initializer_list<int64_t> sampleTimes,
                                          uint8_t status, uint8_t data1, uint8_t data2) {
  std::vector<host::TimedMidiPacket> midi;
  // MidiAt({0, 32}, s, d1, d2) gives two three-byte packets with the same bytes, at samples 0 and
  // 32, in that order.
  for (int64_t t : sampleTimes) {
    hostapi::MidiPacket packet;
    packet.data[0] = status;
    packet.data[1] = data1;
    packet.data[2] = data2;
    packet.length = 3;
    midi.push_back({t, packet});
  }
  return midi;
}

void ExpectParameterTable(QvrlMirelockBase& module, std::span<const ParameterDescription> table,
                          const std::vector<host::HostParameter>& parameters,
                          std::span<const ParameterRow> expected,
                          std::initializer_list<uint32_t> withTexts) {
  // ASSERT returns on a mismatch, which keeps the indexing below in range. parameters must hold
  // one entry more than the table, for the bypass.
  ASSERT_EQ(expected.size(), table.size());
  ASSERT_EQ(parameters.size(), table.size() + 1);
  EXPECT_EQ(parameters[0].info.name, "Master Bypass");
  for (size_t i = 0; i < table.size(); ++i) {
    const ParameterRow& row = expected[i];
    const ParameterDescription& d = table[i];
    EXPECT_STREQ(d.name, row.name.c_str());
    EXPECT_EQ(d.unit, row.unit) << row.name;
    EXPECT_EQ(d.min, row.min) << row.name;
    EXPECT_EQ(d.max, row.max) << row.name;
    EXPECT_EQ(d.default_value, row.defaultValue) << row.name;
    // Because of the bypass entry at index 0, table row i matches host parameter i + 1.
    const hostapi::ParameterInfo& info = parameters[i + 1].info;
    EXPECT_EQ(info.name, row.name);
    EXPECT_EQ(info.valueStrings, row.options) << row.name;
  }
  ExpectValueTextFlags(module, static_cast<uint32_t>(table.size()), withTexts);
}

void ExpectValueTextFlags(QvrlMirelockBase& module, uint32_t count,
                          std::initializer_list<uint32_t> withTexts) {
  for (uint32_t i = 0; i < count; ++i) {
    // With withTexts {2, 5} and count 6, parameters 2 and 5 must carry the flag and 0, 1, 3 and 4
    // must answer 0.
    const bool hasText = std::find(withTexts.begin(), withTexts.end(), i) != withTexts.end();
    EXPECT_EQ(module.GetParameterFlags(i), hasText ? kParameterFlagValuesHaveStrings : 0u)
        << "parameter " << i << " " << module.ParameterTable()[i].name;
  }
}

}  // namespace testsupport
