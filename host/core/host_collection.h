// The host's side of a plug-in description: records every effect, its names, category,
// components and procedures, and the collection's own names and version.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/hostapi/interfaces.h"

namespace host {

// Receives what a plug-in says about one effect. Its fields are public so HostInstance and
// DescribeCollection read them directly.
class HostEffectDescriptor : public hostapi::IEffectDescriptor {
 public:
  hostapi::Result AddName(const char* name) override;
  hostapi::Result AddCategory(uint32_t category) override;
  hostapi::Result AddComponent(const hostapi::ComponentDescription& component) override;
  hostapi::Result AddProcPtr(hostapi::GenericProc proc, hostapi::ProcPtrSlot slot) override;

  // Kept in the order added; the listing joins them and may find none.
  std::vector<std::string> names;
  std::vector<uint32_t> categories;
  // HostInstance uses only the first component.
  std::vector<hostapi::ComponentDescription> components;
  // Stays null until the plug-in registers the kEffectParameters slot; HostInstance cannot create
  // an instance without it.
  hostapi::CreateEffectParametersProc createParameters = nullptr;
  hostapi::CreateEffectGUIProc createGUI = nullptr;
};

// Pairs a registered id with a non-owning pointer to a descriptor owned by the collection.
struct HostEffect {
  std::string id;
  const HostEffectDescriptor* descriptor = nullptr;
};

// The object a plug-in fills in to describe itself; it owns every descriptor it hands out.
class HostCollection : public hostapi::ICollection {
 public:
  hostapi::IEffectDescriptor* NewDescriptor() override;
  hostapi::Result AddEffect(const char* effectID, hostapi::IEffectDescriptor* descriptor) override;
  hostapi::Result SetManufacturerName(const char* name) override;
  hostapi::Result AddPackageName(const char* name) override;
  hostapi::Result SetPackageVersion(uint32_t version) override;

  const std::vector<HostEffect>& Effects() const { return effects_; }
  // Returns null when no effect has the id.
  const HostEffect* FindEffect(const std::string& id) const;
  const std::string& ManufacturerName() const { return manufacturer_; }
  const std::vector<std::string>& PackageNames() const { return packages_; }
  uint32_t PackageVersion() const { return version_; }

 protected:
  // Tests replace the descriptors to inject failures.
  virtual std::unique_ptr<HostEffectDescriptor> MakeDescriptor();

 private:
  // Owns every descriptor handed out, whether registered or not.
  std::vector<std::unique_ptr<HostEffectDescriptor>> descriptors_;
  // Registration order, which is also the listing's order.
  std::vector<HostEffect> effects_;
  std::string manufacturer_;
  std::vector<std::string> packages_;
  // Stays 0 until SetPackageVersion is called.
  uint32_t version_ = 0;
};

// "2.6.1" from 0x20601.
std::string VersionText(uint32_t version);

// The text of `mirelock-host list`.
std::string DescribeCollection(const HostCollection& collection);

}  // namespace host
