// The plug-in side base of an instance: keeps the host's services and the parameter manager,
// answers the host's parameter calls and serves the controls chunk 'elck'.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/hostapi/interfaces.h"
#include "platform/hostapi/parameter.h"

namespace hostapi {

inline constexpr FourCC kControlsChunkID = MakeFourCC("elck");
inline constexpr const char* kControlsChunkName = "Complete Controls State";

class EffectParameters : public IEffectParameters {
 public:
  EffectParameters() = default;
  EffectParameters(const EffectParameters&) = delete;
  EffectParameters& operator=(const EffectParameters&) = delete;

  Result Initialize(const HostContext& context) override;
  Result Uninitialize() override;

  Result GetNumberOfParameters(int32_t* count) const override;
  Result GetParameterIndex(const char* id, int32_t* index) const override;
  Result GetParameterIDFromIndex(int32_t index, std::string* id) const override;
  Result GetParameterName(const char* id, std::string* name) const override;
  Result GetParameterNormalizedValue(const char* id, double* value) const override;
  Result GetParameterValueString(const char* id, std::string* text) const override;
  Result GetParameterStringFromValue(const char* id, double plain,
                                     std::string* text) const override;
  Result GetParameterInfo(const char* id, ParameterInfo* info) const override;
  Result SetParameterNormalizedValue(const char* id, double value) override;
  Result UpdateParameterNormalizedValue(const char* id, double value) override;

  // One chunk, 'elck': every parameter by identifier with its plain value.
  Result GetNumberOfChunks(int32_t* count) const override;
  Result GetChunkIDFromIndex(int32_t index, FourCC* id) const override;
  Result GetChunkSize(FourCC id, uint32_t* size) override;
  Result GetChunk(FourCC id, ChunkRecord* chunk) override;
  Result SetChunk(FourCC id, const ChunkRecord* chunk) override;

  ParameterManager& Controls() { return controls_; }
  const ParameterManager& Controls() const { return controls_; }
  IController* Controller() const { return context_.controller; }
  ITransport* Transport() const { return context_.transport; }
  IAutomationDelegate* Automation() const { return context_.automation; }

  // The controls chunk's bytes; parsing is all-or-nothing, restoring goes through set requests
  // (so an instance sees every restored value as a change), unknown identifiers are skipped and
  // parameters missing from the chunk keep their values.
  std::vector<std::byte> BuildControlsChunk() const;
  Result RestoreControlsChunk(const std::byte* data, size_t size);

 protected:
  // Called by Initialize once the host's services are in place: creates the parameters.
  virtual Result EffectInit() { return kResultSuccess; }

 private:
  HostContext context_;
  ParameterManager controls_;
};

}  // namespace hostapi
