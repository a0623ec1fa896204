#include "gui/dialogs/preferences_dialog.h"

#include <algorithm>
#include <charconv>

#include "framework/module_base.h"
#include "gui/core/manager.h"
#include "platform/prefs/prefs.h"
#include "platform/prefs/user_folders.h"
#include "platform/ui/dialog_service.h"

namespace QV {
namespace {

// Inverts a process-wide switch and stores its new value.
void Toggle(std::atomic<bool>& flag, std::string_view preference) {
  const bool now = !flag.load(std::memory_order_relaxed);
  flag.store(now, std::memory_order_relaxed);
  platform::WritePrefDWORD(preference, now ? 1 : 0);
}

}  // namespace

PreferencesDialog::PreferencesDialog(QvrlMirelockBase* plugin) : plugin_(plugin) {
  if (plugin_ != nullptr) product_ = plugin_->GetProductName();
  arrangement_ = platform::ReadPrefDWORD(platform::kPrefVcOutputArrangement,
                                         platform::kDefaultVcOutputArrangement);
  // A stored value the list does not have selects nothing, as in the list it came from.
  if (arrangement_ >= kArrangements.size()) arrangement_ = kArrangements.size();
  skins_.push_back(kDefaultSkin);
  if (!product_.empty()) {
    for (std::string& name : platform::ListSkins(product_)) skins_.push_back(std::move(name));
  }
  std::string saved;
  platform::ReadSkinName(saved);
  // Only an exact match selects a skin; a stored name that is gone shows "Default" and stays
  // stored until the user picks another.
  const auto found = std::find(skins_.begin() + 1, skins_.end(), saved);
  selected_skin_ = found != skins_.end() ? static_cast<size_t>(found - skins_.begin()) : 0;
}

std::string PreferencesDialog::VersionText() {
  return std::to_string((kModuleVersion >> 16) & 0xFF) + "." +
         std::to_string((kModuleVersion >> 8) & 0xFF) + "." + std::to_string(kModuleVersion & 0xFF);
}

std::string PreferencesDialog::VisitLabel() {
  std::string_view address = kMakerAddress;
  if (const size_t scheme = address.find("://"); scheme != std::string_view::npos) {
    address.remove_prefix(scheme + 3);
  }
  if (!address.empty() && address.back() == '/') address.remove_suffix(1);
  return "Visit " + std::string(address);
}

bool PreferencesDialog::FloatingTooltip() const {
  return FloatingTooltipEnabled().load(std::memory_order_relaxed);
}

bool PreferencesDialog::EyeCandy() const {
  return EyeCandyEnabled().load(std::memory_order_relaxed);
}

bool PreferencesDialog::ConstantRedraw() const {
  return ConstantRedrawEnabled().load(std::memory_order_relaxed);
}

void PreferencesDialog::ToggleFloatingTooltip() {
  Toggle(FloatingTooltipEnabled(), platform::kPrefEnableFloatingTooltip);
}

void PreferencesDialog::ToggleEyeCandy() {
  Toggle(EyeCandyEnabled(), platform::kPrefEnableEyeCandy);
}

void PreferencesDialog::ToggleConstantRedraw() {
  Toggle(ConstantRedrawEnabled(), platform::kPrefEnableConstantRedraw);
}

void PreferencesDialog::ChooseSkin(size_t index) {
  if (index >= skins_.size()) return;
  selected_skin_ = index;
  platform::WriteSkinName(index == 0 ? std::string_view() : std::string_view(skins_[index]));
}

void PreferencesDialog::ChooseArrangement(size_t index) {
  if (index >= kArrangements.size()) return;
  arrangement_ = index;
  platform::WritePrefDWORD(platform::kPrefVcOutputArrangement, static_cast<uint32_t>(index));
}

std::string PreferencesDialog::PortText() const {
  return std::to_string(OSCBasePort().load(std::memory_order_relaxed));
}

std::optional<uint32_t> PreferencesDialog::ParsePort(std::string_view text) {
  if (text.empty() || text.size() > kMaxPortDigits) return std::nullopt;
  uint32_t port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  // from_chars takes no sign or space, so digits only reach the end.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (port < kMinBasePort || port > kMaxBasePort) return std::nullopt;
  return port;
}

bool PreferencesDialog::Accept(std::string_view port_text) {
  const std::optional<uint32_t> port = ParsePort(port_text);
  if (!port) {
    platform::ui::Dialogs().ShowMessage(kTitle, kPortRefused);
    return false;
  }
  platform::WritePrefDWORD(platform::kPrefOscBasePort, *port);
  OSCBasePort().store(*port, std::memory_order_relaxed);
  // This instance listens on the new base at once; the others when their port is next applied.
  if (plugin_ != nullptr) {
    const uint8_t restart = 1;
    plugin_->SetPropertyAndNotify(kPropertyRestartOSC, &restart, sizeof restart);
  }
  return true;
}

bool PreferencesDialog::Visit() const {
  return platform::ui::Dialogs().OpenLocation(kMakerAddress);
}

bool PreferencesDialog::OpenSkinFolder() const {
  if (product_.empty()) return false;
  platform::CreateUserFolders(product_);
  const std::filesystem::path folder = platform::GetSkinsFolder(product_);
  if (folder.empty()) return false;
  // An absolute path, so that the opener never reads it as an option.
  return platform::ui::Dialogs().OpenLocation(std::filesystem::absolute(folder).string());
}

}  // namespace QV
