/*
 * Keeps which implementations are bound to which service APIs and makes instances from those
 * bindings. Start-up runs once, collects the bindings modules and hands them to the shared
 * registry; an API's own rows are turned into implementations later, on its first lookup, under
 * the registry lock. The lock is released again before an implementation's block runs, because the
 * block for memoized instances takes that lock to find its scope. Memoized instances live in
 * scopes keyed by masked tag sets, and removing a tag drops the scopes whose set contains it.
 * Problems go to SRLReportFault, after which a lookup returns null, false or an empty result.
 */
#include "Shared/ServiceRegistry/srl_registry.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "Shared/ObjectModel/format.h"
#include "Shared/ServiceRegistry/srl_fault.h"
#include "Shared/ServiceRegistry/srl_profiling.h"

#ifndef SRL_DOCUMENTATION_URL
#define SRL_DOCUMENTATION_URL \
  "https://static.vantor-tessary.com/docs/service-registry"
#endif

namespace tsq_shared {
namespace {

constexpr char kSourceFile[] = "Shared/ServiceRegistry/Source/SRLRegistry";

// Constant initialization puts the null in place before any static initializer runs, so a hook
// installed by another file's initializer is not overwritten.
constinit std::atomic<SRLWillInjectAPIWithIdentifierFunc> g_will_inject{
    nullptr};

// Set while this thread runs the class-side start-up, so that code the
// start-up calls (a module's configuration function) can reach the shared
// registry without waiting for the start-up it is part of.
thread_local bool t_in_class_initialization = false;

// The pointer is loaded once and the copy is both tested and called, so a hook removed by another
// thread in between cannot lead to a call through null. FindSingleBound calls this before its null
// check, so the hook can receive a null API.
void CallWillInject(const SRLAPIRegistrationData* api) {
  if (SRLWillInjectAPIWithIdentifierFunc func = g_will_inject.load())
    func(api);
}

// The sentence that ends some faults, naming the documentation section of
// the error; its '%' signs are doubled, as it becomes part of a format.
std::string DocumentationPointer(const char* section) {
  std::string pointer = std::string("See ") + SRL_DOCUMENTATION_URL + "#" +
                        section + " for more information.";
  std::string escaped;
  for (char c : pointer) {
    escaped += c;
    // For example, "a%20b" becomes "a%%20b", which the formatter prints as "a%20b" again; a single
    // sign would be read as the start of a format argument.
    if (c == '%')
      escaped += '%';
  }
  return escaped;
}

// Accepts a null record or a null name and gives an empty string, so fault messages can use it
// freely. It reads up to the terminator, unlike RecordedName, which goes by the stored length.
std::string ApiName(const SRLAPIRegistrationData* api) {
  return api && api->name ? std::string(api->name) : std::string();
}

// Needs a record with a name, and reads exactly name_length bytes.
std::string RecordedName(const SRLAPIRegistrationData* api) {
  return std::string(api->name, api->name_length);
}

// The shared registry's slot; its lock is never held with a registry lock.
struct SharedSlot {
  std::mutex lock;
  // Tells a slot that was never filled from one that was set to null. After
  // SetSharedInstance(nullptr) it stays true, so the next lookup gets null and not a newly made
  // registry.
  bool made = false;
  std::shared_ptr<SRLRegistry> registry;
};

SharedSlot& TheSharedSlot() {
  // The slot is never deleted, so code that runs while static objects are being destroyed can
  // still reach it.
  static SharedSlot* const slot = new SharedSlot;
  return *slot;
}

// The shared registry, made on the first call, without the class-side
// start-up.
std::shared_ptr<SRLRegistry> SharedSlotRegistry() {
  SharedSlot& slot = TheSharedSlot();
  std::lock_guard<std::mutex> hold(slot.lock);
  if (!slot.made) {
    slot.registry = SRLRegistry::InitPrivate();
    slot.made = true;
  }
  // Returns a counted copy, so a caller's registry stays alive when another thread replaces the
  // shared one.
  return slot.registry;
}

// Holds the lock for the scope unless the calling thread holds it already,
// so the registration methods serve both their callers inside the registry
// and direct ones.
class LockUnlessHeld {
 public:
  explicit LockUnlessHeld(UnfairLock& lock)
      : lock_(lock), took_(!lock.IsHeldByCurrentThread()) {
    // Whether this object took the lock is remembered in took_, so a nested use leaves the lock
    // held for the outer one. InternalRegisterServiceAPI, for example, takes it when called
    // directly, and the method it passes on to then neither takes nor releases it.
    if (took_)
      lock_.lock();
  }
  LockUnlessHeld(const LockUnlessHeld&) = delete;
  LockUnlessHeld& operator=(const LockUnlessHeld&) = delete;
  ~LockUnlessHeld() {
    if (took_)
      lock_.unlock();
  }

 private:
  UnfairLock& lock_;
  const bool took_;
};

// Implementations are hashed and compared by content, not by address, so a set keeps one of
// several equal ones. Both functors follow the pointer, so a null must not get into a set; the
// multi-bound registration method refuses it beforehand.
struct ImplementationHash {
  size_t operator()(const SRLImplementationPtr& implementation) const {
    return static_cast<size_t>(implementation->Hash());
  }
};
struct ImplementationEqual {
  bool operator()(const SRLImplementationPtr& a,
                  const SRLImplementationPtr& b) const {
    return a->IsEqual(*b);
  }
};
using ImplementationSet = std::unordered_set<SRLImplementationPtr,
                                             ImplementationHash,
                                             ImplementationEqual>;

// Binding pairs compare by the recorded length of their API's name, then
// by its bytes.
bool PairLess(const SRLBindingRegistrationData& pair,
              const char* name,
              size_t length) {
  // A shorter name comes first whatever its letters: "Zed" (3) sorts before "Alpha" (5), and bytes
  // decide between names of equal length. The modules' tables must be sorted in this order, or the
  // binary search in RegistrationDatasForAPI misses rows.
  size_t pair_length = pair.api->name_length;
  if (pair_length != length)
    return pair_length < length;
  return memcmp(pair.api->name, name, length) < 0;
}

}  // namespace

SRLWillInjectAPIWithIdentifierFunc SRLSetWillInjectAPIWithIdentifierFunc(
    SRLWillInjectAPIWithIdentifierFunc func) {
  // Hands back the previous hook in the same atomic step, so a caller can put it back later.
  return g_will_inject.exchange(func);
}

// The registry's state, destroyed in the reverse order of these members:
// configuration factories, modules, scopes, multi and then single bindings.
struct SRLRegistry::Ivars {
  // Guarded by lock. An entry without an implementation marks an API that
  // was looked up and has none bound.
  std::unordered_map<const SRLAPIRegistrationData*, SRLImplementationPtr>
      single_bindings;
  // An empty set is the counterpart of the null entry above: the API was looked up and has nothing
  // bound.
  std::unordered_map<const SRLAPIRegistrationData*, ImplementationSet>
      multi_bindings;
  // Keyed by masked tag sets. ScopeWithTags retains the references of a key's tags when it fills
  // the entry, and RemoveScopesWithTag releases them just before erasing it; any new code that
  // adds or erases entries has to keep the two in balance.
  std::unordered_map<SRLScopeTagSet,
                     std::shared_ptr<SRLMemoizingScope>,
                     SRLScopeTagSetHasher,
                     SRLScopeTagSetEqual>
      scopes;
  // Written only while bindings are registered, before any lookup.
  std::vector<const SRLBindingsRegistrationData*> modules;
  SRLConfigurationFactories configuration_factories;
  // Moves from not registered through registering to registered, never back. It is atomic because
  // bindings_state() reads it without the lock.
  std::atomic<uint8_t> bindings_state{kSRLBindingsNotRegistered};
  mutable UnfairLock lock;

  // Kept apart from the registry lock because RemoveScopesWithTag asks for the delegate while
  // holding that one. The order is registry lock first, then this one, so code holding this one
  // must not take the registry lock.
  std::mutex delegate_lock;
  // Guarded by delegate_lock.
  std::weak_ptr<SRLScopeLifecycleDelegate> delegate;
};

// Configurations get a scope of their own, outside the tagged scopes, so RemoveScopesWithTag does
// not touch them.
SRLRegistry::SRLRegistry()
    : ivars_(std::make_unique<Ivars>()),
      config_scope_(std::make_shared<SRLMemoizingScope>()) {}

// Defined here, where Ivars is a complete type, because deleting it through the unique_ptr needs
// its full definition.
SRLRegistry::~SRLRegistry() = default;

std::shared_ptr<SRLRegistry> SRLRegistry::InitPrivate() {
  return std::shared_ptr<SRLRegistry>(new SRLRegistry());
}

// Runs the class-side start-up once per process; other threads arriving meanwhile wait in
// call_once until it is done. The thread running it must return at the top instead, as entering
// call_once again for the same flag from inside would deadlock.
void SRLRegistry::Load() {
  if (t_in_class_initialization)
    return;
  static std::once_flag once;
  std::call_once(once, [] {
    // The destructor clears the mark even when a configuration function throws, so this thread is
    // not left treating every later Load as part of the start-up.
    struct Marker {
      Marker() { t_in_class_initialization = true; }
      ~Marker() { t_in_class_initialization = false; }
    } marker;
    // Asked as the start-up always has; nothing here acts on the answer.
    SRLShouldAssertMainThreadInit();
    // Goes straight to the slot, since the start-up that SharedInstance would ask for is the one
    // running here.
    SharedSlotRegistry()->InternalRegisterBindings(
        CollectBindingsModules(SRLBindingsModuleTable()));
  });
}

std::vector<const SRLBindingsRegistrationData*>
SRLRegistry::CollectBindingsModules(
    const std::vector<SRLBindingsModuleEntry>& table) {
  std::vector<const SRLBindingsRegistrationData*> modules;
  for (const SRLBindingsModuleEntry& entry : table) {
    // Keeps the order of the table, which later decides which module's match is found first. The
    // function's result is stored unchecked, so the list can hold nulls; the loops over modules
    // skip them.
    if (SRLIsBindingsModuleName(entry.name) && entry.function)
      modules.push_back(entry.function());
  }
  return modules;
}

std::shared_ptr<SRLRegistry> SRLRegistry::SharedInstance() {
  // When called from within the start-up this returns at once, and the caller gets the shared
  // registry while its bindings are still being registered.
  Load();
  return SharedSlotRegistry();
}

// Runs the start-up first, so the modules are registered in the original registry and not in the
// replacement. The previous registry is returned, which lets a caller restore it and keeps it from
// being destroyed under the slot's lock.
std::shared_ptr<SRLRegistry> SRLRegistry::SetSharedInstance(
    std::shared_ptr<SRLRegistry> registry) {
  Load();
  SharedSlot& slot = TheSharedSlot();
  std::lock_guard<std::mutex> hold(slot.lock);
  slot.made = true;
  return std::exchange(slot.registry, std::move(registry));
}

// Does not trigger the start-up or make a registry, so it returns null while there is none.
std::shared_ptr<SRLRegistry> SRLRegistry::SharedInstanceIfMadeForTesting() {
  SharedSlot& slot = TheSharedSlot();
  std::lock_guard<std::mutex> hold(slot.lock);
  return slot.registry;
}

UnfairLock& SRLRegistry::lock() const {
  return ivars_->lock;
}

uint8_t SRLRegistry::bindings_state() const {
  return ivars_->bindings_state.load();
}

void SRLRegistry::InternalRegisterBindings(
    const std::vector<const SRLBindingsRegistrationData*>& modules) {
  // No lock: this runs at start-up, before any other thread can reach the
  // registry.
  if (ivars_->bindings_state.load() != kSRLBindingsNotRegistered) {
    // Bindings can be registered once per registry. The process is ended here even if the fault
    // report returns, because going on would mix two sets of modules.
    std::string format =
        "Trying to register bindings module data twice. This is likely caused "
        "by loading multiple bindings modules in the same app or test. " +
        DocumentationPointer("registering-bindings-twice");
    SRLReportFault(kSourceFile, "SRLRegistry::InternalRegisterBindings",
                   __LINE__, format.c_str());
    abort();
  }
  // Set before the configuration functions run, so a lookup made from one of them that finds
  // nothing is reported as coming too early and not as a missing binding.
  ivars_->bindings_state = kSRLBindingsRegistering;
  for (const SRLBindingsRegistrationData* module : modules) {
    if (!module || !module->configuration_factories)
      continue;
    // An implementation already present keeps its first block.
    for (auto& [implementation, block] : module->configuration_factories())
      ivars_->configuration_factories.emplace(implementation, block);
  }
  // The modules are published after the configuration factories have been gathered, and the state
  // changes last. Until then the registry has no rows to search.
  ivars_->modules = modules;
  ivars_->bindings_state = kSRLBindingsRegistered;
}

// Finds the API's rows by name, at most one per module, in module order. An API bound in several
// modules yields several rows, which the caller registers one after another.
std::vector<const SRLBindingRegistrationData*>
SRLRegistry::RegistrationDatasForAPI(const SRLAPIRegistrationData* api) const {
  std::vector<const SRLBindingRegistrationData*> found;
  const char* name = api->name;
  const size_t length = strlen(name);
  for (const SRLBindingsRegistrationData* module : ivars_->modules) {
    if (!module)
      continue;
    // The 0 is a dummy for the value that lower_bound insists on; the comparison ignores it and
    // uses the captured name and length.
    const SRLBindingRegistrationData* pair =
        std::lower_bound(module->bindings_begin, module->bindings_end, 0,
                         [&](const SRLBindingRegistrationData& candidate, int) {
                           return PairLess(candidate, name, length);
                         });
    // The search yields the first row not less than the name, which may be the end or a different
    // name, so the end is ruled out before the row is read and the name is then compared in full.
    if (pair != module->bindings_end && pair->api->name_length == length &&
        memcmp(pair->api->name, name, length) == 0) {
      found.push_back(pair);
    }
  }
  return found;
}

// The answer says whether a module has a row for the API, not whether an implementation was
// accepted: a row whose records were all refused with faults still gives true. The registry lock
// must be held, as RegisterBindings asserts.
bool SRLRegistry::LazilyRegisterBindingsForAPI(
    const SRLAPIRegistrationData* api) {
  std::vector<const SRLBindingRegistrationData*> pairs =
      RegistrationDatasForAPI(api);
  for (const SRLBindingRegistrationData* pair : pairs)
    RegisterBindings(pair);
  return !pairs.empty();
}

void SRLRegistry::RegisterBindings(const SRLBindingRegistrationData* binding) {
  // The maps are changed without taking the lock here, so the caller must already hold it.
  ivars_->lock.AssertOwner("SRLRegistry::RegisterBindings");
  const SRLAPIRegistrationData* api = binding->api;
  const SRLImplementationRegistrationData* const* records =
      binding->implementations;
  // A row may have a null list or one that ends at once. It still makes an entry, so later lookups
  // see that nothing is bound without searching the modules again.
  if (!records || !*records) {
    if (api->multi_bound)
      ivars_->multi_bindings.try_emplace(api);
    else
      ivars_->single_bindings[api] = nullptr;
    return;
  }
  // The list ends at a null pointer. For a single-bound API a second record runs into the "already
  // registered" fault, while a multi-bound API collects them all.
  for (; *records; ++records) {
    const SRLImplementationRegistrationData* record = *records;
    std::shared_ptr<const SRLImplementationConfiguration> configuration;
    if (record->has_configuration) {
      configuration = SRLImplementationConfiguration::Create(
          SRLImplementationRegistrationDataConfigInstanceType(record),
          record->configuration_required);
    }
    SRLInstanceTypePtr instance_type =
        SRLImplementationRegistrationDataInstanceType(record);
    // Wraps the factory with the lifetime and both scope masks now, so a lookup later needs
    // nothing but its tags to get an instance.
    SRLFactoryBlock block = ScopedBlockForFactory(
        record->factory, record, api->scope, record->scope, record->lifetime);
    auto implementation = std::make_shared<const SRLImplementation>(
        std::string_view(record->name, strlen(record->name)),
        std::move(instance_type), record->lifetime, record->scope,
        std::move(block), std::move(configuration));
    InternalRegisterServiceAPI(api, implementation);
  }
}

// Checks an implementation against its API before binding it: the types must fit and the scopes
// must be covered. A refused implementation is reported and dropped, and whatever was bound before
// stays as it was.
void SRLRegistry::InternalRegisterServiceAPI(
    const SRLAPIRegistrationData* api,
    const SRLImplementationPtr& implementation) {
  LockUnlessHeld hold(ivars_->lock);
  if (!api) {
    SRLReportFault(kSourceFile, "SRLRegistry::InternalRegisterServiceAPI",
                   __LINE__, "apiData cannot be nil!");
    return;
  }
  if (!implementation) {
    SRLReportFault(kSourceFile, "SRLRegistry::InternalRegisterServiceAPI",
                   __LINE__, "implMetadata cannot be nil!");
    return;
  }
  // The type check applies to implementations with a class type. One without an instance type, or
  // with another kind of type, goes on to the scope check directly.
  if (auto class_type = std::dynamic_pointer_cast<const SRLClassType>(
          implementation->instance_type())) {
    SRLInstanceTypePtr api_type = SRLAPIRegistrationDataInstanceType(api);
    // An API whose own type cannot be resolved fits no class, so the implementation is refused in
    // that case too.
    if (!api_type || !api_type->DoesRepresentSupertypeOfClass(
                         class_type->concrete_class())) {
      SRLReportFault(
          kSourceFile, "SRLRegistry::InternalRegisterServiceAPI", __LINE__,
          "Implementation %@ should conform to %@",
          {class_type->Description(), DescriptionOf(api_type.get())});
      return;
    }
  }
  // The result holds the scope bits the implementation needs and the API does not offer. With an
  // API scope of 0b011, an implementation scope of 0b101 leaves 0b100 and is refused, while 0b001
  // leaves 0 and passes.
  if (implementation->scope_type() & ~api->scope) {
    SRLReportFault(kSourceFile, "SRLRegistry::InternalRegisterServiceAPI",
                   __LINE__,
                   "Cannot bind a implementation to APIs that require a "
                   "superset of scopes:\nImplementation: %@,\nService API: %@",
                   {implementation->Description(), ApiName(api)});
    return;
  }
  if (api->multi_bound)
    InternalRegisterImplementationForMultiboundAPI(implementation, api);
  else
    InternalRegisterImplementationForSingleboundAPI(implementation, api, false);
}

// Binds one implementation to a single-bound API. With allow_overriding_existing_binding set, an
// existing implementation is replaced silently; without it, the existing one is kept and the new
// one reported.
void SRLRegistry::InternalRegisterImplementationForSingleboundAPI(
    const SRLImplementationPtr& implementation,
    const SRLAPIRegistrationData* api,
    bool allow_overriding_existing_binding) {
  LockUnlessHeld hold(ivars_->lock);
  if (!api || !implementation) {
    SRLReportFault(
        kSourceFile,
        "SRLRegistry::InternalRegisterImplementationForSingleboundAPI",
        __LINE__,
        api ? "implMetadata cannot be nil!" : "apiData cannot be nil!");
    return;
  }
  if (api->multi_bound) {
    SRLReportFault(
        kSourceFile,
        "SRLRegistry::InternalRegisterImplementationForSingleboundAPI",
        __LINE__, "Incorrect binding type for %@", {ApiName(api)});
    return;
  }
  // An entry holding null just records that nothing was bound, so it can be filled without
  // counting as a conflict.
  auto existing = ivars_->single_bindings.find(api);
  if (existing != ivars_->single_bindings.end() && existing->second &&
      !allow_overriding_existing_binding) {
    SRLReportFault(
        kSourceFile,
        "SRLRegistry::InternalRegisterImplementationForSingleboundAPI",
        __LINE__,
        "Service API is already registered\nService API: %@\nExisting "
        "binding implementation: %@\nNew binding implementation: %@",
        {ApiName(api), existing->second->Description(),
         implementation->Description()});
    return;
  }
  ivars_->single_bindings[api] = implementation;
}

void SRLRegistry::InternalRegisterImplementationForMultiboundAPI(
    const SRLImplementationPtr& implementation,
    const SRLAPIRegistrationData* api) {
  LockUnlessHeld hold(ivars_->lock);
  if (!api || !implementation) {
    SRLReportFault(
        kSourceFile,
        "SRLRegistry::InternalRegisterImplementationForMultiboundAPI", __LINE__,
        api ? "implMetadata cannot be nil!" : "apiData cannot be nil!");
    return;
  }
  if (!api->multi_bound) {
    SRLReportFault(
        kSourceFile,
        "SRLRegistry::InternalRegisterImplementationForMultiboundAPI", __LINE__,
        "Incorrect binding type for %@", {ApiName(api)});
    return;
  }
  // Makes the API's set on first use. An implementation equal to one already there is dropped
  // without a fault, even if its block is a different one, since the block plays no part in
  // equality.
  ivars_->multi_bindings[api].insert(implementation);
}

// Builds the block that a lookup calls with its tags. For the new-instance lifetime the factory
// runs on each call; for any other value the instance is kept in a scope under its record's
// address. Blocks hold that address without owning the record, so the record must outlive them.
SRLFactoryBlock SRLRegistry::ScopedBlockForFactory(
    SRLFactoryFunction factory,
    const SRLImplementationRegistrationData* implementation,
    SRLScopeType api_scope,
    SRLScopeType implementation_scope,
    uint64_t lifetime) {
  if (lifetime == kSRLLifetimeNewInstance) {
    return [=](SRLScopeTagSet tags,
               bool* instance_created) -> std::shared_ptr<Object> {
      // Set before the factory runs, so it reads true even when the factory is missing or returns
      // null.
      if (instance_created)
        *instance_created = true;
      SRLScopeTagSet masked = SRLScopeTagSetMaskingWithScopes(
          tags, api_scope, implementation_scope);
      return factory ? factory(std::move(masked)) : nullptr;
    };
  }
  return [=](SRLScopeTagSet tags,
             bool* instance_created) -> std::shared_ptr<Object> {
    // The masked set is both what the factory receives and the key of the scope. Lookups with
    // different tags therefore share one instance when their sets become equal after masking.
    SRLScopeTagSet masked =
        SRLScopeTagSetMaskingWithScopes(tags, api_scope, implementation_scope);
    // Memoized instances live in the shared registry's scopes, whichever
    // registry the block belongs to.
    std::shared_ptr<SRLRegistry> shared = SRLRegistry::SharedInstance();
    // The shared registry can have been set to null, and then there is no place to keep an
    // instance.
    if (!shared)
      return nullptr;
    // ScopeWithTags has released the registry lock by the time it returns, so the factory can look
    // up other services. Holding the scope here keeps it alive if its tag is removed while the
    // factory is still running.
    std::shared_ptr<SRLMemoizingScope> scope = shared->ScopeWithTags(masked);
    // The key is the implementation's record, so one record bound to two APIs gives the same
    // instance wherever the masked tags agree. The inner block refers to locals of this one and
    // must not be kept beyond the call.
    return scope->InstanceForIdentifier(implementation, instance_created, [&] {
      return factory ? factory(masked) : nullptr;
    });
  };
}

// Must be called without the registry lock, as a memoizing block takes it in ScopeWithTags. An
// implementation without a block gives null, which the caller treats like a factory that returned
// null.
std::shared_ptr<Object> SRLRegistry::MakeInstance(
    const SRLAPIRegistrationData* api,
    const SRLImplementationPtr& implementation,
    const SRLScopeTagSet& tags) {
  const SRLFactoryBlock& block = implementation->factory_block();
  if (!block)
    return nullptr;
  bool created = false;
  if (!SRLPIsProfilingEnabledMemoized())
    return block(tags, &created);
  // A measurement begun here has to be closed on each way out: ended when an instance was created,
  // cancelled otherwise, and also cancelled when the factory throws.
  SRLPProfilingMeasurementPartial partial =
      SRLPCaptureInjectionBegin(implementation);
  std::shared_ptr<Object> instance;
  try {
    instance = block(tags, &created);
  } catch (...) {
    SRLPCaptureInjectionCancel();
    throw;
  }
  // A lookup that did not create anything is not counted as an injection, since its time says
  // nothing about building the instance.
  if (created)
    SRLPCaptureInjectionEnd(partial, api, implementation);
  else
    SRLPCaptureInjectionCancel();
  return instance;
}

// Picks the fault from the state and from whether the service is required. A required service is
// always reported: as unbound once registration is complete, as asked for too early before that.
// An optional one is reported while bindings are being registered, and otherwise its absence is
// normal and stays silent.
void SRLRegistry::ReportMissingBinding(const SRLAPIRegistrationData* api,
                                       bool required,
                                       const char* function,
                                       uint64_t line) const {
  uint8_t state = ivars_->bindings_state.load();
  if (required && state == kSRLBindingsRegistered) {
    SRLReportFault(kSourceFile, function, line,
                   "No binding was found for required, single-bound service: "
                   "%@",
                   {ApiName(api)});
    return;
  }
  if (required || state == kSRLBindingsRegistering) {
    SRLReportFault(kSourceFile, function, line,
                   "A service injector was called prior to service bindings "
                   "being registered.\n\nService: %@",
                   {ApiName(api)});
  }
}

// Needs the registry lock, since a first lookup changes the map. Null can mean a null API, an API
// in no module, or one with nothing bound.
SRLImplementationPtr SRLRegistry::ImplementationForSingleBoundService(
    const SRLAPIRegistrationData* api) {
  if (!api) {
    SRLReportFault(kSourceFile,
                   "SRLRegistry::ImplementationForSingleBoundService", __LINE__,
                   "|apiIdentifier| cannot be nil!");
    return nullptr;
  }
  auto it = ivars_->single_bindings.find(api);
  if (it == ivars_->single_bindings.end()) {
    // An API found in no module gets no entry, so the modules are searched again on its next
    // lookup.
    if (!LazilyRegisterBindingsForAPI(api))
      return nullptr;
    // Registering may have rehashed the map and made the old iterator invalid, so the entry is
    // looked up anew. If every record was refused there is no entry yet, and an empty one is added
    // to save later searches.
    it = ivars_->single_bindings.try_emplace(api).first;
  }
  return it->second;
}

SRLImplementationPtr SRLRegistry::FindSingleBound(
    const SRLAPIRegistrationData* api,
    bool required,
    const char* function) {
  // The hook runs before the lock is taken, so it may use the registry itself without blocking on
  // it.
  CallWillInject(api);
  std::lock_guard<UnfairLock> hold(ivars_->lock);
  SRLImplementationPtr implementation =
      ImplementationForSingleBoundService(api);
  // A null API has been reported already.
  if (!implementation && api)
    ReportMissingBinding(api, required, function, __LINE__);
  return implementation;
}

std::shared_ptr<Object> SRLRegistry::InternalService(
    const SRLAPIRegistrationData* api,
    const SRLScopeTagSet& tags) {
  SRLImplementationPtr implementation =
      FindSingleBound(api, /*required=*/true, "SRLRegistry::InternalService");
  if (!implementation)
    return nullptr;
  // The lock was released when FindSingleBound returned. The counted pointer keeps the
  // implementation alive even if its binding is replaced while the factory runs.
  std::shared_ptr<Object> instance = MakeInstance(api, implementation, tags);
  // A required service must yield an instance, so null from the factory is a fault here, whereas
  // InternalOptionalService passes the same null on silently. The caller still gets null after the
  // report.
  if (!instance) {
    std::string format =
        "Implementation of %@, bound to required service %@, returned "
        "nil.\nImplementation metadata: %@\n" +
        DocumentationPointer("implementation-returned-nil");
    SRLReportFault(kSourceFile, "SRLRegistry::InternalService", __LINE__,
                   format.c_str(),
                   {DescriptionOf(implementation->instance_type().get()),
                    ApiName(api), implementation->Description()});
  }
  return instance;
}

std::shared_ptr<Object> SRLRegistry::InternalOptionalService(
    const SRLAPIRegistrationData* api,
    const SRLScopeTagSet& tags) {
  SRLImplementationPtr implementation = FindSingleBound(
      api, /*required=*/false, "SRLRegistry::InternalOptionalService");
  if (!implementation)
    return nullptr;
  return MakeInstance(api, implementation, tags);
}

// No value means that the API was null or that bindings are still being registered and it was not
// found. An empty list means that nothing is bound, or that no implementation returned an
// instance.
std::optional<std::vector<std::shared_ptr<Object>>>
SRLRegistry::InternalMultiBoundService(const SRLAPIRegistrationData* api,
                                       const SRLScopeTagSet& tags) {
  if (!api) {
    SRLReportFault(kSourceFile, "SRLRegistry::InternalMultiBoundService",
                   __LINE__, "|apiIdentifier| cannot be nil!");
    return std::nullopt;
  }
  CallWillInject(api);
  // The implementations are copied under the lock and run after it is released. They come out of a
  // hash set, so callers must not count on the order of the instances.
  std::vector<SRLImplementationPtr> implementations;
  {
    std::lock_guard<UnfairLock> hold(ivars_->lock);
    auto it = ivars_->multi_bindings.find(api);
    // The modules are searched when there is no entry yet. An API found there gets an entry even
    // if nothing could be registered for it, as with single bindings.
    if (it == ivars_->multi_bindings.end() &&
        LazilyRegisterBindingsForAPI(api)) {
      it = ivars_->multi_bindings.try_emplace(api).first;
    }
    if (it != ivars_->multi_bindings.end()) {
      implementations.assign(it->second.begin(), it->second.end());
    } else if (ivars_->bindings_state.load() == kSRLBindingsRegistering) {
      ReportMissingBinding(api, /*required=*/false,
                           "SRLRegistry::InternalMultiBoundService", __LINE__);
      return std::nullopt;
    }
  }
  std::vector<std::shared_ptr<Object>> instances;
  instances.reserve(implementations.size());
  for (const SRLImplementationPtr& implementation : implementations) {
    std::shared_ptr<Object> instance = MakeInstance(api, implementation, tags);
    // One implementation returning null is reported and left out, and the others are still made
    // and returned.
    if (instance) {
      instances.push_back(std::move(instance));
      continue;
    }
    std::string format =
        "Implementation of %@, bound to multi-bound service %@, returned "
        "nil.\nImplementation metadata: %@\n" +
        DocumentationPointer("implementation-returned-nil");
    SRLReportFault(kSourceFile, "SRLRegistry::InternalMultiBoundService",
                   __LINE__, format.c_str(),
                   {DescriptionOf(implementation->instance_type().get()),
                    ApiName(api), implementation->Description()});
  }
  return instances;
}

// Registers the API's bindings if need be, but makes no instance and reports no missing binding.
// True means an implementation is bound, not that its factory will succeed.
bool SRLRegistry::InternalHasImplementationForService(
    const SRLAPIRegistrationData* api) {
  if (!api) {
    SRLReportFault(kSourceFile,
                   "SRLRegistry::InternalHasImplementationForService", __LINE__,
                   "|apiIdentifier| cannot be nil!");
    return false;
  }
  CallWillInject(api);
  std::lock_guard<UnfairLock> hold(ivars_->lock);
  auto it = ivars_->single_bindings.find(api);
  if (it == ivars_->single_bindings.end()) {
    if (!LazilyRegisterBindingsForAPI(api))
      return false;
    it = ivars_->single_bindings.try_emplace(api).first;
  }
  return it->second != nullptr;
}

// Walks the modules in order and returns the first record with that name. An unknown name gives
// null without a fault, leaving each caller to decide whether that is an error. The lock is
// released on return, because the lookup that follows takes it again.
const SRLAPIRegistrationData* SRLRegistry::ApiIdentifierFromString(
    const std::optional<std::string>& api_name) {
  if (!api_name) {
    SRLReportFault(kSourceFile, "SRLRegistry::ApiIdentifierFromString",
                   __LINE__, "apiIdentifierString must not be nil");
    return nullptr;
  }
  std::lock_guard<UnfairLock> hold(ivars_->lock);
  for (const SRLBindingsRegistrationData* module : ivars_->modules) {
    if (!module)
      continue;
    for (const SRLBindingRegistrationData* pair = module->bindings_begin;
         pair != module->bindings_end; ++pair) {
      // The lengths are compared first, which keeps memcmp within both names.
      if (pair->api->name_length == api_name->size() &&
          memcmp(pair->api->name, api_name->data(), api_name->size()) == 0) {
        return pair->api;
      }
    }
  }
  return nullptr;
}

// Unlike ApiIdentifierFromString, this expects the caller to hold the registry lock already. It
// returns the first API in module order that is described by this protocol alone.
const SRLAPIRegistrationData* SRLRegistry::ApiIdentifierForProtocol(
    const ProtocolInfo* protocol) {
  ivars_->lock.AssertOwner("SRLRegistry::ApiIdentifierForProtocol");
  if (!protocol)
    return nullptr;
  const std::string& name = protocol->name;
  for (const SRLBindingsRegistrationData* module : ivars_->modules) {
    if (!module)
      continue;
    for (const SRLBindingRegistrationData* pair = module->bindings_begin;
         pair != module->bindings_end; ++pair) {
      const SRLAPIRegistrationData* api = pair->api;
      // Skips APIs whose type comes from a function and those that also name a class, since for
      // them the protocol is not the whole type.
      if (api->instance_type_kind != kSRLAPIInstanceTypeNames ||
          api->instance_type.names.class_name ||
          !api->instance_type.names.protocol_name) {
        continue;
      }
      const char* protocol_name = api->instance_type.names.protocol_name;
      if (strlen(protocol_name) == name.size() &&
          memcmp(protocol_name, name.data(), name.size()) == 0) {
        return api;
      }
    }
  }
  return nullptr;
}

namespace {

// The name as a format argument: missing shows as "(null)".
FormatArg NameArg(const std::optional<std::string>& api_name) {
  return api_name ? FormatArg(*api_name) : FormatArg(nullptr);
}

// Whether the lookup has its tag set; a fault when it has not.
bool HasTagSet(const std::shared_ptr<const SRLScopeTagSetCodableWrapper>& tags,
               const std::optional<std::string>& api_name,
               const char* function) {
  if (tags)
    return true;
  SRLReportFault(kSourceFile, function, __LINE__,
                 "Missing tag set for service:\n%@.", {NameArg(api_name)});
  return false;
}

}  // namespace

// The lookup by name for a required service: the tag set is checked first, then the name is turned
// into a record, then the ordinary lookup runs. A missing name is reported by
// ApiIdentifierFromString and once more below as an unknown API shown as "(null)".
std::shared_ptr<Object> SRLRegistry::RtInternalService(
    const std::optional<std::string>& api_name,
    const std::shared_ptr<const SRLScopeTagSetCodableWrapper>& tags) {
  if (!HasTagSet(tags, api_name, "SRLRegistry::RtInternalService"))
    return nullptr;
  const SRLAPIRegistrationData* api = ApiIdentifierFromString(api_name);
  if (!api) {
    SRLReportFault(kSourceFile, "SRLRegistry::RtInternalService", __LINE__,
                   "Unknown API %@", {NameArg(api_name)});
    return nullptr;
  }
  return InternalService(api, SRLScopeTagSetCreateWithTags(tags->tags()));
}

std::shared_ptr<Object> SRLRegistry::RtInternalOptionalService(
    const std::optional<std::string>& api_name,
    const std::shared_ptr<const SRLScopeTagSetCodableWrapper>& tags) {
  if (!HasTagSet(tags, api_name, "SRLRegistry::RtInternalOptionalService"))
    return nullptr;
  const SRLAPIRegistrationData* api = ApiIdentifierFromString(api_name);
  // An unknown name is taken as an optional service that is not there, so null is returned without
  // the fault that RtInternalService raises.
  if (!api)
    return nullptr;
  return InternalOptionalService(api,
                                 SRLScopeTagSetCreateWithTags(tags->tags()));
}

std::optional<std::vector<std::shared_ptr<Object>>>
SRLRegistry::RtInternalMultiBoundService(
    const std::optional<std::string>& api_name,
    const std::shared_ptr<const SRLScopeTagSetCodableWrapper>& tags) {
  if (!HasTagSet(tags, api_name, "SRLRegistry::RtInternalMultiBoundService"))
    return std::nullopt;
  const SRLAPIRegistrationData* api = ApiIdentifierFromString(api_name);
  // An unknown name gives an empty list, as if nothing were bound. A missing tag set gives no
  // value at all, so callers can tell the two apart.
  if (!api)
    return std::vector<std::shared_ptr<Object>>();
  return InternalMultiBoundService(api,
                                   SRLScopeTagSetCreateWithTags(tags->tags()));
}

bool SRLRegistry::RtInternalHasImplementationForService(
    const std::optional<std::string>& api_name) {
  const SRLAPIRegistrationData* api = ApiIdentifierFromString(api_name);
  if (!api) {
    SRLReportFault(kSourceFile,
                   "SRLRegistry::RtInternalHasImplementationForService",
                   __LINE__, "Unknown API %@", {NameArg(api_name)});
    return false;
  }
  return InternalHasImplementationForService(api);
}

std::shared_ptr<Object> SRLRegistry::InternalImplementationConfigForIdentifier(
    const SRLImplementationRegistrationData* implementation) {
  // The factories change only while bindings are registered.
  auto it = ivars_->configuration_factories.find(implementation);
  // No factory means that the implementation has no configuration here; null is returned without a
  // fault.
  if (it == ivars_->configuration_factories.end())
    return nullptr;
  // The configuration is memoized per implementation record in this registry's own configuration
  // scope, so a copy made by MutableCopy makes its own.
  return config_scope_->InstanceForIdentifier(implementation, nullptr,
                                              it->second);
}

std::shared_ptr<SRLMemoizingScope> SRLRegistry::ScopeWithTags(
    const SRLScopeTagSet& tags) {
  std::lock_guard<UnfairLock> hold(ivars_->lock);
  // Looking up a missing key inserts an empty slot, which is filled below. The reference points
  // into the map and is used while the lock is held; the caller receives a counted copy.
  std::shared_ptr<SRLMemoizingScope>& scope = ivars_->scopes[tags];
  if (!scope) {
    SRLScopeTagSetRetainRefs(tags);
    scope = std::make_shared<SRLMemoizingScope>();
  }
  return scope;
}

// Drops the scopes whose tag set contains the tag, then tells the delegate. This happens in three
// steps: take the scopes out under the lock, destroy them outside it, and call the delegate last,
// with no lock held.
void SRLRegistry::RemoveScopesWithTag(const SRLScopeTag& tag) {
  if (!tag) {
    SRLReportFault(kSourceFile, "SRLRegistry::RemoveScopesWithTag", __LINE__,
                   "tag cannot be nil!");
    return;
  }
  // Instances are collected when a delegate exists at this point. If one is set later, during the
  // removal, it gets a null list instead of an incomplete one.
  std::optional<std::vector<std::weak_ptr<Object>>> instances;
  if (scope_lifecycle_delegate())
    instances.emplace();
  // Keeps the scopes alive past the locked block, since the destructors of their instances may
  // call back into the registry and would then meet their own lock.
  std::vector<std::shared_ptr<SRLMemoizingScope>> removed;
  {
    std::lock_guard<UnfairLock> hold(ivars_->lock);
    for (auto it = ivars_->scopes.begin(); it != ivars_->scopes.end();) {
      if (!SRLScopeTagSetContainsTag(it->first, tag.get())) {
        ++it;
        continue;
      }
      // The references are released while the entry still holds its key; after the erase the key
      // would be gone.
      SRLScopeTagSetReleaseRefs(it->first);
      removed.push_back(it->second);
      if (instances && scope_lifecycle_delegate()) {
        // Weak pointers are collected so that the list itself keeps no instance alive. By the time
        // the delegate sees it, those that nobody else holds have expired.
        for (const auto& instance : it->second->Instances())
          instances->push_back(instance);
      }
      it = ivars_->scopes.erase(it);
    }
  }
  // The removed scopes, and the instances only they held, end here, outside
  // the lock.
  removed.clear();
  if (std::shared_ptr<SRLScopeLifecycleDelegate> delegate =
          scope_lifecycle_delegate()) {
    delegate->DidRemoveScopesWithTag(tag, instances ? &*instances : nullptr);
  }
}

// One module that disallows it is enough for false, and without modules the answer is true. The
// answer is worked out on the first call and shared by all registries in the process, so later
// calls return it whatever their own modules say. The first caller must not hold the registry
// lock.
bool SRLRegistry::MultipleBindingsModulesAllowed() {
  static std::once_flag once;
  static bool allowed = true;
  std::call_once(once, [this] {
    std::lock_guard<UnfairLock> hold(ivars_->lock);
    for (const SRLBindingsRegistrationData* module : ivars_->modules) {
      if (module && !module->multiple_bindings_modules_allowed)
        allowed = false;
    }
  });
  return allowed;
}

// Reads the modules' tables and not the binding maps, so APIs that were never looked up are
// included. The set sorts the names and merges an API bound in several modules into one entry.
std::set<std::string> SRLRegistry::RegisteredAPIIdentifiers() {
  std::lock_guard<UnfairLock> hold(ivars_->lock);
  std::set<std::string> names;
  for (const SRLBindingsRegistrationData* module : ivars_->modules) {
    if (!module)
      continue;
    for (const SRLBindingRegistrationData* pair = module->bindings_begin;
         pair != module->bindings_end; ++pair) {
      names.insert(RecordedName(pair->api));
    }
  }
  return names;
}

// Shows what has been registered so far, so an API not yet looked up does not appear. Sorted maps
// put the names in a stable order, but implementations of a multi-bound API follow the order of
// their hash set.
std::string SRLRegistry::Description() const {
  std::lock_guard<UnfairLock> hold(ivars_->lock);
  std::map<std::string, std::string> single;
  for (const auto& [api, implementation] : ivars_->single_bindings) {
    // Entries that merely mark an unbound API are left out here, while a multi-bound API without
    // implementations is still printed, with an empty list.
    if (implementation)
      single[ApiName(api)] = implementation->Description();
  }
  std::map<std::string, std::vector<std::string>> multi;
  for (const auto& [api, implementations] : ivars_->multi_bindings) {
    std::vector<std::string>& descriptions = multi[ApiName(api)];
    for (const auto& implementation : implementations)
      descriptions.push_back(implementation->Description());
  }
  std::string single_text = "{\n";
  for (const auto& [name, description] : single)
    single_text += "    " + name + " = " + description + ";\n";
  single_text += "}";
  std::string multi_text = "{\n";
  for (const auto& [name, descriptions] : multi) {
    multi_text += "    " + name + " = {(";
    for (size_t i = 0; i < descriptions.size(); ++i)
      multi_text += (i ? ",\n        " : "\n        ") + descriptions[i];
    // With no implementations the opening and closing parts join on one line as "{()};"; otherwise
    // the closing part goes on a line of its own.
    multi_text += descriptions.empty() ? ")};\n" : "\n    )};\n";
  }
  multi_text += "}";
  return Format("<%@: %p>\nSingle bindings:\n%@\nMulti bindings:\n%@",
                ClassName(), static_cast<const void*>(this), single_text,
                multi_text);
}

// The copy shares the implementations and modules but has its own maps, so bindings registered in
// one do not show in the other. Scopes, configuration instances and the delegate are not carried
// over. The copy's lock is not needed, as no other thread can know of it yet.
std::shared_ptr<SRLRegistry> SRLRegistry::MutableCopy() const {
  std::shared_ptr<SRLRegistry> copy = InitPrivate();
  std::lock_guard<UnfairLock> hold(ivars_->lock);
  Ivars& target = *copy->ivars_;
  target.single_bindings = ivars_->single_bindings;
  target.configuration_factories = ivars_->configuration_factories;
  target.modules = ivars_->modules;
  target.bindings_state = ivars_->bindings_state.load();
  // New sets holding the same implementations.
  for (const auto& [api, implementations] : ivars_->multi_bindings)
    target.multi_bindings.emplace(api, implementations);
  return copy;
}

// Returns a strong pointer, so the delegate cannot be destroyed while the caller is using it; null
// means that none is set or that it is gone.
std::shared_ptr<SRLScopeLifecycleDelegate>
SRLRegistry::scope_lifecycle_delegate() const {
  std::lock_guard<std::mutex> hold(ivars_->delegate_lock);
  return ivars_->delegate.lock();
}

void SRLRegistry::set_scope_lifecycle_delegate(
    std::weak_ptr<SRLScopeLifecycleDelegate> delegate) {
  std::lock_guard<std::mutex> hold(ivars_->delegate_lock);
  ivars_->delegate = std::move(delegate);
}

// The first use runs the start-up through SharedInstance. The result is null if the shared
// registry was set to null.
std::shared_ptr<SRLRegistry> SRLRegistrySharedInstanceForProviders() {
  return SRLRegistry::SharedInstance();
}

}  // namespace tsq_shared
