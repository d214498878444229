/*
 * Tests the service registry from module collection through lookup, memoization, scope removal and
 * copying. Static API and implementation records are tied together by null-terminated lists, two
 * test modules hold those pairs, and a registry built from the modules binds an API when it is
 * first looked up. Numbered test factories then show which implementation ran and how often, while
 * `faults_` collects the reports in order. Memoized instances go to the shared registry even when
 * a test looks them up through one of its own, so tests about scopes work with both. Tests that
 * change process-wide state, such as the injection hook or the shared registry, put the old value
 * back.
 */
#include "Shared/ServiceRegistry/srl_registry.h"

#include <atomic>
#include <cstdlib>
#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "Shared/ObjectModel/test/recording_assertion_handler.h"
#include "Shared/ServiceRegistry/srl_profiling.h"
#include "Shared/ServiceRegistry/srl_profiling_storage.h"
#include "Shared/ServiceRegistry/test/registry_test_support.h"

// The records below name these types by string, so they have to be registered under exactly these
// names. No API uses RegistryTestOtherProtocol, which is what lets the lookup by protocol come
// back empty.
TSQ_REGISTER_PROTOCOL_INFO(RegistryTestServiceProtocol);
TSQ_REGISTER_PROTOCOL_INFO(RegistryTestOtherProtocol);
TSQ_REGISTER_CLASS_INFO(RegistryTestService, "", "RegistryTestServiceProtocol");
// The special service declares no protocol of its own and is related to the service through its
// superclass. RegistryTestUnrelated has neither a superclass nor a protocol, so it fails both the
// class check and the protocol check when bound.
TSQ_REGISTER_CLASS_INFO(RegistryTestSpecialService, "RegistryTestService");
TSQ_REGISTER_CLASS_INFO(RegistryTestUnrelated, "");

namespace tsq_shared {
namespace {

using test::ApiRecord;
using test::FactoryState;
using test::ImplementationRecord;
using test::RegistryTest;
using test::StateOf;
using test::TestFactory;
using test::TestModule;
using test::TestService;

// APIs.
const SRLAPIRegistrationData kLogger =
    ApiRecord("Logger", "RegistryTestServiceProtocol", nullptr);
// Two scope bits are set, so lookups of this API pass two tags: the first belongs to bit 0 and the
// second to bit 2.
const SRLAPIRegistrationData kAccountStore =
    ApiRecord("AccountStore", "RegistryTestServiceProtocol", nullptr, 0b101);
// The last argument makes the API multi-bound, so implementations from several modules add up
// instead of clashing.
const SRLAPIRegistrationData kPlugins =
    ApiRecord("Plugins", "RegistryTestServiceProtocol", nullptr, 0, true);
const SRLAPIRegistrationData kNothingBound =
    ApiRecord("NothingBound", "RegistryTestServiceProtocol", nullptr);
const SRLAPIRegistrationData kNothingBoundMulti =
    ApiRecord("NothingBoundMulti",
              "RegistryTestServiceProtocol",
              nullptr,
              0,
              true);
// The instance type here is a class and not a protocol, so an implementation fits when its class
// is RegistryTestService or a subclass of it.
const SRLAPIRegistrationData kClassApi =
    ApiRecord("ClassApi", nullptr, "RegistryTestService");
// No module in these tests holds a pair for this API, unlike kNothingBound, which the main module
// lists with no implementations.
const SRLAPIRegistrationData kUnknown =
    ApiRecord("Unknown", "RegistryTestServiceProtocol", nullptr);

// Implementations.
const SRLImplementationRegistrationData kLoggerImpl =
    ImplementationRecord("LoggerImpl", "RegistryTestService", TestFactory<0>);
// The template argument numbers the factory. StateOf with the same number gives its call count and
// its behaviour, and `factory()` on a made service answers that number, so a test can tell which
// implementation ran.
const SRLImplementationRegistrationData kOtherLoggerImpl =
    ImplementationRecord("OtherLoggerImpl",
                         "RegistryTestService",
                         TestFactory<1>);
// The mask 0b100 lies within the API's 0b101, as binding demands. It also decides the memoization
// key: of the two tags passed, just the one for bit 2 is kept.
const SRLImplementationRegistrationData kAccountStoreImpl =
    ImplementationRecord("AccountStoreImpl",
                         "RegistryTestService",
                         TestFactory<2>,
                         0b100);
// Without a class name there is nothing to check against the API's type, and a report about this
// implementation prints its class as (null).
const SRLImplementationRegistrationData kPluginA =
    ImplementationRecord("PluginA", nullptr, TestFactory<3>);
// The final 1 is the lifetime that makes a new instance per injection. Tests that compare plug-in
// instances by pointer must therefore use kPluginA, which is memoized.
const SRLImplementationRegistrationData kPluginB =
    ImplementationRecord("PluginB", nullptr, TestFactory<4>, 0, 1);
const SRLImplementationRegistrationData kClassImpl =
    ImplementationRecord("ClassImpl",
                         "RegistryTestSpecialService",
                         TestFactory<5>,
                         0,
                         1);

// Each list ends with a null pointer, since the module's pair carries no length. Leaving the
// terminator out would let a reader run past the array.
const SRLImplementationRegistrationData* const kLoggerList[] = {&kLoggerImpl,
                                                                nullptr};
const SRLImplementationRegistrationData* const kOtherLoggerList[] = {
    &kOtherLoggerImpl, nullptr};
const SRLImplementationRegistrationData* const kAccountStoreList[] = {
    &kAccountStoreImpl, nullptr};
const SRLImplementationRegistrationData* const kPluginAList[] = {&kPluginA,
                                                                 nullptr};
const SRLImplementationRegistrationData* const kPluginBList[] = {&kPluginB,
                                                                 nullptr};
const SRLImplementationRegistrationData* const kClassList[] = {&kClassImpl,
                                                               nullptr};
// Just the terminator: the module knows the API but binds nothing to it. That is a different case
// from an API the module doesn't mention, as the search test below shows.
const SRLImplementationRegistrationData* const kEmptyList[] = {nullptr};

// The first module binds most APIs; the second binds the logger again and
// a second plug-in.
const TestModule& MainModule() {
  // Made on first use and never destroyed, so registries can keep pointers to the module's records
  // for as long as the process runs.
  static TestModule* const module = new TestModule({
      {&kLogger, kLoggerList},
      {&kAccountStore, kAccountStoreList},
      {&kPlugins, kPluginAList},
      {&kNothingBound, kEmptyList},
      {&kNothingBoundMulti, kEmptyList},
      {&kClassApi, kClassList},
  });
  return *module;
}

const TestModule& SecondModule() {
  // Denying multiple modules here affects the answer of MultipleBindingsModulesAllowed, not the
  // bindings: the tests still register this module next to the main one, and both get searched.
  static TestModule* const module =
      new TestModule({{&kLogger, kOtherLoggerList}, {&kPlugins, kPluginBList}},
                     /*multiple_modules_allowed=*/false);
  return *module;
}

SRLScopeTag Tag(const char* name) {
  return String::Make(name);
}

// Gives null both for no object and for an object of another type, so one ASSERT_TRUE on the
// result covers both failures.
std::shared_ptr<TestService> AsService(const std::shared_ptr<Object>& object) {
  return std::dynamic_pointer_cast<TestService>(object);
}

using SRLRegistryTest = RegistryTest;

TEST_F(SRLRegistryTest, WithoutModulesEveryLookupFindsNothing) {
  std::shared_ptr<SRLRegistry> registry = RegistryWith({});
  // Registering an empty module list still completes registration. That is why the required lookup
  // below names a missing binding instead of complaining that it came too early.
  EXPECT_EQ(kSRLBindingsRegistered, registry->bindings_state());
  EXPECT_EQ(nullptr, registry->InternalService(&kLogger, {}));
  EXPECT_EQ((std::vector<std::string>{"No binding was found for required, "
                                      "single-bound service: Logger"}),
            faults_.messages());
  faults_.Clear();
  EXPECT_EQ(nullptr, registry->InternalOptionalService(&kLogger, {}));
  // The optional result tells two outcomes apart: a present but empty vector means nothing is
  // bound, while no vector at all means the lookup itself was refused.
  std::optional<std::vector<std::shared_ptr<Object>>> multi =
      registry->InternalMultiBoundService(&kPlugins, {});
  ASSERT_TRUE(multi);
  EXPECT_TRUE(multi->empty());
  EXPECT_FALSE(registry->InternalHasImplementationForService(&kLogger));
  EXPECT_TRUE(faults_.messages().empty());
  EXPECT_TRUE(registry->RegisteredAPIIdentifiers().empty());
}

TEST_F(SRLRegistryTest, LookupsBeforeRegistrationReportItForRequiredOnly) {
  std::shared_ptr<SRLRegistry> registry = SRLRegistry::InitPrivate();
  EXPECT_EQ(kSRLBindingsNotRegistered, registry->bindings_state());
  EXPECT_EQ(nullptr, registry->InternalService(&kLogger, {}));
  EXPECT_EQ(nullptr, registry->InternalOptionalService(&kLogger, {}));
  // Before registration the multi-bound lookup still answers an empty vector. During registration,
  // in the next test, it answers none.
  EXPECT_TRUE(registry->InternalMultiBoundService(&kPlugins, {}));
  EXPECT_EQ((std::vector<std::string>{
                "A service injector was called prior to service bindings "
                "being registered.\n\nService: Logger"}),
            faults_.messages());
}

// The registry a module's configuration function looks services up in,
// while that registry registers its bindings.
SRLRegistry* g_registering = nullptr;
std::optional<std::vector<std::shared_ptr<Object>>> g_multi_during;

// Runs as a module's configuration function, in the middle of InternalRegisterBindings, when the
// state is kSRLBindingsRegistering. The order of the three lookups fixes the order of the faults
// the test expects. It returns no configurations, as just the lookups matter.
SRLConfigurationFactories LookUpWhileRegistering() {
  g_registering->InternalService(&kLogger, {});
  g_registering->InternalOptionalService(&kLogger, {});
  g_multi_during = g_registering->InternalMultiBoundService(&kPlugins, {});
  return {};
}

TEST_F(SRLRegistryTest, LookupsDuringRegistrationAreFaults) {
  TestModule module({}, true, LookUpWhileRegistering);
  std::shared_ptr<SRLRegistry> registry = SRLRegistry::InitPrivate();
  // Must be set before registration starts, because LookUpWhileRegistering dereferences it during
  // that call. It is cleared afterwards since the registry goes away with this test.
  g_registering = registry.get();
  registry->InternalRegisterBindings({module.record()});
  g_registering = nullptr;
  const std::string kFault =
      "A service injector was called prior to service bindings being "
      "registered.\n\nService: ";
  // All three kinds of lookup report here, the optional one included, whereas before registration
  // the required lookup alone does. The faults don't stop registration, which still reaches the
  // registered state.
  EXPECT_EQ((std::vector<std::string>{kFault + "Logger", kFault + "Logger",
                                      kFault + "Plugins"}),
            faults_.messages());
  EXPECT_EQ(std::nullopt, g_multi_during);
  EXPECT_EQ(kSRLBindingsRegistered, registry->bindings_state());
}

TEST_F(SRLRegistryTest, RegisteringTwiceEndsTheProcess) {
  // The threadsafe style runs the test binary anew for the child process instead of continuing
  // from a bare fork, so locks held by other threads at the fork can't disturb it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        std::shared_ptr<SRLRegistry> registry = RegistryWith({});
        registry->InternalRegisterBindings({});
      },
      "");
}

// Answers the same record on each call, so the test can compare the collected pointers by address.
const SRLBindingsRegistrationData* ModuleA() {
  static TestModule* const module = new TestModule({{&kLogger, kLoggerList}});
  return module->record();
}
const SRLBindingsRegistrationData* ModuleB() {
  static TestModule* const module = new TestModule({{&kPlugins, kPluginAList}});
  return module->record();
}
int g_named_exactly_calls = 0;
// Stands behind the table entries that must be skipped. It returns a valid record, so a wrongly
// accepted entry would show up in the collected list as well as in the counter.
const SRLBindingsRegistrationData* NamedExactly() {
  ++g_named_exactly_calls;
  return ModuleA();
}

TEST(SRLRegistryModulesTest, OnlyNamesLongerThanThePrefixAreModules) {
  // The prefix srl_bindings has 12 characters. The entries ending in B and A have 13 and qualify;
  // the bare prefix has nothing after it, srl_binding is one character short, and
  // not_srl_bindingsX contains the prefix but doesn't start with it.
  std::vector<SRLBindingsModuleEntry> table = {
      {"srl_bindingsB", ModuleB},          {"srl_bindings", NamedExactly},
      {"not_srl_bindingsX", NamedExactly}, {"srl_bindingsA", ModuleA},
      {"srl_binding", NamedExactly},
  };
  // B comes before A because the table lists it first: the result keeps table order and isn't
  // sorted by name.
  EXPECT_EQ(
      (std::vector<const SRLBindingsRegistrationData*>{ModuleB(), ModuleA()}),
      SRLRegistry::CollectBindingsModules(table));
  // Zero calls means a name is judged before its entry's function is run, so a table entry that
  // doesn't qualify has no side effects.
  EXPECT_EQ(0, g_named_exactly_calls);
  EXPECT_TRUE(SRLIsBindingsModuleName("srl_bindings_"));
  EXPECT_FALSE(SRLIsBindingsModuleName("srl_bindings"));
}

TEST_F(SRLRegistryTest, RequiredLookupMakesTheBoundImplementation) {
  std::shared_ptr<SRLRegistry> registry = RegistryWith({&MainModule()});
  auto first = AsService(registry->InternalService(&kLogger, {}));
  ASSERT_TRUE(first);
  EXPECT_EQ(0, first->factory());
  // Memoized: the same instance, made once.
  EXPECT_EQ(first, AsService(registry->InternalService(&kLogger, {})));
  // Required and optional lookups share one memoized instance, so after three lookups the factory
  // has still run once.
  EXPECT_EQ(first, AsService(registry->InternalOptionalService(&kLogger, {})));
  EXPECT_EQ(1, StateOf(0).calls.load());
  EXPECT_TRUE(registry->InternalHasImplementationForService(&kLogger));
  EXPECT_TRUE(faults_.messages().empty());
}

TEST_F(SRLRegistryTest, AnApiWithAnEmptyListIsNotSearchedAgain) {
  // A module of this test's own, because it is changed below; changing the shared MainModule would
  // carry over into other tests.
  TestModule module({{&kNothingBound, kEmptyList}});
  std::shared_ptr<SRLRegistry> registry = RegistryWith({&module});
  // This first lookup is what registers the empty list. From then on the registry treats the API
  // as known, with nothing bound to it.
  EXPECT_EQ(nullptr, registry->InternalService(&kNothingBound, {}));
  EXPECT_EQ((std::vector<std::string>{"No binding was found for required, "
                                      "single-bound service: NothingBound"}),
            faults_.messages());
  // Were the modules searched again, they would now find an implementation.
  module.SetImplementations(&kNothingBound, kLoggerList);
  EXPECT_FALSE(registry->InternalHasImplementationForService(&kNothingBound));
  EXPECT_EQ(nullptr, registry->InternalOptionalService(&kNothingBound, {}));
  EXPECT_EQ(0, StateOf(0).calls.load());

  // An unknown API is searched every time: a module that learns of it later
  // is found.
  EXPECT_FALSE(registry->InternalHasImplementationForService(&kLogger));
  module.AddPair({&kLogger, kLoggerList});
  EXPECT_TRUE(registry->InternalHasImplementationForService(&kLogger));
}

TEST_F(SRLRegistryTest, TwoModulesBindingOneApi) {
  std::shared_ptr<SRLRegistry> registry =
      RegistryWith({&MainModule(), &SecondModule()});
  auto logger = AsService(registry->InternalService(&kLogger, {}));
  ASSERT_TRUE(logger);
  EXPECT_EQ(0, logger->factory());  // The first module's stays.
  std::vector<std::string> messages = faults_.messages();
  // Bindings are registered lazily, so the clash between the two modules is found by the first
  // lookup of kLogger. The lookup still succeeds with the implementation bound first.
  ASSERT_EQ(1u, messages.size());
  EXPECT_TRUE(messages[0].starts_with(
      "Service API is already registered\nService API: Logger\nExisting "
      "binding implementation: SRLImplementation<"))
      << messages[0];
  // The prefix above covers the binding that stays; this checks that the message also names the
  // implementation that was turned away.
  EXPECT_NE(std::string::npos, messages[0].find("identifier: OtherLoggerImpl"));

  // Both plug-ins stay bound to the multi-bound API.
  faults_.Clear();
  auto plugins = registry->InternalMultiBoundService(&kPlugins, {});
  ASSERT_TRUE(plugins);
  std::vector<int> factories;
  for (const auto& plugin : *plugins)
    factories.push_back(AsService(plugin)->factory());
  // The multi-bound lookup promises no order for its instances, so the factory numbers are sorted
  // before they are compared.
  std::sort(factories.begin(), factories.end());
  EXPECT_EQ((std::vector<int>{3, 4}), factories);
  EXPECT_TRUE(faults_.messages().empty());
  // False although two plug-ins are bound, because this question is about single-bound
  // implementations. It raises no fault either.
  EXPECT_FALSE(registry->InternalHasImplementationForService(&kPlugins));
}

TEST(SRLRegistryModulesTest, TheFirstRegistryAskedDecidesWhetherModulesMix) {
  // Decided once per process, so each answer is checked in a process of its
  // own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Runs in the child process and hands the answer back as an exit code: 10 for allowed, 20 for
  // not allowed, and 1 when the two registries disagree. None of these is 0, so an ordinary
  // successful exit can't pass for an answer.
  auto ask = [](std::vector<const SRLBindingsRegistrationData*> modules) {
    test::RecordingFaults faults;
    std::shared_ptr<SRLRegistry> registry = SRLRegistry::InitPrivate();
    registry->InternalRegisterBindings(modules);
    bool first = registry->MultipleBindingsModulesAllowed();
    // Another registry gets the same answer.
    bool second = SRLRegistry::InitPrivate()->MultipleBindingsModulesAllowed();
    std::exit(first == second ? (first ? 10 : 20) : 1);
  };
  EXPECT_EXIT(ask({}), testing::ExitedWithCode(10), "");
  EXPECT_EXIT(ask({MainModule().record()}), testing::ExitedWithCode(10), "");
  // The main module alone gives 10 and adding the second gives 20, so a single module that denies
  // mixing is enough to settle the answer.
  EXPECT_EXIT(ask({MainModule().record(), SecondModule().record()}),
              testing::ExitedWithCode(20), "");
}

TEST_F(SRLRegistryTest, NewInstanceLifetimeRunsTheFactoryEveryTime) {
  std::shared_ptr<SRLRegistry> registry = RegistryWith({&MainModule()});
  // kClassApi's implementation makes a new instance per injection.
  auto first = registry->InternalService(&kClassApi, {});
  auto second = registry->InternalService(&kClassApi, {});
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  // Both instances are still held here, so the pointers can't be equal or differ merely because an
  // address was freed and used again.
  EXPECT_NE(first, second);
  EXPECT_EQ(2, StateOf(5).calls.load());
  EXPECT_TRUE(faults_.messages().empty());
}

TEST_F(SRLRegistryTest,
       MemoizedInstancesLiveInMaskedScopesOfTheSharedRegistry) {
  std::shared_ptr<SRLRegistry> registry = RegistryWith({&MainModule()});
  auto account = Tag("account-1");
  // kAccountStore has scope bits 0 and 2, its implementation bit 2 only: the
  // first tag does not matter to it.
  auto in_a = AsService(registry->InternalService(
      &kAccountStore, SRLScopeTagSetCreateWithTwoTags(Tag("a"), account)));
  auto in_b = AsService(registry->InternalService(
      &kAccountStore, SRLScopeTagSetCreateWithTwoTags(Tag("b"), account)));
  auto other_account = AsService(registry->InternalService(
      &kAccountStore,
      SRLScopeTagSetCreateWithTwoTags(Tag("a"), Tag("account-2"))));
  ASSERT_TRUE(in_a);
  EXPECT_EQ(in_a, in_b);
  EXPECT_NE(in_a, other_account);
  EXPECT_EQ(2, StateOf(2).calls.load());
  // The factory saw the masked set.
  EXPECT_EQ(1u, SRLScopeTagSetGetCount(in_a->tags()));
  EXPECT_TRUE(ObjectsEqual(in_a->tags().tags[0], account));
  // The scopes are the shared registry's, not this one's.
  std::shared_ptr<SRLMemoizingScope> shared_scope =
      SRLRegistry::SharedInstance()->ScopeWithTags(
          SRLScopeTagSetCreateWithOneTag(account));
  // The scope for account-1 holds exactly one instance: the lookup with tag b reused it, and the
  // instance for account-2 lives in a different scope.
  EXPECT_EQ(std::vector<std::shared_ptr<Object>>{in_a},
            shared_scope->Instances());
  // ScopeWithTags makes a scope when there is none, so this asks the test's own registry for a new
  // one and finds it empty.
  EXPECT_TRUE(registry->ScopeWithTags(SRLScopeTagSetCreateWithOneTag(account))
                  ->Instances()
                  .empty());
}

TEST_F(SRLRegistryTest, AFactoryAnsweringNoneIsReported) {
  std::shared_ptr<SRLRegistry> registry = RegistryWith({&MainModule()});
  // Has to be set before the first lookup. The outcome is memoized, none included, so a later
  // change of mode wouldn't reach the factory.
  StateOf(0).mode = FactoryState::kNone;
  EXPECT_EQ(nullptr, registry->InternalService(&kLogger, {}));
  std::vector<std::string> messages = faults_.messages();
  ASSERT_EQ(1u, messages.size());
  EXPECT_TRUE(messages[0].starts_with(
      "Implementation of RegistryTestService, bound to required service "
      "Logger, returned nil.\nImplementation metadata: SRLImplementation<"))
      << messages[0];
  EXPECT_TRUE(messages[0].ends_with(
      "\nSee https://static.vantor-tessary.com/docs/"
      "service-registry#implementation-returned-nil for more information."))
      << messages[0];

  // The optional lookup answers the cached none silently.
  faults_.Clear();
  EXPECT_EQ(nullptr, registry->InternalOptionalService(&kLogger, {}));
  EXPECT_TRUE(faults_.messages().empty());

  // In a multi-bound lookup the others are still made.
  StateOf(3).mode = FactoryState::kNone;
  std::shared_ptr<SRLRegistry> both =
      RegistryWith({&MainModule(), &SecondModule()});
  faults_.Clear();
  auto plugins = both->InternalMultiBoundService(&kPlugins, {});
  ASSERT_TRUE(plugins);
  // A plug-in whose factory answers none is left out of the vector, not stored as a null entry, so
  // callers may use the elements without checking each one.
  ASSERT_EQ(1u, plugins->size());
  EXPECT_EQ(4, AsService((*plugins)[0])->factory());
  messages = faults_.messages();
  ASSERT_EQ(1u, messages.size());
  EXPECT_TRUE(messages[0].starts_with(
      "Implementation of (null), bound to multi-bound service Plugins, "
      "returned nil.\nImplementation metadata: "))
      << messages[0];
}

TEST_F(SRLRegistryTest, ChecksWhenBindingAnImplementation) {
  std::shared_ptr<SRLRegistry> registry = RegistryWith({});
  // Builds an implementation by hand, with no module involved. A null class name gives it no class
  // type, which switches the class check off. It has no factory, so these implementations can be
  // bound but must not be asked for an instance.
  auto implementation = [](const char* cls, SRLScopeType scope) {
    return std::make_shared<const SRLImplementation>(
        "Direct", cls ? SRLClassType::Create(ClassFromString(cls)) : nullptr, 0,
        scope, nullptr, nullptr);
  };
  struct Case {
    const char* name;
    const SRLAPIRegistrationData* api;
    SRLImplementationPtr implementation;
    const char* fault;  // Null: bound.
  } const kCases[] = {
      {"no API", nullptr, implementation(nullptr, 0), "apiData cannot be nil!"},
      {"no implementation", &kLogger, nullptr, "implMetadata cannot be nil!"},
      {"class outside the API's type", &kClassApi,
       implementation("RegistryTestUnrelated", 0),
       "Implementation RegistryTestUnrelated should conform to "
       "RegistryTestService"},
      {"class not conforming to the protocol", &kLogger,
       implementation("RegistryTestUnrelated", 0),
       "Implementation RegistryTestUnrelated should conform to "
       "id<RegistryTestServiceProtocol>"},
      {"scope outside the API's", &kLogger,
       implementation("RegistryTestService", 0b10),
       "Cannot bind a implementation to APIs that require a superset of "
       "scopes:\nImplementation: "},
      {"subclass of the API's class", &kClassApi,
       implementation("RegistryTestSpecialService", 0), nullptr},
      {"no instance type, not checked", &kNothingBound,
       implementation(nullptr, 0), nullptr},
  };
  for (const Case& c : kCases) {
    faults_.Clear();
    registry->InternalRegisterServiceAPI(c.api, c.implementation);
    std::vector<std::string> messages = faults_.messages();
    if (!c.fault) {
      EXPECT_TRUE(messages.empty()) << c.name;
      EXPECT_TRUE(registry->InternalHasImplementationForService(c.api))
          << c.name;
      continue;
    }
    ASSERT_EQ(1u, messages.size()) << c.name;
    EXPECT_TRUE(messages[0].starts_with(c.fault))
        << c.name << ": " << messages[0];
  }
  // Three of the refused cases aimed at kLogger. It is still unbound, so a failed check reports
  // the fault and also leaves the bindings as they were.
  EXPECT_FALSE(registry->InternalHasImplementationForService(&kLogger));
}

TEST_F(SRLRegistryTest, BindingTypesAndOverriding) {
  std::shared_ptr<SRLRegistry> registry = RegistryWith({});
  auto first = std::make_shared<const SRLImplementation>("First", nullptr, 0, 0,
                                                         nullptr, nullptr);
  auto second = std::make_shared<const SRLImplementation>("Second", nullptr, 0,
                                                          0, nullptr, nullptr);
  // The two calls are crossed on purpose: the multi-bound call gets the single-bound kLogger, and
  // the other way round. Neither binds anything, which is why First can be bound to kLogger below
  // without overriding being allowed.
  registry->InternalRegisterImplementationForMultiboundAPI(first, &kLogger);
  registry->InternalRegisterImplementationForSingleboundAPI(first, &kPlugins,
                                                            false);
  EXPECT_EQ((std::vector<std::string>{"Incorrect binding type for Logger",
                                      "Incorrect binding type for Plugins"}),
            faults_.messages());
  faults_.Clear();
  registry->InternalRegisterImplementationForSingleboundAPI(first, &kLogger,
                                                            false);
  // With overriding allowed, the second implementation replaces the first without a fault. Without
  // it, a clash is reported and the existing binding stays, as the test with two modules shows.
  registry->InternalRegisterImplementationForSingleboundAPI(second, &kLogger,
                                                            true);
  EXPECT_TRUE(faults_.messages().empty());
  EXPECT_NE(std::string::npos,
            registry->Description().find("Logger = SRLImplementation<"));
  EXPECT_NE(std::string::npos,
            registry->Description().find("identifier: Second"));

  // An equal implementation is not added to a multi-bound set twice.
  auto again = std::make_shared<const SRLImplementation>("First", nullptr, 0, 0,
                                                         nullptr, nullptr);
  // The two objects are distinct but have equal contents, so it is equality and not the pointer
  // that keeps the second one out.
  registry->InternalRegisterImplementationForMultiboundAPI(first, &kPlugins);
  registry->InternalRegisterImplementationForMultiboundAPI(again, &kPlugins);
  std::string description = registry->Description();
  // kLogger is bound to Second by now, so this text can come from the kPlugins set alone.
  // Searching again from one character further on finds a duplicate if there is one.
  size_t first_at = description.find("identifier: First");
  EXPECT_NE(std::string::npos, first_at);
  EXPECT_EQ(std::string::npos,
            description.find("identifier: First", first_at + 1))
      << description;
}

TEST_F(SRLRegistryTest, LookupsByNameAndProtocol) {
  std::shared_ptr<SRLRegistry> registry = RegistryWith({&MainModule()});
  // A wrapper around an empty tag set, which is valid. Passing no wrapper is a fault, checked
  // further down.
  auto wrapper =
      SRLScopeTagSetCodableWrapper::Create(std::vector<SRLScopeTag>{});
  EXPECT_EQ(&kLogger, registry->ApiIdentifierFromString("Logger"));
  // One letter short of Logger: names must match in full, and a prefix isn't enough.
  EXPECT_EQ(nullptr, registry->ApiIdentifierFromString("Logge"));
  EXPECT_TRUE(AsService(registry->RtInternalService("Logger", wrapper)));
  EXPECT_TRUE(
      AsService(registry->RtInternalOptionalService("Logger", wrapper)));
  EXPECT_EQ(1u,
            registry->RtInternalMultiBoundService("Plugins", wrapper)->size());
  EXPECT_TRUE(registry->RtInternalHasImplementationForService("Logger"));
  EXPECT_TRUE(faults_.messages().empty());

  // Unknown names: the required and has-implementation lookups report them.
  EXPECT_EQ(nullptr, registry->RtInternalService("Nope", wrapper));
  EXPECT_EQ(nullptr, registry->RtInternalOptionalService("Nope", wrapper));
  auto multi = registry->RtInternalMultiBoundService("Nope", wrapper);
  ASSERT_TRUE(multi);
  EXPECT_TRUE(multi->empty());
  EXPECT_FALSE(registry->RtInternalHasImplementationForService("Nope"));
  // Four lookups of an unknown name give two faults. The optional and multi-bound lookups treat an
  // unknown API like one with nothing bound.
  EXPECT_EQ((std::vector<std::string>{"Unknown API Nope", "Unknown API Nope"}),
            faults_.messages());

  // No tag set, no name.
  faults_.Clear();
  EXPECT_EQ(nullptr, registry->RtInternalService("Logger", nullptr));
  EXPECT_EQ(nullptr, registry->RtInternalOptionalService("Logger", nullptr));
  // A missing tag set gives none here, while the unknown name above gave an empty vector: the
  // first is a misuse of the call, the second an ordinary empty result.
  EXPECT_EQ(std::nullopt,
            registry->RtInternalMultiBoundService("Logger", nullptr));
  EXPECT_EQ(nullptr, registry->ApiIdentifierFromString(std::nullopt));
  EXPECT_EQ((std::vector<std::string>{"Missing tag set for service:\nLogger.",
                                      "Missing tag set for service:\nLogger.",
                                      "Missing tag set for service:\nLogger.",
                                      "apiIdentifierString must not be nil"}),
            faults_.messages());

  // By protocol: the first API whose type is the protocol alone.
  std::lock_guard<UnfairLock> hold(registry->lock());
  // Several APIs in the main module share this protocol. kLogger is the answer because its pair
  // comes first.
  EXPECT_EQ(&kLogger, registry->ApiIdentifierForProtocol(
                          ProtocolFromString("RegistryTestServiceProtocol")));
  EXPECT_EQ(nullptr, registry->ApiIdentifierForProtocol(
                         ProtocolFromString("RegistryTestOtherProtocol")));
}

TEST_F(SRLRegistryTest, NullApisAreFaults) {
  std::shared_ptr<SRLRegistry> registry = RegistryWith({&MainModule()});
  EXPECT_EQ(nullptr, registry->InternalService(nullptr, {}));
  EXPECT_EQ(nullptr, registry->InternalOptionalService(nullptr, {}));
  EXPECT_EQ(std::nullopt, registry->InternalMultiBoundService(nullptr, {}));
  EXPECT_FALSE(registry->InternalHasImplementationForService(nullptr));
  EXPECT_EQ(std::vector<std::string>(4, "|apiIdentifier| cannot be nil!"),
            faults_.messages());
}

// A delegate that records what it is told.
class RecordingDelegate : public SRLScopeLifecycleDelegate {
 public:
  // Notes whether a list came at all apart from what was in it, since null and empty mean
  // different things. The list is copied because it arrives as a bare pointer, and its references
  // stay weak, so recording doesn't keep removed instances alive. A null list leaves the previous
  // copy in place.
  void DidRemoveScopesWithTag(
      const SRLScopeTag& tag,
      const std::vector<std::weak_ptr<Object>>* instances) override {
    tags.push_back(DescriptionOf(tag.get()));
    had_array.push_back(instances != nullptr);
    if (instances)
      last_instances = *instances;
  }
  std::vector<std::string> tags;
  std::vector<bool> had_array;
  std::vector<std::weak_ptr<Object>> last_instances;
};

TEST_F(SRLRegistryTest, RemovingScopesTellsTheDelegate) {
  std::shared_ptr<SRLRegistry> registry = RegistryWith({&MainModule()});
  std::shared_ptr<SRLRegistry> shared = SRLRegistry::SharedInstance();
  auto delegate = std::make_shared<RecordingDelegate>();
  // Set on the shared registry because the memoized instances live in its scopes. The setter takes
  // a weak pointer, so `delegate` must stay alive in this test for the calls to arrive.
  shared->set_scope_lifecycle_delegate(delegate);
  auto account = Tag("account");
  // Holding the instance keeps it alive after its scope is gone, so the delegate's weak reference
  // can still be locked and compared.
  auto kept = registry->InternalService(
      &kAccountStore, SRLScopeTagSetCreateWithTwoTags(Tag("x"), account));
  ASSERT_TRUE(kept);
  std::shared_ptr<SRLMemoizingScope> scope =
      shared->ScopeWithTags(SRLScopeTagSetCreateWithOneTag(account));

  // A tag no scope holds: nothing changes, the delegate still hears of it.
  shared->RemoveScopesWithTag(Tag("nobody"));
  ASSERT_EQ(1u, delegate->tags.size());
  EXPECT_TRUE(delegate->had_array[0]);
  EXPECT_TRUE(delegate->last_instances.empty());
  EXPECT_EQ(scope,
            shared->ScopeWithTags(SRLScopeTagSetCreateWithOneTag(account)));

  // The tag is made again from the same text: a caller needn't keep the tag it used in the lookup
  // to remove the scopes.
  shared->RemoveScopesWithTag(String::Make("account"));
  ASSERT_EQ(2u, delegate->tags.size());
  EXPECT_EQ("account", delegate->tags[1]);
  ASSERT_EQ(1u, delegate->last_instances.size());
  EXPECT_EQ(kept, delegate->last_instances[0].lock());
  // The next lookup makes a new instance in a new scope.
  EXPECT_NE(scope,
            shared->ScopeWithTags(SRLScopeTagSetCreateWithOneTag(account)));
  auto remade = registry->InternalService(
      &kAccountStore, SRLScopeTagSetCreateWithTwoTags(Tag("x"), account));
  EXPECT_NE(kept, remade);

  // A null tag is reported and goes no further, so the delegate's count stays at 2.
  shared->RemoveScopesWithTag(nullptr);
  EXPECT_EQ(2u, delegate->tags.size());
  EXPECT_EQ((std::vector<std::string>{"tag cannot be nil!"}),
            faults_.messages());

  // Without a delegate nothing is told.
  shared->set_scope_lifecycle_delegate({});
  shared->RemoveScopesWithTag(account);
  EXPECT_EQ(2u, delegate->tags.size());
}

TEST_F(SRLRegistryTest, ACopyKeepsBindingsButSharesTheSharedRegistrysScopes) {
  std::shared_ptr<SRLRegistry> registry = RegistryWith({&MainModule()});
  auto original = registry->InternalService(&kLogger, {});
  auto plugins = registry->InternalMultiBoundService(&kPlugins, {});
  std::shared_ptr<SRLRegistry> copy = registry->MutableCopy();
  EXPECT_EQ(kSRLBindingsRegistered, copy->bindings_state());
  EXPECT_EQ(registry->RegisteredAPIIdentifiers(),
            copy->RegisteredAPIIdentifiers());
  // The copy gets the original's instance although it has no scopes of its own, since both
  // registries memoize in the shared one. Factory 0 has run once for the two of them.
  EXPECT_EQ(original, copy->InternalService(&kLogger, {}));
  // Comparing by pointer works because this registry has the main module alone, whose plug-in is
  // memoized.
  EXPECT_EQ(*plugins, *copy->InternalMultiBoundService(&kPlugins, {}));
  EXPECT_EQ(1, StateOf(0).calls.load());
  EXPECT_EQ(nullptr, copy->scope_lifecycle_delegate());
  // The copy starts with its own configuration scope, so it makes its configuration objects anew
  // instead of taking over the original's.
  EXPECT_NE(registry->config_scope(), copy->config_scope());
}

std::atomic<int> g_configuration_calls{0};

// Pairs an implementation record with the function that makes its configuration. The counter tells
// how often that function ran.
SRLConfigurationFactories LoggerConfiguration() {
  return {{&kLoggerImpl, [] {
             g_configuration_calls.fetch_add(1);
             return std::make_shared<Object>();
           }}};
}

TEST_F(SRLRegistryTest, ConfigurationsAreMadeOncePerRegistry) {
  g_configuration_calls = 0;
  TestModule module({{&kLogger, kLoggerList}}, true, LoggerConfiguration);
  std::shared_ptr<SRLRegistry> registry = RegistryWith({&module});
  auto first =
      registry->InternalImplementationConfigForIdentifier(&kLoggerImpl);
  ASSERT_TRUE(first);
  EXPECT_EQ(first,
            registry->InternalImplementationConfigForIdentifier(&kLoggerImpl));
  // No module gives a configuration for kPluginA, so the answer is none, without a fault and
  // without touching the counter.
  EXPECT_EQ(nullptr,
            registry->InternalImplementationConfigForIdentifier(&kPluginA));
  EXPECT_EQ(1, g_configuration_calls.load());
  std::shared_ptr<SRLRegistry> other = RegistryWith({&module});
  // The configuration is kept by each registry for itself, unlike service instances. The same
  // module in a second registry therefore makes a second object, and the count goes from 1 to 2.
  EXPECT_NE(first,
            other->InternalImplementationConfigForIdentifier(&kLoggerImpl));
  EXPECT_EQ(2, g_configuration_calls.load());
}

const SRLAPIRegistrationData* g_injected = nullptr;
int g_inject_calls = 0;

TEST_F(SRLRegistryTest, TheInjectionHookHearsOfEveryLookup) {
  std::shared_ptr<SRLRegistry> registry = RegistryWith({&MainModule()});
  g_inject_calls = 0;
  // The hook is a plain function pointer, so the lambda can't capture and reports through the
  // globals. It applies to the whole process, hence the saved previous hook that is put back at
  // the end.
  SRLWillInjectAPIWithIdentifierFunc previous =
      SRLSetWillInjectAPIWithIdentifierFunc(
          [](const SRLAPIRegistrationData* api) {
            g_injected = api;
            ++g_inject_calls;
          });
  registry->InternalService(&kLogger, {});
  EXPECT_EQ(&kLogger, g_injected);
  registry->InternalOptionalService(&kLogger, {});
  registry->InternalMultiBoundService(&kPlugins, {});
  EXPECT_EQ(&kPlugins, g_injected);
  registry->InternalHasImplementationForService(&kLogger);
  // One call for each of the four lookups, including the question whether an implementation is
  // bound, which makes no instance.
  EXPECT_EQ(4, g_inject_calls);
  SRLSetWillInjectAPIWithIdentifierFunc(previous);
}

TEST_F(SRLRegistryTest, AReportEndedByAnExceptionReleasesTheLock) {
  std::shared_ptr<SRLRegistry> registry = RegistryWith({&MainModule()});
  // With the block removed, a fault goes on to the default callback and becomes an assertion. The
  // throwing handler turns that into a NamedException that leaves the lookup.
  DLKErrorHandler::SharedInstance()->set_error_handler_block(nullptr);
  test::ThrowingAssertionHandler throwing;
  {
    ScopedThreadAssertionHandler scope(&throwing);
    // A missing binding is reported while the registry's lock is held, so the exception unwinds
    // through the locked section and must release the lock on its way.
    EXPECT_THROW(registry->InternalService(&kUnknown, {}), NamedException);
  }
  // Another thread can take the lock at once.
  std::shared_ptr<Object> logger;
  // Were the lock still held, this thread would wait for it and the join would never return.
  std::thread([&] { logger = registry->InternalService(&kLogger, {}); }).join();
  EXPECT_TRUE(logger);
}

TEST_F(SRLRegistryTest, WithTheDefaultCallbackFaultsBecomeAssertions) {
  std::shared_ptr<SRLRegistry> registry = RegistryWith({});
  DLKErrorHandler::SharedInstance()->set_error_handler_block(nullptr);
  // Installed after the error handler block is removed; with that block in place the fault
  // wouldn't arrive here as an assertion.
  test::ScopedRecordingAssertions assertions;
  registry->InternalService(&kLogger, {});
  std::vector<test::AssertionReport> reports = assertions.handler().reports();
  ASSERT_EQ(1u, reports.size());
  // The report shows where the fault came from and its raw format.
  EXPECT_NE(std::string::npos, reports[0].description.find("in SRLRegistry\n"));
  EXPECT_NE(std::string::npos,
            reports[0].description.find("in SRLRegistry::InternalService\n"));
  // The description keeps the format string with its %@ placeholder, so the search is for that
  // text and not for a message with Logger filled in.
  EXPECT_NE(std::string::npos,
            reports[0].description.find(
                "No binding was found for required, single-bound service: %@"));
}

TEST_F(SRLRegistryTest, FactoriesMayInjectFurtherServices) {
  std::shared_ptr<SRLRegistry> registry = RegistryWith({&MainModule()});
  std::shared_ptr<Object> inner;
  // The inner lookup runs inside factory 5, on the same thread and against the same registry. The
  // lock isn't recursive, so holding it while a factory runs would deadlock here.
  StateOf(5).during = [&] { inner = registry->InternalService(&kLogger, {}); };
  EXPECT_TRUE(registry->InternalService(&kClassApi, {}));
  EXPECT_TRUE(AsService(inner));
}

TEST_F(SRLRegistryTest, DescriptionAndRegisteredNames) {
  std::shared_ptr<SRLRegistry> registry = RegistryWith({&MainModule()});
  // The names come from the modules, so APIs that were never looked up and those with empty lists
  // are included.
  EXPECT_EQ(
      (std::set<std::string>{"AccountStore", "ClassApi", "Logger",
                             "NothingBound", "NothingBoundMulti", "Plugins"}),
      registry->RegisteredAPIIdentifiers());
  // Description shows bindings, and these are made on first lookup. Logger is the first single
  // binding printed because AccountStore and ClassApi haven't been asked for yet.
  registry->InternalService(&kLogger, {});
  registry->InternalHasImplementationForService(&kNothingBound);
  registry->InternalMultiBoundService(&kPlugins, {});
  std::string description = registry->Description();
  EXPECT_TRUE(
      description.starts_with("<SRLRegistry: " + PointerText(registry.get()) +
                              ">\nSingle bindings:\n{\n    Logger = "))
      << description;
  // An API looked up without a binding does not appear.
  EXPECT_EQ(std::string::npos, description.find("NothingBound ="));
  EXPECT_NE(std::string::npos,
            description.find("\nMulti bindings:\n{\n    Plugins = {("));
}

TEST_F(SRLRegistryTest, ProfilingIsOffInThisBuild) {
  EXPECT_FALSE(SRLIsProfilingEnabled());
  EXPECT_FALSE(SRLPIsProfilingEnabledMemoized());
  EXPECT_TRUE(SRLShouldAssertMainThreadInit());
  std::shared_ptr<SRLRegistry> registry = RegistryWith({&MainModule()});
  // One memoized service and one that is new on each injection, so that both event lists would
  // have had an entry to record.
  registry->InternalService(&kLogger, {});
  registry->InternalService(&kClassApi, {});
  EXPECT_TRUE(SRLProfilingStorage::SharedInstance()
                  ->ServiceInitializationEvents()
                  .empty());
  EXPECT_TRUE(SRLProfilingStorage::SharedInstance()
                  ->ServiceInitializationNewInstanceEvents()
                  .empty());
}

TEST_F(SRLRegistryTest, ConcurrentFirstRequestsShareOneInstance) {
  std::shared_ptr<SRLRegistry> registry = RegistryWith({&MainModule()});
  constexpr int kThreads = 8;
  std::vector<std::shared_ptr<Object>> results(kThreads);
  std::vector<std::thread> threads;
  // Holds the threads back until all eight have arrived, so that their first requests overlap as
  // far as possible instead of running one after another.
  std::latch start(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    // The index is captured by value because the loop goes on changing it. Each thread writes its
    // own slot of a vector that was sized beforehand, so the writes need no lock, and the joins
    // below make them visible to the checks.
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      results[t] = registry->InternalService(&kLogger, {});
    });
  }
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(1, StateOf(0).calls.load());
  for (const auto& result : results)
    EXPECT_EQ(results[0], result);
}

TEST(SRLRegistrySharedTest, TheSharedRegistryIsMadeOnceAndCanBeReplaced) {
  std::shared_ptr<SRLRegistry> shared = SRLRegistry::SharedInstance();
  ASSERT_TRUE(shared);
  EXPECT_EQ(kSRLBindingsRegistered, shared->bindings_state());
  EXPECT_EQ(shared, SRLRegistrySharedInstanceForProviders());
  std::shared_ptr<SRLRegistry> replacement = SRLRegistry::InitPrivate();
  // `shared` keeps the old registry alive while the replacement is installed.
  EXPECT_EQ(shared, SRLRegistry::SetSharedInstance(replacement));
  EXPECT_EQ(replacement, SRLRegistry::SharedInstance());
  // Puts the original back, with its modules registered, since other tests in this process rely on
  // the shared registry. The replacement was never registered and has no bindings.
  EXPECT_EQ(replacement, SRLRegistry::SetSharedInstance(shared));
  EXPECT_EQ(shared, SRLRegistry::SharedInstanceIfMadeForTesting());
}

}  // namespace
}  // namespace tsq_shared
