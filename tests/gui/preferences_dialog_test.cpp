// What the About and Preferences dialog reads, refuses and writes, over a real LFO with
// preferences and user folders of its own and the scripted dialog service: no window involved.
#include "gui/dialogs/preferences_dialog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/module_base.h"
#include "framework/module_table.h"
#include "gui/core/manager.h"
#include "modules/module_list.h"
#include "platform/prefs/prefs.h"
#include "platform/prefs/user_folders.h"
#include "platform/ui/dialog_service.h"
#include "support/module_host.h"

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Each test gets an lfo instance, a scripted dialog service that records every request in Asked(),
// and the process-wide OSC base port restored afterwards.
class PreferencesDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto scripted = std::make_unique<platform::ui::ScriptedDialogService>();
    dialogs_ = scripted.get();
    platform::ui::SetDialogService(std::move(scripted));
    // Accept changes the shared base port (checked at 494), so the value from before the test is
    // kept here for TearDown.
    port_before_ = OSCBasePort().load();
    // The ports under test are the ones asked for; the server listens where the system says.
    lfo_.Module().OSC().ListenOnAnyFreePort(true);
  }
  // Teardown reverses SetUp, so tests that run later see no scripted service and the original base
  // port.
  void TearDown() override {
    platform::ui::SetDialogService(nullptr);
    OSCBasePort().store(port_before_);
  }

  fs::path Skins() const { return platform::GetSkinsFolder("Mirelock"); }
  // nullopt means no skin preference is stored. An empty string means Default was chosen, so the
  // two must stay apart.
  static std::optional<std::string> StoredSkin() {
    std::string skin;
    if (!platform::ReadPrefString(platform::kPrefSkin, skin)) return std::nullopt;
    return skin;
  }

  testsupport::ModuleInstance lfo_{"lfo"};
  platform::ui::ScriptedDialogService* dialogs_ = nullptr;
  uint32_t port_before_ = 0;
};

TEST_F(PreferencesDialogTest, ShowsTheProductAndTheMaker) {
  const QV::PreferencesDialog dialog(&lfo_.Module());
  EXPECT_EQ(dialog.ProductName(), "Mirelock");
  EXPECT_EQ(QV::PreferencesDialog::VersionText(), "2.6.1");
  EXPECT_EQ(QV::PreferencesDialog::VisitLabel(), "Visit www.quorvel.com");
  EXPECT_TRUE(dialog.Visit());
  // Each request is recorded as its kind and arguments joined by '|'.
  EXPECT_EQ(dialogs_->Asked(), (Lines{"location|https://www.quorvel.com/"}));
}

TEST_F(PreferencesDialogTest, PortsAreTakenOnlyAsDigitsThatLeaveRoomForEveryOffset) {
  struct Case {
    const char* text;
    std::optional<uint32_t> port;
  };
  // Only one to five digits are accepted, with a value from 1 to 65435, which is 100 below 65535.
  // Leading zeros are allowed within five characters. Signs, blanks, letters and exponents are
  // refused, and so is 4294967297, which would wrap to 1 in 32 bits.
  const Case cases[] = {
      {"1", 1},       {"7000", 7000},     {"08000", 8000},     {"65435", 65435}, {"65436", {}},
      {"65535", {}},  {"70000", {}},      {"0", {}},           {"", {}},         {"00000", {}},
      {"007000", {}}, {"-1", {}},         {"+80", {}},         {" 80", {}},      {"80 ", {}},
      {"8o", {}},     {"4294967297", {}}, {"99999999999", {}}, {"1e3", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QV::PreferencesDialog::ParsePort(c.text), c.port) << '"' << c.text << '"';
  }
}

// The highest base leaves room for every module's largest offset.
TEST_F(PreferencesDialogTest, TheLargestOffsetCoversEveryModule) {
  host::HostCollection collection;
  // A return of 0 means the descriptions were filled; the ASSERT on 20 effects fixes how many
  // modules are checked.
  ASSERT_EQ(GetEffectDescriptions(&collection), 0);
  ASSERT_EQ(collection.Effects().size(), 20u);
  for (const host::HostEffect& effect : collection.Effects()) {
    // Effect ids carry kEffectIDPrefix; the rest is the module name that ModuleInstance takes.
    const std::string id = effect.id.substr(std::string_view(kEffectIDPrefix).size());
    testsupport::ModuleInstance module(id);
    const std::optional<host::HostParameter> offset =
        module.Host().FindParameter("OSC Port Offset");
    ASSERT_TRUE(offset.has_value()) << id;
    // If any module's offset could exceed the constant, a base that ParsePort accepts could push
    // that module's port past the range.
    EXPECT_LE(offset->info.maxValue, QV::PreferencesDialog::kLargestPortOffset) << id;
  }
}

TEST_F(PreferencesDialogTest, OkAppliesAGoodPortAndRefusesABadOneWithAMessage) {
  // With offset 7, the listening port is always the base plus 7, before and after a change.
  lfo_.Host().SetParameter("OSC Port Offset", 7);
  QV::PreferencesDialog dialog(&lfo_.Module());
  EXPECT_EQ(dialog.PortText(), std::to_string(OSCBasePort().load()));

  // Each refusal shows the same message through the dialog service, so three refusals make three
  // identical requests.
  for (const char* refused : {"65436", "0", ""}) {
    EXPECT_FALSE(dialog.Accept(refused)) << refused;
  }
  EXPECT_EQ(dialogs_->Asked(),
            Lines(3, std::string("message|About|") + QV::PreferencesDialog::kPortRefused));
  // Reading back the fallback 1 shows that no base-port preference was written.
  EXPECT_EQ(platform::ReadPrefDWORD(platform::kPrefOscBasePort, 1), 1u) << "nothing stored";
  EXPECT_EQ(lfo_.Module().OSC().Port(), port_before_ + 7);

  EXPECT_TRUE(dialog.Accept("47100"));
  EXPECT_EQ(platform::ReadPrefDWORD(platform::kPrefOscBasePort, 1), 47100u);
  EXPECT_EQ(OSCBasePort().load(), 47100u);
  // 47100 + 7: the running instance moves to the new base at once.
  EXPECT_EQ(lfo_.Module().OSC().Port(), 47107u) << "this instance listens on the new base";
  // A good port shows no message, so the count stays at the three refusals.
  EXPECT_EQ(dialogs_->Asked().size(), 3u);
}

TEST_F(PreferencesDialogTest, EverySwitchIsWrittenAtOnceAndTwoClicksLeaveItAsItWas) {
  QV::PreferencesDialog dialog(&lfo_.Module());
  struct Switch {
    std::string_view preference;
    // Member pointers let one loop drive each read and toggle pair.
    bool (QV::PreferencesDialog::*read)() const;
    void (QV::PreferencesDialog::*toggle)();
  };
  const Switch switches[] = {
      {platform::kPrefEnableEyeCandy, &QV::PreferencesDialog::EyeCandy,
       &QV::PreferencesDialog::ToggleEyeCandy},
      {platform::kPrefEnableConstantRedraw, &QV::PreferencesDialog::ConstantRedraw,
       &QV::PreferencesDialog::ToggleConstantRedraw},
      {platform::kPrefEnableFloatingTooltip, &QV::PreferencesDialog::FloatingTooltip,
       &QV::PreferencesDialog::ToggleFloatingTooltip},
  };
  for (const Switch& s : switches) {
    SCOPED_TRACE(s.preference);
    const bool before = (dialog.*s.read)();
    (dialog.*s.toggle)();
    EXPECT_EQ((dialog.*s.read)(), !before);
    // The toggle writes at once: 1 when the switch is now on, 0 when off. The fallback 7 would
    // show a missing write.
    EXPECT_EQ(platform::ReadPrefDWORD(s.preference, 7), before ? 0u : 1u);
    (dialog.*s.toggle)();
    EXPECT_EQ((dialog.*s.read)(), before);
    EXPECT_EQ(platform::ReadPrefDWORD(s.preference, 7), before ? 1u : 0u);
  }
  EXPECT_TRUE(QV::EyeCandyEnabled().load());
}

TEST_F(PreferencesDialogTest, TheArrangementIsStoredWhenChosen) {
  {
    const QV::PreferencesDialog dialog(&lfo_.Module());
    EXPECT_EQ(dialog.Arrangement(), 1u) << "Stereo x3 by default";
  }
  QV::PreferencesDialog dialog(&lfo_.Module());
  dialog.ChooseArrangement(2);
  EXPECT_EQ(platform::ReadPrefDWORD(platform::kPrefVcOutputArrangement, 9), 2u);
  dialog.ChooseArrangement(3);
  // Index 3 is refused and leaves the stored 2.
  EXPECT_EQ(platform::ReadPrefDWORD(platform::kPrefVcOutputArrangement, 9), 2u);
  EXPECT_EQ(QV::PreferencesDialog(&lfo_.Module()).Arrangement(), 2u);
  // A stored value the list does not have selects nothing.
  platform::WritePrefDWORD(platform::kPrefVcOutputArrangement, 7);
  // A stored value outside the list gives an index equal to the list size, one past the last
  // entry, so nothing is selected.
  EXPECT_EQ(QV::PreferencesDialog(&lfo_.Module()).Arrangement(),
            QV::PreferencesDialog::kArrangements.size());
}

TEST_F(PreferencesDialogTest, SkinsAreListedAfterDefaultAndTheChoiceIsStoredAtOnce) {
  EXPECT_EQ(QV::PreferencesDialog(&lfo_.Module()).SkinNames(), (Lines{"Default"}))
      << "no Skins folder yet";
  fs::create_directories(Skins() / "Dark.bundle");
  fs::create_directories(Skins() / "Light");
  std::ofstream(Skins() / "notes.txt") << "not a skin";

  QV::PreferencesDialog dialog(&lfo_.Module());
  // Only folders are listed, each under its name before the first dot, and Default always comes
  // first; the plain file is ignored.
  EXPECT_EQ(dialog.SkinNames(), (Lines{"Default", "Dark", "Light"}));
  EXPECT_EQ(dialog.SelectedSkin(), 0u);
  dialog.ChooseSkin(2);
  EXPECT_EQ(StoredSkin(), "Light");
  EXPECT_EQ(QV::PreferencesDialog(&lfo_.Module()).SelectedSkin(), 2u);
  // Index 3 lies past the three entries, so the stored "Light" stays.
  dialog.ChooseSkin(3);
  EXPECT_EQ(StoredSkin(), "Light");
  dialog.ChooseSkin(0);
  EXPECT_EQ(StoredSkin(), "") << "Default is the empty name";
  EXPECT_EQ(QV::PreferencesDialog(&lfo_.Module()).SelectedSkin(), 0u);

  // A stored skin that is gone shows Default but stays stored until another is picked.
  platform::WriteSkinName("Gone");
  EXPECT_EQ(QV::PreferencesDialog(&lfo_.Module()).SelectedSkin(), 0u);
  EXPECT_EQ(StoredSkin(), "Gone");
  // Names match exactly: the folder's suffix is not part of the name.
  platform::WriteSkinName("Dark.bundle");
  EXPECT_EQ(QV::PreferencesDialog(&lfo_.Module()).SelectedSkin(), 0u);
  platform::WriteSkinName("Dark");
  EXPECT_EQ(QV::PreferencesDialog(&lfo_.Module()).SelectedSkin(), 1u);
}

TEST_F(PreferencesDialogTest, OpenSkinFolderMakesTheFolderAndOpensItByItsFullPath) {
  ASSERT_FALSE(fs::exists(Skins()));
  const QV::PreferencesDialog dialog(&lfo_.Module());
  EXPECT_TRUE(dialog.OpenSkinFolder());
  EXPECT_TRUE(fs::is_directory(Skins()));
  EXPECT_EQ(dialogs_->Asked(), (Lines{"location|" + fs::absolute(Skins()).string()}));
  // Without an instance there is no product, so no folder to open.
  EXPECT_FALSE(QV::PreferencesDialog(nullptr).OpenSkinFolder());
  // The refused call made no request.
  EXPECT_EQ(dialogs_->Asked().size(), 1u);
}

}  // namespace
