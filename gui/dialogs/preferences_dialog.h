// What the About and Preferences dialog shows and changes, without any window: the product's name
// and version, the maker's address, the skins to choose from, the OSC base port, the three editor
// switches and the Voice Controller output arrangement. Every choice except the port is written to
// the preferences at once; the port only when the dialog is accepted, and only when it is a port
// for every module's offset. User-interface thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QvrlMirelockBase;

namespace QV {

class PreferencesDialog {
 public:
  static constexpr const char* kTitle = "About";
  static constexpr const char* kMakerName = "Quorvel";
  static constexpr const char* kMakerAddress = "https://www.quorvel.com/";
  static constexpr const char* kDefaultSkin = "Default";
  static constexpr std::array<const char*, 3> kArrangements = {"5.1", "Stereo x3", "Mono x6"};
  // The highest "OSC Port Offset" of any module; base plus offset must stay a UDP port.
  static constexpr uint32_t kLargestPortOffset = 100;
  static constexpr uint32_t kMinBasePort = 1;
  static constexpr uint32_t kMaxBasePort = 65535 - kLargestPortOffset;
  static constexpr size_t kMaxPortDigits = 5;
  static constexpr const char* kPortRefused = "The OSC base port must be a number from 1 to 65435.";

  // Reads the current settings: the process-wide switches and port, the stored arrangement, the
  // skins of the instance's product and the stored skin name. `plugin` may be null (no product
  // name then, and OK applies the port to no instance).
  explicit PreferencesDialog(QvrlMirelockBase* plugin);

  const std::string& ProductName() const { return product_; }
  // "major.minor.patch" of the plug-in's version.
  static std::string VersionText();
  static std::string VisitLabel();

  bool FloatingTooltip() const;
  bool EyeCandy() const;
  bool ConstantRedraw() const;
  // Each inverts its switch and writes the new value.
  void ToggleFloatingTooltip();
  void ToggleEyeCandy();
  void ToggleConstantRedraw();

  // "Default" first, then the skins found in the Skins folder.
  const std::vector<std::string>& SkinNames() const { return skins_; }
  size_t SelectedSkin() const { return selected_skin_; }
  // Stores the skin (the empty name for "Default"); an index outside the list does nothing.
  void ChooseSkin(size_t index);

  size_t Arrangement() const { return arrangement_; }
  // Stores the arrangement; an index outside the list does nothing.
  void ChooseArrangement(size_t index);

  // The port as the field shows it at first.
  std::string PortText() const;
  // The port that the text names, when it is digits only and in kMinBasePort..kMaxBasePort.
  static std::optional<uint32_t> ParsePort(std::string_view text);

  // OK: a refused port text is told to the user through the dialog service and answers false
  // (the dialog stays open); otherwise the port is stored, made the process's base port and
  // applied to this instance, and the answer is true.
  bool Accept(std::string_view port_text);

  // The maker's address and the skins folder (made when missing), through the dialog service's
  // opener. False when the opener could not be started.
  bool Visit() const;
  bool OpenSkinFolder() const;

 private:
  QvrlMirelockBase* plugin_;
  std::string product_;
  std::vector<std::string> skins_;
  size_t selected_skin_ = 0;
  size_t arrangement_ = 1;
};

}  // namespace QV
