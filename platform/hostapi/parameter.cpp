/*
 * Set requests, value mapping and storage for the parameter classes, and the manager's
 * registration and lookups. A set request drops NaN, clamps to 0..1 and goes to the automation
 * delegate; the host's answer comes back as UpdateNormalizedValue, and without a delegate the
 * value is stored at once. Every store steps the shared change counter after the value is written.
 * The manager gives each added parameter its delegate and counter and maps identifiers to
 * positions in its vector.
 */
#include "platform/hostapi/parameter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace hostapi {

Parameter::Parameter(std::string id, std::string name)
    : id_(std::move(id)), name_(std::move(name)) {}

void Parameter::SetNormalizedValue(double normalized) {
  if (std::isnan(normalized)) return;
  normalized = std::clamp(normalized, 0.0, 1.0);
  // With a delegate nothing is stored here: the value changes only when the host's delivery
  // reaches UpdateNormalizedValue.
  if (automation_ != nullptr) {
    automation_->PostSetValueRequest(id_.c_str(), normalized);
  } else {
    UpdateNormalizedValue(normalized);
  }
}

void Parameter::SetPlainValue(double plain) {
  if (std::isnan(plain)) return;
  // NormalizedFromPlain clamps too, so a plain 150 on a 0..100 float requests 1.0.
  SetNormalizedValue(NormalizedFromPlain(plain));
}

void Parameter::Touch() {
  if (automation_ != nullptr) automation_->PostTouchRequest(id_.c_str());
}

void Parameter::Release() {
  if (automation_ != nullptr) automation_->PostReleaseRequest(id_.c_str());
}

// The default is clamped whichever order min and max come in: with min 10 and max 0, a default of
// 20 becomes 10. Decimals are kept to 0..9 for the snprintf precision.
FloatParameter::FloatParameter(std::string id, std::string name, float defaultValue, float min,
                               float max, int decimals)
    : Parameter(std::move(id), std::move(name)),
      min_(min),
      max_(max),
      default_(std::clamp(defaultValue, std::min(min, max), std::max(min, max))),
      decimals_(std::clamp(decimals, 0, 9)),
      own_value_(default_) {}

// A zero-width range maps every plain value to 0. With min 100 and max 0, plain 25 gives (25 -
// 100) / (0 - 100) = 0.75.
double FloatParameter::NormalizedFromPlain(double plain) const {
  if (std::isnan(plain) || max_ == min_) return 0.0;
  return std::clamp((plain - min_) / (static_cast<double>(max_) - min_), 0.0, 1.0);
}

float FloatParameter::PlainFromNormalized(double normalized) const {
  const double plain = min_ + std::clamp(normalized, 0.0, 1.0) * (static_cast<double>(max_) - min_);
  // Rounding to float must not leave the range.
  return std::clamp(static_cast<float>(plain), std::min(min_, max_), std::max(min_, max_));
}

void FloatParameter::UpdateNormalizedValue(double normalized) {
  if (std::isnan(normalized)) return;
  // Stores through value_, which KeepValueIn may have pointed elsewhere; relaxed is enough because
  // CountChange publishes with release.
  value_->store(PlainFromNormalized(normalized), std::memory_order_relaxed);
  CountChange();
}

std::string FloatParameter::GetValueStringFor(double plain) const {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals_, plain);
  return text;
}

BoolParameter::BoolParameter(std::string id, std::string name, bool defaultValue,
                             std::string offText, std::string onText)
    : Parameter(std::move(id), std::move(name)),
      default_(defaultValue),
      offText_(std::move(offText)),
      onText_(std::move(onText)),
      value_(defaultValue) {}

// NaN counts as off; any other nonzero value, negative too, is on.
double BoolParameter::NormalizedFromPlain(double plain) const {
  return (plain != 0.0 && !std::isnan(plain)) ? 1.0 : 0.0;
}

void BoolParameter::UpdateNormalizedValue(double normalized) {
  if (std::isnan(normalized)) return;
  // 0.5 and above switch on.
  value_.store(normalized >= 0.5, std::memory_order_relaxed);
  CountChange();
}

// The new index is the count before push_back, its position in parameters_. A duplicate or null
// parameter is dropped when the unique_ptr goes out of scope.
bool ParameterManager::Add(std::unique_ptr<Parameter> parameter) {
  if (!parameter || Contains(parameter->Identifier())) return false;
  parameter->SetAutomationDelegate(automation_);
  parameter->SetChangeCounter(&changes_);
  if (automation_ != nullptr) automation_->RegisterParameter(parameter->Identifier().c_str());
  byID_.emplace(parameter->Identifier(), NumParameters());
  parameters_.push_back(std::move(parameter));
  return true;
}

Parameter* ParameterManager::GetParameterByID(std::string_view id) const {
  const auto it = byID_.find(id);
  return it == byID_.end() ? nullptr : parameters_[static_cast<size_t>(it->second)].get();
}

Parameter* ParameterManager::GetParameter(int32_t index) const {
  if (index < 0 || index >= NumParameters()) return nullptr;
  return parameters_[static_cast<size_t>(index)].get();
}

int32_t ParameterManager::GetParameterIndex(std::string_view id) const {
  const auto it = byID_.find(id);
  return it == byID_.end() ? -1 : it->second;
}

// Only Add calls RegisterParameter, so parameters added before this call get the delegate without
// being registered with it.
void ParameterManager::SetAutomationDelegate(IAutomationDelegate* automation) {
  automation_ = automation;
  for (auto& parameter : parameters_) parameter->SetAutomationDelegate(automation);
}

}  // namespace hostapi
