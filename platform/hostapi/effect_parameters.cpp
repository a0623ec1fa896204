/*
 * Answers the host's parameter calls by looking each parameter up in the ParameterManager and
 * copying its fields out or setting its value, and serves one state chunk. Apart from the count
 * and index calls, a null id or a null output is reported as kResultParameterNotFound. The chunk
 * is rebuilt from the current plain values on every size or get request. A restore parses the
 * whole payload before any parameter is touched.
 */
#include "platform/hostapi/effect_parameters.h"

#include <cstring>
#include <string_view>
#include <utility>

#include "platform/hostapi/byte_io.h"

namespace hostapi {
namespace {

// The payload's own version, its first u32; RestoreControlsChunk rejects any other value.
constexpr uint32_t kControlsChunkVersion = 1;
// Separate from the payload version: this one goes into the ChunkRecord's version field.
constexpr int32_t kControlsChunkRecordVersion = 1;

}  // namespace

// The context and the automation delegate are in place before EffectInit runs, so parameters it
// creates can already reach the host's services.
Result EffectParameters::Initialize(const HostContext& context) {
  context_ = context;
  controls_.SetAutomationDelegate(context.automation);
  return EffectInit();
}

Result EffectParameters::Uninitialize() {
  // Undoes Initialize's two steps in reverse order.
  controls_.SetAutomationDelegate(nullptr);
  context_ = {};
  return kResultSuccess;
}

Result EffectParameters::GetNumberOfParameters(int32_t* count) const {
  if (count == nullptr) return kResultNullArgument;
  *count = controls_.NumParameters();
  return kResultSuccess;
}

Result EffectParameters::GetParameterIndex(const char* id, int32_t* index) const {
  if (id == nullptr || index == nullptr) return kResultNullArgument;
  *index = controls_.GetParameterIndex(id);
  // An unknown id yields a negative index, which *index still receives.
  return *index < 0 ? kResultParameterNotFound : kResultSuccess;
}

Result EffectParameters::GetParameterIDFromIndex(int32_t index, std::string* id) const {
  const Parameter* parameter = controls_.GetParameter(index);
  // A null output is reported as an unknown parameter, not as kResultNullArgument, like the
  // lookups below.
  if (parameter == nullptr || id == nullptr) return kResultParameterNotFound;
  *id = parameter->Identifier();
  return kResultSuccess;
}

Result EffectParameters::GetParameterName(const char* id, std::string* name) const {
  const Parameter* parameter = id != nullptr ? controls_.GetParameterByID(id) : nullptr;
  if (parameter == nullptr || name == nullptr) return kResultParameterNotFound;
  *name = parameter->Name();
  return kResultSuccess;
}

Result EffectParameters::GetParameterNormalizedValue(const char* id, double* value) const {
  const Parameter* parameter = id != nullptr ? controls_.GetParameterByID(id) : nullptr;
  if (parameter == nullptr || value == nullptr) return kResultParameterNotFound;
  *value = parameter->GetNormalizedValue();
  return kResultSuccess;
}

Result EffectParameters::GetParameterValueString(const char* id, std::string* text) const {
  const Parameter* parameter = id != nullptr ? controls_.GetParameterByID(id) : nullptr;
  if (parameter == nullptr || text == nullptr) return kResultParameterNotFound;
  *text = parameter->GetValueString();
  return kResultSuccess;
}

Result EffectParameters::GetParameterStringFromValue(const char* id, double plain,
                                                     std::string* text) const {
  const Parameter* parameter = id != nullptr ? controls_.GetParameterByID(id) : nullptr;
  if (parameter == nullptr || text == nullptr) return kResultParameterNotFound;
  *text = parameter->GetValueStringFor(plain);
  return kResultSuccess;
}

Result EffectParameters::GetParameterInfo(const char* id, ParameterInfo* info) const {
  const Parameter* parameter = id != nullptr ? controls_.GetParameterByID(id) : nullptr;
  if (parameter == nullptr || info == nullptr) return kResultParameterNotFound;
  info->name = parameter->Name();
  info->unitText = parameter->UnitText();
  info->minValue = parameter->MinValue();
  info->maxValue = parameter->MaxValue();
  info->defaultValue = parameter->DefaultValue();
  info->steps = parameter->NumberOfSteps();
  // Always emptied: no parameter here lists named values.
  info->valueStrings.clear();
  // Only a discrete parameter with exactly two steps is a toggle; a discrete one with three steps,
  // or a non-discrete one with two, is reported as real.
  const bool toggle = parameter->Type() == ParameterType::kDiscrete && info->steps == 2;
  info->kind = toggle ? ParameterKind::kToggle : ParameterKind::kReal;
  return kResultSuccess;
}

Result EffectParameters::SetParameterNormalizedValue(const char* id, double value) {
  Parameter* parameter = id != nullptr ? controls_.GetParameterByID(id) : nullptr;
  if (parameter == nullptr) return kResultParameterNotFound;
  parameter->SetNormalizedValue(value);
  return kResultSuccess;
}

Result EffectParameters::UpdateParameterNormalizedValue(const char* id, double value) {
  Parameter* parameter = id != nullptr ? controls_.GetParameterByID(id) : nullptr;
  if (parameter == nullptr) return kResultParameterNotFound;
  parameter->UpdateNormalizedValue(value);
  return kResultSuccess;
}

Result EffectParameters::GetNumberOfChunks(int32_t* count) const {
  if (count == nullptr) return kResultNullArgument;
  *count = 1;
  return kResultSuccess;
}

Result EffectParameters::GetChunkIDFromIndex(int32_t index, FourCC* id) const {
  if (id == nullptr) return kResultNullArgument;
  if (index != 0) {
    *id = 0;
    return kResultInvalidChunkIndex;
  }
  *id = kControlsChunkID;
  return kResultSuccess;
}

Result EffectParameters::GetChunkSize(FourCC id, uint32_t* size) {
  if (size == nullptr) return kResultNullArgument;
  if (id != kControlsChunkID) {
    *size = 0;
    return kResultInvalidChunkID;
  }
  *size = static_cast<uint32_t>(BuildControlsChunk().size());
  return kResultSuccess;
}

Result EffectParameters::GetChunk(FourCC id, ChunkRecord* chunk) {
  if (chunk == nullptr) return kResultNullArgument;
  if (id != kControlsChunkID) return kResultInvalidChunkID;
  const std::vector<std::byte> bytes = BuildControlsChunk();
  // chunk->size comes in as the caller's capacity and goes out as the bytes written; a buffer
  // sized by GetChunkSize still fits while the identifiers stay the same, since every value takes
  // eight bytes.
  if (chunk->data == nullptr || chunk->size < bytes.size()) return kResultInvalidArgument;
  chunk->version = kControlsChunkRecordVersion;
  std::memset(chunk->name, 0, sizeof chunk->name);
  // After the memset, copying at most one byte less than the field keeps a terminating zero even
  // when the name is longer.
  std::strncpy(chunk->name, kControlsChunkName, sizeof chunk->name - 1);
  chunk->size = static_cast<uint32_t>(bytes.size());
  std::memcpy(chunk->data, bytes.data(), bytes.size());
  return kResultSuccess;
}

Result EffectParameters::SetChunk(FourCC id, const ChunkRecord* chunk) {
  // A null data pointer passes only with size 0, and such an empty chunk then fails in
  // RestoreControlsChunk because no version can be read.
  if (chunk == nullptr || (chunk->data == nullptr && chunk->size != 0)) return kResultNullArgument;
  if (id != kControlsChunkID) return kResultInvalidChunkID;
  return RestoreControlsChunk(chunk->data, chunk->size);
}

// Layout (little-endian): u32 version, u32 count, then per parameter u32 identifier length,
// the identifier's bytes and the f64 plain value.
std::vector<std::byte> EffectParameters::BuildControlsChunk() const {
  ByteWriter out;
  out.U32(kControlsChunkVersion);
  out.U32(static_cast<uint32_t>(controls_.NumParameters()));
  for (int32_t i = 0; i < controls_.NumParameters(); ++i) {
    const Parameter* parameter = controls_.GetParameter(i);
    out.Text(parameter->Identifier());
    out.F64(parameter->GetPlainValue());
  }
  return out.Take();
}

Result EffectParameters::RestoreControlsChunk(const std::byte* data, size_t size) {
  ByteReader in(data, size);
  uint32_t version = 0;
  uint32_t count = 0;
  if (!in.U32(&version) || version != kControlsChunkVersion || !in.U32(&count)) {
    return kResultInvalidArgument;
  }
  std::vector<std::pair<std::string_view, double>> values;
  // count comes from the payload, but each entry is read and checked before it is stored, so an
  // inflated count fails once the bytes run out instead of reserving ahead.
  for (uint32_t i = 0; i < count; ++i) {
    std::string_view id;
    double value = 0;
    if (!in.Text(&id) || !in.F64(&value)) return kResultInvalidArgument;
    values.emplace_back(id, value);
  }
  // Any bytes after the last entry reject the whole chunk.
  if (!in.AtEnd()) return kResultInvalidArgument;
  // Values are applied only once everything has parsed; the identifier views point into the
  // caller's chunk data, so they are all used before this call returns.
  for (const auto& [id, value] : values) {
    if (Parameter* parameter = controls_.GetParameterByID(id)) parameter->SetPlainValue(value);
  }
  return kResultSuccess;
}

}  // namespace hostapi
