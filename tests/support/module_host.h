// The real modules of the plug-in in the in-process host, for the module tests: an instance made
// from the plug-in's own description, with preferences and user folders of its own, and the
// checks that every module's table goes through.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/module_base.h"
#include "framework/parameters.h"
#include "host/core/host_collection.h"
#include "host/core/host_instance.h"
#include "host/core/midi_input.h"
#include "support/temp_folder.h"

namespace testsupport {

// Points MIRELOCK_CONFIG_DIR and MIRELOCK_DATA_DIR into a temporary folder while it lives, so that
// a test neither reads nor writes the preferences and user files of the machine's user; then puts
// back what they were (so nested ones, one per instance, unwind in order).
class UserFolders {
 public:
  UserFolders();
  ~UserFolders();
  UserFolders(const UserFolders&) = delete;
  UserFolders& operator=(const UserFolders&) = delete;

  const TempFolder& Folder() const { return folder_; }

 private:
  TempFolder folder_;
  std::optional<std::string> configBefore_;
  std::optional<std::string> dataBefore_;
};

// One instance of a module, found in the plug-in's description by its module id, the suffix of
// its effect id ("acencoder", "Function", "pellowcombiner").
class ModuleInstance {
 public:
  // Throws std::runtime_error when the plug-in does not describe the module.
  explicit ModuleInstance(std::string_view moduleID, double sampleRate = 48000,
                          int32_t maxBlockSize = 64);
  ModuleInstance(const ModuleInstance&) = delete;
  ModuleInstance& operator=(const ModuleInstance&) = delete;

  host::HostInstance& Host() { return *host_; }
  QvrlMirelockBase& Module();
  const host::HostEffect& Effect() const { return *effect_; }
  // Another instance of the same module.
  std::unique_ptr<host::HostInstance> NewInstance(double sampleRate, int32_t maxBlockSize) const;

  // The text the module gives the host for `value` of the parameter called `name`.
  std::string Text(std::string_view name, double value);
  // Writes the instance's state as the host saves it, for `mirelock-host --load-state`; answers
  // the path.
  std::string SaveStateTo(const std::string& path);

 private:
  // In this order: the instance goes before the description it was made from, and both before
  // the folders.
  UserFolders folders_;
  host::HostCollection collection_;
  const host::HostEffect* effect_ = nullptr;
  std::unique_ptr<host::HostInstance> host_;
};

// A fixture around ModuleInstance; the derived fixture names the module in its constructor:
//   class DCHost : public testsupport::ModuleHostTest {
//    protected:
//     DCHost() : ModuleHostTest("dc", 44100) {}
//   };
class ModuleHostTest : public ::testing::Test {
 protected:
  explicit ModuleHostTest(std::string moduleID, double sampleRate = 48000,
                          int32_t maxBlockSize = 64);
  ~ModuleHostTest() override;

  void SetUp() override;
  void TearDown() override;

  QvrlMirelockBase& Module() { return instance_->Module(); }
  std::string Text(std::string_view name, double value) { return instance_->Text(name, value); }
  // Another instance of the module, at the fixture's sample rate and block size.
  std::unique_ptr<host::HostInstance> NewHost() const;

  host::HostInstance* host_ = nullptr;  // the fixture's instance, from SetUp to TearDown

 private:
  std::string moduleID_;
  double sampleRate_;
  int32_t maxBlockSize_;
  std::unique_ptr<ModuleInstance> instance_;
};

// One three-byte MIDI message at each of the sample times, for instance to cut a render's blocks
// into slices.
std::vector<host::TimedMidiPacket> MidiAt(std::initializer_list<int64_t> sampleTimes,
                                          uint8_t status, uint8_t data1, uint8_t data2);

// A parameter as a test expects the module's table and the host to show it.
struct ParameterRow {
  std::string name;
  uint32_t unit = 0;
  float min = 0;
  float max = 0;
  float defaultValue = 0;
  std::vector<std::string> options;  // option names; none for a parameter without
};

// Checks the module's table and the host's parameters behind "Master Bypass" row by row against
// `expected`, and the flags as ExpectValueTextFlags does. Wrap it in ASSERT_NO_FATAL_FAILURE
// where the rest of a test needs the table to be whole.
void ExpectParameterTable(QvrlMirelockBase& module, std::span<const ParameterDescription> table,
                          const std::vector<host::HostParameter>& parameters,
                          std::span<const ParameterRow> expected,
                          std::initializer_list<uint32_t> withTexts);

// GetParameterFlags answers kParameterFlagValuesHaveStrings for exactly the module parameters
// `withTexts` among the first `count`, and 0 for the others.
void ExpectValueTextFlags(QvrlMirelockBase& module, uint32_t count,
                          std::initializer_list<uint32_t> withTexts);

}  // namespace testsupport
