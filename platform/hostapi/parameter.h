// Host parameter objects and their manager, as the plug-in side of the host interface keeps them.
// Values live in the parameter objects: the audio thread reads them lock-free, and every change is
// a set request that the host answers by delivering the value back to the instance.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hostapi/interfaces.h"

namespace hostapi {

enum class ParameterType : uint8_t { kContinuous, kDiscrete };

class Parameter {
 public:
  Parameter(std::string id, std::string name);
  virtual ~Parameter() = default;
  Parameter(const Parameter&) = delete;
  Parameter& operator=(const Parameter&) = delete;

  const std::string& Identifier() const { return id_; }
  const std::string& Name() const { return name_; }
  void SetNumberOfSteps(uint32_t steps) { steps_ = steps; }
  uint32_t NumberOfSteps() const { return steps_; }
  void SetType(ParameterType type) { type_ = type; }
  ParameterType Type() const { return type_; }
  void SetAutomationDelegate(IAutomationDelegate* automation) { automation_ = automation; }
  void SetUnitText(std::string text) { unitText_ = std::move(text); }
  const std::string& UnitText() const { return unitText_; }

  virtual double GetNormalizedValue() const = 0;
  virtual double GetNormalizedDefaultValue() const = 0;
  // The plain value (a bool as 0 or 1) and its mapping to and from 0..1.
  virtual double GetPlainValue() const = 0;
  virtual double NormalizedFromPlain(double plain) const = 0;
  std::string GetValueString() const { return GetValueStringFor(GetPlainValue()); }
  virtual std::string GetValueStringFor(double plain) const = 0;
  virtual double MinValue() const = 0;
  virtual double MaxValue() const = 0;
  virtual double DefaultValue() const = 0;

  // Host delivery: stores the value and counts the change.
  virtual void UpdateNormalizedValue(double normalized) = 0;
  // The counter that every delivery steps; the manager's, once added to one.
  void SetChangeCounter(std::atomic<uint32_t>* changes) { changes_ = changes; }

  // Set requests: NaN is ignored, values are clamped to the range, and the request goes to the
  // host, which delivers it back through the instance. Without a host the value is stored at once.
  void SetNormalizedValue(double normalized);
  void SetPlainValue(double plain);

  void Touch();
  void Release();

 protected:
  // After the value is stored, so that a reader who saw the count sees the value.
  void CountChange() {
    if (changes_ != nullptr) changes_->fetch_add(1, std::memory_order_release);
  }

 private:
  std::string id_;
  std::string name_;
  std::string unitText_;
  uint32_t steps_ = 0;
  ParameterType type_ = ParameterType::kContinuous;
  IAutomationDelegate* automation_ = nullptr;
  std::atomic<uint32_t>* changes_ = nullptr;
};

// A float with a linear taper from min to max and a display of N decimals.
class FloatParameter final : public Parameter {
 public:
  FloatParameter(std::string id, std::string name, float defaultValue, float min, float max,
                 int decimals);

  float GetValue() const { return value_->load(std::memory_order_relaxed); }
  // The value is kept in `storage` from now on (data that outlives the parameter's owner, for
  // readers that may still look after it has gone). Before anything else reads the value.
  void KeepValueIn(std::atomic<float>& storage) {
    storage.store(GetValue(), std::memory_order_relaxed);
    value_ = &storage;
  }
  void SetValueWithFloat(float value) { SetPlainValue(value); }
  float Min() const { return min_; }
  float Max() const { return max_; }
  // While the instance initialises only, before anything else reads the range (a range that
  // follows what the instance's scripts declared).
  void SetMax(float max) { max_ = max; }

  double GetNormalizedValue() const override { return NormalizedFromPlain(GetValue()); }
  double GetNormalizedDefaultValue() const override { return NormalizedFromPlain(default_); }
  double GetPlainValue() const override { return GetValue(); }
  double NormalizedFromPlain(double plain) const override;
  std::string GetValueStringFor(double plain) const override;
  double MinValue() const override { return min_; }
  double MaxValue() const override { return max_; }
  double DefaultValue() const override { return default_; }
  void UpdateNormalizedValue(double normalized) override;

 private:
  float PlainFromNormalized(double normalized) const;

  float min_;
  float max_;
  float default_;
  int decimals_;
  std::atomic<float> own_value_;
  std::atomic<float>* value_ = &own_value_;
};

// A switch with two display texts.
class BoolParameter final : public Parameter {
 public:
  BoolParameter(std::string id, std::string name, bool defaultValue, std::string offText,
                std::string onText);

  bool GetValue() const { return value_.load(std::memory_order_relaxed); }
  void SetValueWithBool(bool value) { SetPlainValue(value ? 1.0 : 0.0); }

  double GetNormalizedValue() const override { return GetValue() ? 1.0 : 0.0; }
  double GetNormalizedDefaultValue() const override { return default_ ? 1.0 : 0.0; }
  double GetPlainValue() const override { return GetValue() ? 1.0 : 0.0; }
  double NormalizedFromPlain(double plain) const override;
  std::string GetValueStringFor(double plain) const override {
    return NormalizedFromPlain(plain) != 0.0 ? onText_ : offText_;
  }
  double MinValue() const override { return 0; }
  double MaxValue() const override { return 1; }
  double DefaultValue() const override { return default_ ? 1 : 0; }
  void UpdateNormalizedValue(double normalized) override;

 private:
  bool default_;
  std::string offText_;
  std::string onText_;
  std::atomic<bool> value_;
};

// Parameters in host order, found by identifier. Filled once while the instance initialises;
// read-only afterwards, so lookups need no lock.
class ParameterManager {
 public:
  // False (and the parameter dropped) when its identifier is already registered.
  bool Add(std::unique_ptr<Parameter> parameter);
  bool Contains(std::string_view id) const { return byID_.find(id) != byID_.end(); }
  Parameter* GetParameterByID(std::string_view id) const;
  Parameter* GetParameter(int32_t index) const;
  int32_t GetParameterIndex(std::string_view id) const;  // -1 when absent
  int32_t NumParameters() const { return static_cast<int32_t>(parameters_.size()); }
  void SetAutomationDelegate(IAutomationDelegate* automation);
  // Steps with every value delivered to any of the parameters (wrapping), so that the audio
  // thread reads its settings again only when this moved.
  uint32_t ChangeCount() const { return changes_.load(std::memory_order_acquire); }

 private:
  std::atomic<uint32_t> changes_{0};
  std::vector<std::unique_ptr<Parameter>> parameters_;
  std::map<std::string, int32_t, std::less<>> byID_;
  IAutomationDelegate* automation_ = nullptr;
};

}  // namespace hostapi
