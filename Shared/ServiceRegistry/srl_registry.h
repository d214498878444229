// The process-wide dependency-injection registry. Bindings modules describe
// their service APIs and implementations in static records; the registry
// collects the modules once at start-up and turns the bindings of an API
// into implementations when that API is first looked up. Injector functions
// then ask for a required service, an optional one, every implementation of
// a multi-bound one, or whether one is bound, passing the scope tag set of
// the requesting context. Instances are made by the implementation's factory
// and memoized per masked tag set, unless the implementation makes a new
// instance on every injection.
//
// Programming errors are reported as faults (see srl_fault.h); when the
// error handler returns, each operation goes on as documented below.
#ifndef TSQ_SHARED_SERVICEREGISTRY_SRL_REGISTRY_H_
#define TSQ_SHARED_SERVICEREGISTRY_SRL_REGISTRY_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Shared/ObjectModel/object.h"
#include "Shared/ObjectModel/type_registry.h"
#include "Shared/ObjectModel/unfair_lock.h"
#include "Shared/ServiceRegistry/srl_bindings_module.h"
#include "Shared/ServiceRegistry/srl_implementation.h"
#include "Shared/ServiceRegistry/srl_memoizing_scope.h"
#include "Shared/ServiceRegistry/srl_registration_data.h"
#include "Shared/ServiceRegistry/srl_scope_tag_set.h"
#include "Shared/ServiceRegistry/srl_scope_tag_set_codable_wrapper.h"

namespace tsq_shared {

// Told when scopes are removed. Called on the thread that removed them,
// without the registry's lock.
class SRLScopeLifecycleDelegate {
 public:
  virtual ~SRLScopeLifecycleDelegate() = default;
  // `service_instances` holds weak references to the instances the removed
  // scopes had cached; null when the registry had no delegate as the removal
  // began.
  virtual void DidRemoveScopesWithTag(
      const SRLScopeTag& tag,
      const std::vector<std::weak_ptr<Object>>* service_instances) = 0;
};

// Bindings states.
inline constexpr uint8_t kSRLBindingsNotRegistered = 0;
inline constexpr uint8_t kSRLBindingsRegistering = 1;
inline constexpr uint8_t kSRLBindingsRegistered = 2;

// Called with the API record at the start of every lookup; does nothing
// unless a program installs one.
using SRLWillInjectAPIWithIdentifierFunc =
    void (*)(const SRLAPIRegistrationData* api);
// Installs the hook (null restores the empty one); answers the previous.
SRLWillInjectAPIWithIdentifierFunc SRLSetWillInjectAPIWithIdentifierFunc(
    SRLWillInjectAPIWithIdentifierFunc func);

// Ownership: shared by pointer; the shared registry lives for the process
// unless replaced. Threads: any thread may look up services. The registry
// lock (not recursive) guards the maps, the module list and the state;
// factories, the profiling bracket, reports about factories that answered
// none and the delegate run without it, so a factory may inject further
// services. Faults about missing bindings are reported with the lock held.
// The lock of the shared-instance slot is never held with a registry lock.
// A registry's state, with its last references to cached instances, ends on
// the thread that drops the registry's last reference: these libraries have
// no main run loop to hand it to.
class SRLRegistry : public Object,
                    public std::enable_shared_from_this<SRLRegistry> {
 public:
  // Collects the linked bindings modules and registers them with the shared
  // registry, once per process; the start-up hook calls it before `main`.
  // Every other class-side call runs it first, so the shared registry exists,
  // with its modules registered, before anything else can reach it.
  static void Load();
  // The module records of the table entries that qualify (see
  // srl_bindings_module.h), in table order.
  static std::vector<const SRLBindingsRegistrationData*> CollectBindingsModules(
      const std::vector<SRLBindingsModuleEntry>& table);

  static std::shared_ptr<SRLRegistry> SharedInstance();
  // Installs `registry` as the shared one and answers the previous.
  static std::shared_ptr<SRLRegistry> SetSharedInstance(
      std::shared_ptr<SRLRegistry> registry);
  // The shared registry if start-up has made it, without making it; for the
  // test that checks the start-up hook ran.
  static std::shared_ptr<SRLRegistry> SharedInstanceIfMadeForTesting();

  // A new registry in state 0 with no bindings.
  static std::shared_ptr<SRLRegistry> InitPrivate();

  SRLRegistry(const SRLRegistry&) = delete;
  SRLRegistry& operator=(const SRLRegistry&) = delete;
  ~SRLRegistry() override;

  // Lookups. The API record is the address of a static record; null is a
  // fault.
  //
  // A required single-bound service; none (after a fault) when nothing is
  // bound or the factory answered none.
  std::shared_ptr<Object> InternalService(const SRLAPIRegistrationData* api,
                                          const SRLScopeTagSet& tags);
  // An optional single-bound service; none, silently, when nothing is bound
  // (a fault only while bindings are being registered).
  std::shared_ptr<Object> InternalOptionalService(
      const SRLAPIRegistrationData* api,
      const SRLScopeTagSet& tags);
  // The instances of every implementation of a multi-bound service (empty
  // when none is bound); none only for a null API or while bindings are
  // being registered.
  std::optional<std::vector<std::shared_ptr<Object>>> InternalMultiBoundService(
      const SRLAPIRegistrationData* api,
      const SRLScopeTagSet& tags);
  // Whether a single-bound implementation is bound (false for multi-bound
  // APIs).
  bool InternalHasImplementationForService(const SRLAPIRegistrationData* api);
  // The implementation bound to the API, registering its bindings first when
  // the API was never looked up. The caller holds the lock.
  SRLImplementationPtr ImplementationForSingleBoundService(
      const SRLAPIRegistrationData* api);

  // The same lookups by API name, with the tag set in its codable form.
  std::shared_ptr<Object> RtInternalService(
      const std::optional<std::string>& api_name,
      const std::shared_ptr<const SRLScopeTagSetCodableWrapper>& tags);
  std::shared_ptr<Object> RtInternalOptionalService(
      const std::optional<std::string>& api_name,
      const std::shared_ptr<const SRLScopeTagSetCodableWrapper>& tags);
  std::optional<std::vector<std::shared_ptr<Object>>>
  RtInternalMultiBoundService(
      const std::optional<std::string>& api_name,
      const std::shared_ptr<const SRLScopeTagSetCodableWrapper>& tags);
  bool RtInternalHasImplementationForService(
      const std::optional<std::string>& api_name);

  // The API record of that name in the modules, or null.
  const SRLAPIRegistrationData* ApiIdentifierFromString(
      const std::optional<std::string>& api_name);
  // The first API whose instance type is the protocol alone, or null. The
  // caller holds the lock.
  const SRLAPIRegistrationData* ApiIdentifierForProtocol(
      const ProtocolInfo* protocol);

  // Registration. The modules are registered once; a second registration is
  // a defect that ends the process.
  void InternalRegisterBindings(
      const std::vector<const SRLBindingsRegistrationData*>& modules);
  // Registers the bindings that the modules hold for the API; answers
  // whether they hold any. The caller holds the lock.
  bool LazilyRegisterBindingsForAPI(const SRLAPIRegistrationData* api);
  // The binding pairs of the API, at most one per module, in module order.
  std::vector<const SRLBindingRegistrationData*> RegistrationDatasForAPI(
      const SRLAPIRegistrationData* api) const;
  // Builds and binds the implementations of one pair. The caller holds the
  // lock.
  void RegisterBindings(const SRLBindingRegistrationData* binding);
  // Binds after checking the class and the scopes. These take the lock
  // unless the calling thread holds it already.
  void InternalRegisterServiceAPI(const SRLAPIRegistrationData* api,
                                  const SRLImplementationPtr& implementation);
  void InternalRegisterImplementationForSingleboundAPI(
      const SRLImplementationPtr& implementation,
      const SRLAPIRegistrationData* api,
      bool allow_overriding_existing_binding);
  void InternalRegisterImplementationForMultiboundAPI(
      const SRLImplementationPtr& implementation,
      const SRLAPIRegistrationData* api);

  // The block that makes instances of an implementation: a new one on every
  // call for lifetime 1, else memoized in the shared registry's scope for
  // the masked tag set.
  static SRLFactoryBlock ScopedBlockForFactory(
      SRLFactoryFunction factory,
      const SRLImplementationRegistrationData* implementation,
      SRLScopeType api_scope,
      SRLScopeType implementation_scope,
      uint64_t lifetime);

  // The implementation's configuration object, made once per registry; none
  // when no module gives one.
  std::shared_ptr<Object> InternalImplementationConfigForIdentifier(
      const SRLImplementationRegistrationData* implementation);

  // The scope of the tag set, made when absent.
  std::shared_ptr<SRLMemoizingScope> ScopeWithTags(const SRLScopeTagSet& tags);
  // Removes every scope whose tag set holds the tag and tells the delegate.
  void RemoveScopesWithTag(const SRLScopeTag& tag);

  // Whether modules may live side by side: decided once per process, by the
  // first registry asked.
  bool MultipleBindingsModulesAllowed();

  // The names of every API of every module, registered or not.
  std::set<std::string> RegisteredAPIIdentifiers();
  std::string Description() const override;
  const char* ClassName() const override { return "SRLRegistry"; }
  UnfairLock& lock() const;
  uint8_t bindings_state() const;
  // A new registry with this one's bindings, modules and state, sharing its
  // implementations, with no scopes, a new configuration scope and no
  // delegate.
  std::shared_ptr<SRLRegistry> MutableCopy() const;

  const std::shared_ptr<SRLMemoizingScope>& config_scope() const {
    return config_scope_;
  }
  std::shared_ptr<SRLScopeLifecycleDelegate> scope_lifecycle_delegate() const;
  void set_scope_lifecycle_delegate(
      std::weak_ptr<SRLScopeLifecycleDelegate> delegate);

 private:
  struct Ivars;

  SRLRegistry();

  // The implementation bound to a single-bound API, or null after the fault
  // that the lookup (required or not) reports for a missing binding.
  SRLImplementationPtr FindSingleBound(const SRLAPIRegistrationData* api,
                                       bool required,
                                       const char* function);
  // Calls the implementation's factory block for the lookup, bracketed by
  // profiling when it is on.
  static std::shared_ptr<Object> MakeInstance(
      const SRLAPIRegistrationData* api,
      const SRLImplementationPtr& implementation,
      const SRLScopeTagSet& tags);
  // The fault a lookup reports when nothing is bound; "required" lookups
  // name the missing binding once the bindings are registered.
  void ReportMissingBinding(const SRLAPIRegistrationData* api,
                            bool required,
                            const char* function,
                            uint64_t line) const;

  std::unique_ptr<Ivars> ivars_;
  const std::shared_ptr<SRLMemoizingScope> config_scope_;
};

// The shared registry, for generated provider code.
std::shared_ptr<SRLRegistry> SRLRegistrySharedInstanceForProviders();

}  // namespace tsq_shared

#endif  // TSQ_SHARED_SERVICEREGISTRY_SRL_REGISTRY_H_
