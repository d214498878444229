// Test support for the service registry: records built for a test, steerable
// factories, and a fixture that records faults and gives each test a fresh
// shared registry.
#ifndef TSQ_SHARED_SERVICEREGISTRY_TEST_REGISTRY_TEST_SUPPORT_H_
#define TSQ_SHARED_SERVICEREGISTRY_TEST_REGISTRY_TEST_SUPPORT_H_

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Shared/Logging/test/recording_loggers.h"
#include "Shared/ObjectModel/test/recording_system_log_sink.h"
#include "Shared/ServiceRegistry/srl_registration_data.h"
#include "Shared/ServiceRegistry/srl_registry.h"
#include "Shared/error_handler/dlk_error_handler.h"

namespace tsq_shared::test {

// What the test factories make.
class TestService : public Object {
 public:
  TestService(int factory, SRLScopeTagSet tags)
      : factory_(factory), tags_(std::move(tags)) {}
  int factory() const { return factory_; }
  const SRLScopeTagSet& tags() const { return tags_; }
  const char* ClassName() const override { return "TestService"; }

 private:
  const int factory_;
  const SRLScopeTagSet tags_;
};

// How a test factory behaves, per factory number.
struct FactoryState {
  enum Mode { kMake, kNone, kThrow };
  std::atomic<int> calls{0};
  std::atomic<Mode> mode{kMake};
  // Runs inside the factory before it answers, when set.
  std::function<void()> during;

  void Reset() {
    calls = 0;
    mode = kMake;
    during = nullptr;
  }
};

inline constexpr int kFactoryCount = 8;

inline FactoryState& StateOf(int factory) {
  static FactoryState states[kFactoryCount];
  return states[factory];
}

template <int N>
std::shared_ptr<Object> TestFactory(SRLScopeTagSet tags) {
  FactoryState& state = StateOf(N);
  state.calls.fetch_add(1);
  if (state.during)
    state.during();
  switch (state.mode.load()) {
    case FactoryState::kNone:
      return nullptr;
    case FactoryState::kThrow:
      throw std::runtime_error("factory failed");
    case FactoryState::kMake:
      break;
  }
  return std::make_shared<TestService>(N, std::move(tags));
}

inline SRLAPIRegistrationData ApiRecord(const char* name,
                                        const char* protocol_name,
                                        const char* class_name,
                                        SRLScopeType scope = 0,
                                        bool multi_bound = false) {
  SRLAPIRegistrationData record{};
  record.name = name;
  record.instance_type.names.protocol_name = protocol_name;
  record.instance_type.names.class_name = class_name;
  record.scope = scope;
  record.name_length = static_cast<uint16_t>(strlen(name));
  record.instance_type_kind = kSRLAPIInstanceTypeNames;
  record.multi_bound = multi_bound ? 1 : 0;
  return record;
}

// A null class name gives an implementation without instance type.
inline SRLImplementationRegistrationData ImplementationRecord(
    const char* name,
    const char* class_name,
    SRLFactoryFunction factory,
    SRLScopeType scope = 0,
    unsigned lifetime = 0) {
  SRLImplementationRegistrationData record{};
  record.name = name;
  record.instance_type.class_name = class_name;
  record.factory = factory;
  record.scope = scope;
  record.instance_type_kind = class_name
                                  ? kSRLImplementationInstanceTypeClassName
                                  : kSRLImplementationInstanceTypeNone;
  record.lifetime = lifetime;
  return record;
}

// A bindings module made at run time; its pairs are sorted as generated
// modules sort them.
class TestModule {
 public:
  explicit TestModule(
      std::vector<SRLBindingRegistrationData> pairs,
      bool multiple_modules_allowed = true,
      SRLConfigurationFactories (*configuration_factories)() = nullptr)
      : pairs_(std::move(pairs)) {
    Refresh();
    record_.configuration_factories = configuration_factories;
    record_.multiple_bindings_modules_allowed =
        multiple_modules_allowed ? 1 : 0;
  }
  TestModule(const TestModule&) = delete;
  TestModule& operator=(const TestModule&) = delete;

  const SRLBindingsRegistrationData* record() const { return &record_; }

  // For a test that changes the module after registration.
  void SetImplementations(
      const SRLAPIRegistrationData* api,
      const SRLImplementationRegistrationData* const* implementations) {
    for (auto& pair : pairs_) {
      if (pair.api == api)
        pair.implementations = implementations;
    }
  }
  void AddPair(SRLBindingRegistrationData pair) {
    pairs_.push_back(pair);
    Refresh();
  }

 private:
  void Refresh() {
    std::sort(pairs_.begin(), pairs_.end(), [](const auto& a, const auto& b) {
      if (a.api->name_length != b.api->name_length)
        return a.api->name_length < b.api->name_length;
      return memcmp(a.api->name, b.api->name, a.api->name_length) < 0;
    });
    record_.bindings_begin = pairs_.data();
    record_.bindings_end = pairs_.data() + pairs_.size();
  }

  std::vector<SRLBindingRegistrationData> pairs_;
  SRLBindingsRegistrationData record_{};
};

// Records the faults reported while it lives (through an error callback,
// so they do not end the test) and keeps them out of the machine's log.
// Lives on the test's thread.
class RecordingFaults {
 public:
  RecordingFaults() {
    DLKErrorHandler::ResetAfterTest();
    DLKErrorHandler::SharedInstance()->set_error_handler_block(
        [this](const DLKErrorDescription& description) {
          std::lock_guard<std::mutex> hold(lock_);
          messages_.push_back(description.error_message);
        });
  }
  RecordingFaults(const RecordingFaults&) = delete;
  RecordingFaults& operator=(const RecordingFaults&) = delete;
  ~RecordingFaults() { DLKErrorHandler::ResetAfterTest(); }

  std::vector<std::string> messages() const {
    std::lock_guard<std::mutex> hold(lock_);
    return messages_;
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(lock_);
    messages_.clear();
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::string> messages_;
  ScopedRecordingSystemLog system_log_;
  ScopedCaptureSwitches no_stacks_{false, false};
};

// Installs a fresh shared registry for the test (memoized instances live in
// its scopes) and puts the old one back afterwards; resets the factories.
class RegistryTest : public testing::Test {
 protected:
  RegistryTest()
      : previous_shared_(
            SRLRegistry::SetSharedInstance(SRLRegistry::InitPrivate())) {
    for (int i = 0; i < kFactoryCount; ++i)
      StateOf(i).Reset();
  }
  ~RegistryTest() override {
    SRLRegistry::SetSharedInstance(previous_shared_);
    for (int i = 0; i < kFactoryCount; ++i)
      StateOf(i).Reset();
  }

  // A registry with the modules registered.
  static std::shared_ptr<SRLRegistry> RegistryWith(
      const std::vector<const TestModule*>& modules) {
    std::shared_ptr<SRLRegistry> registry = SRLRegistry::InitPrivate();
    std::vector<const SRLBindingsRegistrationData*> records;
    for (const TestModule* module : modules)
      records.push_back(module->record());
    registry->InternalRegisterBindings(records);
    return registry;
  }

  RecordingFaults faults_;

 private:
  const std::shared_ptr<SRLRegistry> previous_shared_;
};

}  // namespace tsq_shared::test

#endif  // TSQ_SHARED_SERVICEREGISTRY_TEST_REGISTRY_TEST_SUPPORT_H_
