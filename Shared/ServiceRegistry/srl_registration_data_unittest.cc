/*
 * Checks how registration records are laid out in memory, how the instance types they name are
 * resolved, and how instance types and implementations compare, hash and describe themselves. The
 * tests work on made-up classes and protocols registered at the top, so names resolve the same way
 * on each run. Tables of cases vary one thing at a time. A RecordingFaults object collects fault
 * messages while a test runs, which lets the test go on after a fault and compare the exact texts
 * afterwards. Records that must end the process are tried in a death test.
 */
#include "Shared/ServiceRegistry/srl_registration_data.h"

#include <cstring>
#include <type_traits>

#include <gtest/gtest.h>

#include "Shared/ServiceRegistry/srl_implementation.h"
#include "Shared/ServiceRegistry/srl_instance_type.h"
#include "Shared/ServiceRegistry/test/registry_test_support.h"

// The made-up types cover the combinations the type checks must tell apart: Conforming has both
// the base class and the protocol, Plain has the base alone, and Stranger has the protocol alone.
// The other protocol exists to make an unequal pair in the equality test.
TSQ_REGISTER_PROTOCOL_INFO(RegistrationTestProtocol);
TSQ_REGISTER_PROTOCOL_INFO(RegistrationTestOtherProtocol);
TSQ_REGISTER_CLASS_INFO(RegistrationTestBase, "");
TSQ_REGISTER_CLASS_INFO(RegistrationTestConforming,
                        "RegistrationTestBase",
                        "RegistrationTestProtocol");
TSQ_REGISTER_CLASS_INFO(RegistrationTestPlain, "RegistrationTestBase");
TSQ_REGISTER_CLASS_INFO(RegistrationTestStranger,
                        "",
                        "RegistrationTestProtocol");

namespace tsq_shared {
namespace {

using test::ApiRecord;
using test::ImplementationRecord;
using test::RecordingFaults;
using test::TestFactory;

const ClassInfo* Class(const char* name) {
  return ClassFromString(name);
}
const ProtocolInfo* Protocol(const char* name) {
  return ProtocolFromString(name);
}

// The byte of a record where its bit fields begin, as laid out in memory.
template <typename Record>
uint32_t BitFieldByte(const Record& record, size_t offset) {
  // Copying an object out as raw bytes is well defined just for trivially copyable types, so a
  // record that gains a non-trivial member stops the build here.
  static_assert(std::is_trivially_copyable_v<Record>);
  unsigned char bytes[sizeof(Record)];
  memcpy(bytes, &record, sizeof(Record));
  return bytes[offset];
}

// The language leaves the order of bit fields to the compiler, so this test pins the layout that
// the records rely on. A field of two bits set to 3 fills both its bits, which shows its width as
// well as its place.
TEST(SRLRegistrationDataTest, BitFieldsArePackedFromTheLowestBitInOrder) {
  // The API record: kind (2 bits) then multi-bound (1 bit), after the name
  // length.
  constexpr size_t kApiUnit =
      offsetof(SRLAPIRegistrationData, name_length) + sizeof(uint16_t);
  // Starting from a zeroed record means the byte shows the one field that was set. Kind 3 gives
  // 0b011, or 0x3; the multi-bound bit sits just above it, so alone it gives 0b100, or 0x4.
  SRLAPIRegistrationData api{};
  api.instance_type_kind = 3;
  EXPECT_EQ(0x3u, BitFieldByte(api, kApiUnit));
  api = SRLAPIRegistrationData{};
  api.multi_bound = 1;
  EXPECT_EQ(0x4u, BitFieldByte(api, kApiUnit));

  // The implementation record: kind, configuration kind (2 bits each),
  // lifetime, has configuration, configuration required (1 bit each).
  constexpr size_t kImplementationUnit =
      offsetof(SRLImplementationRegistrationData, scope) + sizeof(SRLScopeType);
  // The expected bits follow from adding up the widths: kind takes bits 0 and 1, so configuration
  // kind 3 is 3 << 2 = 0x0C, lifetime is bit 4 (0x10), and the last two are bits 5 and 6 (0x20 and
  // 0x40).
  struct Case {
    const char* field;
    void (*set)(SRLImplementationRegistrationData*);
    uint32_t bits;
  } const kCases[] = {
      {"kind", [](auto* r) { r->instance_type_kind = 3; }, 0x03},
      {"configuration kind", [](auto* r) { r->configuration_type_kind = 3; },
       0x0C},
      {"lifetime", [](auto* r) { r->lifetime = 1; }, 0x10},
      {"has configuration", [](auto* r) { r->has_configuration = 1; }, 0x20},
      {"configuration required", [](auto* r) { r->configuration_required = 1; },
       0x40},
  };
  for (const Case& c : kCases) {
    SRLImplementationRegistrationData record{};
    c.set(&record);
    EXPECT_EQ(c.bits, BitFieldByte(record, kImplementationUnit)) << c.field;
  }
}

// Takes the class from the record's own name, so the right answer also proves that the record
// itself was passed to the function.
SRLInstanceTypePtr ApiTypeFunction(const SRLAPIRegistrationData* record) {
  return SRLClassType::Create(Class(record->name));
}

// Answers with a protocol type whatever the record says. The records that use it name a class, so
// a protocol in the result shows that the function was called and the name passed over.
SRLInstanceTypePtr ImplementationTypeFunction(
    const SRLImplementationRegistrationData*) {
  return SRLProtocolType::Create(Protocol("RegistrationTestProtocol"));
}

TEST(SRLRegistrationDataTest, InstanceTypesOfApiRecords) {
  RecordingFaults faults;
  // The record has neither a protocol nor a class name, so the type can come from the function
  // alone.
  SRLAPIRegistrationData function_form =
      ApiRecord("RegistrationTestPlain", nullptr, nullptr);
  function_form.instance_type_kind = kSRLAPIInstanceTypeFunction;
  function_form.instance_type.function = ApiTypeFunction;
  // An unknown name counts as an absent one: with an unknown class the known protocol still gives
  // a type and no fault is raised. When both names are unknown nothing is left, and the result is
  // null with one fault.
  struct Case {
    const char* name;
    SRLAPIRegistrationData record;
    const char* description;  // Null: no instance type.
    std::vector<std::string> faults;
  } const kCases[] = {
      {"protocol only",
       ApiRecord("A", "RegistrationTestProtocol", nullptr),
       "id<RegistrationTestProtocol>",
       {}},
      {"class only",
       ApiRecord("A", nullptr, "RegistrationTestBase"),
       "RegistrationTestBase",
       {}},
      {"both",
       ApiRecord("A", "RegistrationTestProtocol", "RegistrationTestBase"),
       "RegistrationTestBase<RegistrationTestProtocol>",
       {}},
      {"unknown class, known protocol",
       ApiRecord("A", "RegistrationTestProtocol", "NoSuchClass"),
       "id<RegistrationTestProtocol>",
       {}},
      {"both unknown",
       ApiRecord("A", "NoSuchProtocol", "NoSuchClass"),
       nullptr,
       {"Either instanceClass or instanceProtocol must be provided."}},
      {"function form", function_form, "RegistrationTestPlain", {}},
  };
  for (const Case& c : kCases) {
    // Faults pile up in the recorder, so it is emptied before each case; otherwise the fault of
    // the "both unknown" case would also show up in the next one.
    faults.Clear();
    SRLInstanceTypePtr type = SRLAPIRegistrationDataInstanceType(&c.record);
    if (c.description) {
      ASSERT_TRUE(type) << c.name;
      EXPECT_EQ(c.description, type->Description()) << c.name;
    } else {
      EXPECT_EQ(nullptr, type) << c.name;
    }
    // The full list is compared, so an unexpected fault fails a case that expects none.
    EXPECT_EQ(c.faults, faults.messages()) << c.name;
  }
}

TEST(SRLRegistrationDataTest, InstanceTypesOfImplementationRecords) {
  RecordingFaults faults;
  SRLImplementationRegistrationData by_name =
      ImplementationRecord("I", "RegistrationTestPlain", TestFactory<0>);
  // An implementation record of kind 3 is expected to resolve by name just like by_name, whereas
  // an API record with an invalid kind ends the process, as the death test below checks.
  SRLImplementationRegistrationData kind_three = by_name;
  kind_three.instance_type_kind = 3;
  SRLImplementationRegistrationData none =
      ImplementationRecord("I", nullptr, TestFactory<0>);
  SRLImplementationRegistrationData function_form = by_name;
  function_form.instance_type_kind = kSRLImplementationInstanceTypeFunction;
  function_form.instance_type.function = ImplementationTypeFunction;
  SRLImplementationRegistrationData unknown =
      ImplementationRecord("I", "NoSuchClass", TestFactory<0>);

  EXPECT_EQ(
      "RegistrationTestPlain",
      SRLImplementationRegistrationDataInstanceType(&by_name)->Description());
  EXPECT_EQ("RegistrationTestPlain",
            SRLImplementationRegistrationDataInstanceType(&kind_three)
                ->Description());
  // Leaving out the class name is allowed and gives null without a fault. Naming a class that does
  // not exist also gives null but is reported, which is why the empty fault list is checked
  // between the two.
  EXPECT_EQ(nullptr, SRLImplementationRegistrationDataInstanceType(&none));
  EXPECT_EQ("id<RegistrationTestProtocol>",
            SRLImplementationRegistrationDataInstanceType(&function_form)
                ->Description());
  EXPECT_TRUE(faults.messages().empty());
  EXPECT_EQ(nullptr, SRLImplementationRegistrationDataInstanceType(&unknown));
  EXPECT_EQ((std::vector<std::string>{
                "SRLClassType's concreteClass must not be nil."}),
            faults.messages());

  // Configuration types.
  faults.Clear();
  SRLImplementationRegistrationData configured = by_name;
  // The configuration type depends on has_configuration: while that bit is 0 the answer is null,
  // and this is no fault.
  EXPECT_EQ(nullptr,
            SRLImplementationRegistrationDataConfigInstanceType(&configured));
  configured.has_configuration = 1;
  configured.configuration_instance_type.class_name = "RegistrationTestBase";
  EXPECT_EQ("RegistrationTestBase",
            SRLImplementationRegistrationDataConfigInstanceType(&configured)
                ->Description());
  // The class name set above stays in place or is overwritten by the function; in either case the
  // kind decides which form is read, so the protocol type is expected now.
  configured.configuration_type_kind = kSRLConfigurationTypeFunction;
  configured.configuration_instance_type.function = ImplementationTypeFunction;
  EXPECT_EQ("id<RegistrationTestProtocol>",
            SRLImplementationRegistrationDataConfigInstanceType(&configured)
                ->Description());
  EXPECT_TRUE(faults.messages().empty());
}

// Faults are recorded rather than fatal inside these statements, so the death has to come from the
// kind itself and not from a reported fault. The recorder is made inside the statement because
// that is what runs in the child process.
TEST(SRLRegistrationDataDeathTest, InvalidKindsEndTheProcess) {
  // In this style the child process starts the test program afresh and runs up to the statement,
  // instead of continuing from a bare fork, which is unreliable once other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  SRLAPIRegistrationData api =
      ApiRecord("A", "RegistrationTestProtocol", nullptr);
  api.instance_type_kind = 2;
  EXPECT_DEATH(
      {
        RecordingFaults faults;
        SRLAPIRegistrationDataInstanceType(&api);
      },
      "");
  SRLImplementationRegistrationData implementation =
      ImplementationRecord("I", "RegistrationTestPlain", TestFactory<0>);
  // The bit must be set for the kind to matter, since a record without a configuration simply has
  // no configuration type.
  implementation.has_configuration = 1;
  implementation.configuration_type_kind = 3;
  EXPECT_DEATH(
      {
        RecordingFaults faults;
        SRLImplementationRegistrationDataConfigInstanceType(&implementation);
      },
      "");
}

TEST(SRLInstanceTypeTest, WhichClassesEachTypeRepresents) {
  RecordingFaults faults;
  auto class_type = SRLClassType::Create(Class("RegistrationTestBase"));
  auto protocol_type =
      SRLProtocolType::Create(Protocol("RegistrationTestProtocol"));
  auto both = SRLClassProtocolType::Create(
      Class("RegistrationTestBase"), Protocol("RegistrationTestProtocol"));
  // A class type accepts the class itself and its subclasses, a protocol type accepts any class
  // that adopts the protocol, and the combined type needs both. Plain therefore fails the combined
  // type for want of the protocol, and Stranger for want of the base class.
  struct Case {
    const char* type;
    const SRLInstanceType* instance_type;
    const char* cls;
    bool represents;
  } const kCases[] = {
      {"class", class_type.get(), "RegistrationTestBase", true},
      {"class", class_type.get(), "RegistrationTestConforming", true},
      {"class", class_type.get(), "RegistrationTestStranger", false},
      {"protocol", protocol_type.get(), "RegistrationTestConforming", true},
      {"protocol", protocol_type.get(), "RegistrationTestStranger", true},
      {"protocol", protocol_type.get(), "RegistrationTestPlain", false},
      {"both", both.get(), "RegistrationTestConforming", true},
      {"both", both.get(), "RegistrationTestPlain", false},
      {"both", both.get(), "RegistrationTestStranger", false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.represents,
              c.instance_type->DoesRepresentSupertypeOfClass(Class(c.cls)))
        << c.type << " / " << c.cls;
  }
  // A null class is answered with false instead of being followed.
  EXPECT_FALSE(class_type->DoesRepresentSupertypeOfClass(nullptr));
}

TEST(SRLInstanceTypeTest, EqualityHashesAndMissingParts) {
  RecordingFaults faults;
  auto base = SRLClassType::Create(Class("RegistrationTestBase"));
  EXPECT_TRUE(
      base->IsEqual(*SRLClassType::Create(Class("RegistrationTestBase"))));
  EXPECT_FALSE(
      base->IsEqual(*SRLClassType::Create(Class("RegistrationTestPlain"))));
  // The hash of a class or protocol type is that of its name, so two separately created types for
  // the same class hash alike, as equality requires.
  EXPECT_EQ(String("RegistrationTestBase").Hash(), base->Hash());
  auto protocol = SRLProtocolType::Create(Protocol("RegistrationTestProtocol"));
  EXPECT_TRUE(protocol->IsEqual(
      *SRLProtocolType::Create(Protocol("RegistrationTestProtocol"))));
  EXPECT_FALSE(protocol->IsEqual(*base));
  EXPECT_EQ(String("RegistrationTestProtocol").Hash(), protocol->Hash());
  auto both = SRLClassProtocolType::Create(
      Class("RegistrationTestBase"), Protocol("RegistrationTestProtocol"));
  // The combined hash is the protocol's hash times 41 plus the class's hash. Swapping the two
  // parts would give another number, so the order is part of what is checked.
  EXPECT_EQ(String("RegistrationTestProtocol").Hash() * 41 + base->Hash(),
            both->Hash());
  EXPECT_FALSE(both->IsEqual(*SRLClassProtocolType::Create(
      Class("RegistrationTestBase"),
      Protocol("RegistrationTestOtherProtocol"))));
  EXPECT_TRUE(faults.messages().empty());

  // From here each call lacks a needed part and must return null with one fault. The messages are
  // compared as one ordered list, so a new call in this group needs its message at the matching
  // place.
  EXPECT_EQ(nullptr, SRLClassType::Create(nullptr));
  EXPECT_EQ(nullptr, SRLProtocolType::Create(nullptr));
  EXPECT_EQ(nullptr,
            SRLClassProtocolType::Create(base->concrete_class(), nullptr));
  EXPECT_EQ(nullptr, SRLMakeInstanceTypeContainer(nullptr, nullptr));
  EXPECT_EQ((std::vector<std::string>{
                "SRLClassType's concreteClass must not be nil.",
                "SRLProtocolType's concreteProtocol must not be nil.",
                "concreteClass and concreteProtocol must be provided.",
                "Either instanceClass or instanceProtocol must be provided."}),
            faults.messages());
}

// The block keeps the pointer and not the count, so the counter must outlive the block. Different
// counters give a and b below blocks that are not interchangeable.
SRLFactoryBlock BlockNamed(int* calls) {
  return [calls](SRLScopeTagSet, bool*) -> std::shared_ptr<Object> {
    ++*calls;
    return nullptr;
  };
}

TEST(SRLImplementationTest, EqualityIgnoresTheFactoryBlock) {
  RecordingFaults faults;
  static const char kName[] = "RegistrationTestImplementation";
  auto type = SRLClassType::Create(Class("RegistrationTestPlain"));
  auto configuration = SRLImplementationConfiguration::Create(
      SRLClassType::Create(Class("RegistrationTestBase")), true);
  int calls_a = 0;
  int calls_b = 0;
  // The two implementations get separate blocks and separately created configurations with equal
  // contents. They must still be equal, so configurations are compared by value and blocks not at
  // all.
  SRLImplementation a(kName, type, 0, 0b11, BlockNamed(&calls_a),
                      configuration);
  SRLImplementation b(
      std::string_view(kName), type, 0, 0b11, BlockNamed(&calls_b),
      SRLImplementationConfiguration::Create(
          SRLClassType::Create(Class("RegistrationTestBase")), true));
  EXPECT_TRUE(a.IsEqual(b));
  EXPECT_EQ(a.Hash(), b.Hash());
  // Rebuilds the hash by hand: start with the type's hash, then multiply by 41 and add the
  // lifetime (0), the scope bits (3), the configuration's hash and the hash of the identifier's
  // bytes, in that order.
  uint64_t expected = type->Hash();
  expected = expected * 41 + 0;
  expected = expected * 41 + 0b11;
  expected = expected * 41 + configuration->Hash();
  expected = expected * 41 + HashBytes(kName, strlen(kName));
  EXPECT_EQ(expected, a.Hash());

  // Each case departs from a in one compared part. The null block differs as well, but a and b
  // have just shown that the block does not count.
  struct Case {
    const char* name;
    SRLImplementation other;
  } const kCases[] = {
      {"identifier", {"Other", type, 0, 0b11, nullptr, configuration}},
      {"instance type", {kName, nullptr, 0, 0b11, nullptr, configuration}},
      {"lifetime", {kName, type, 1, 0b11, nullptr, configuration}},
      {"scope", {kName, type, 0, 0b01, nullptr, configuration}},
      {"configuration", {kName, type, 0, 0b11, nullptr, nullptr}},
      {"configuration required",
       {kName, type, 0, 0b11, nullptr,
        SRLImplementationConfiguration::Create(
            SRLClassType::Create(Class("RegistrationTestBase")), false)}},
  };
  for (const Case& c : kCases)
    EXPECT_FALSE(a.IsEqual(c.other)) << c.name;
}

TEST(SRLImplementationTest, Descriptions) {
  RecordingFaults faults;
  // The description contains the object's own address, so the expected text is built from the same
  // object. A missing type prints as "(null)", a missing configuration as "None".
  SRLImplementation without_type("Impl", nullptr, 1, 4, nullptr, nullptr);
  EXPECT_EQ("SRLImplementation<" + PointerText(&without_type) +
                ", identifier: Impl, instanceType: (null), lifetime: 1, "
                "scopeType: 4, configuration: None>",
            without_type.Description());
  auto configuration = SRLImplementationConfiguration::Create(
      SRLClassType::Create(Class("RegistrationTestBase")), true);
  EXPECT_EQ(
      "SRLImplementationConfiguration<instanceType: RegistrationTestBase, "
      "required: 1>",
      configuration->Description());
  // The required flag enters the hash as 1 or 0 after the multiplication by 41, so configurations
  // that differ in this flag alone get different hashes.
  EXPECT_EQ(
      SRLClassType::Create(Class("RegistrationTestBase"))->Hash() * 41 + 1,
      configuration->Hash());
  EXPECT_EQ(nullptr, SRLImplementationConfiguration::Create(nullptr, true));
  EXPECT_EQ((std::vector<std::string>{
                "SRLImplementationConfiguration requires a non-nil "
                "instanceType."}),
            faults.messages());
}

}  // namespace
}  // namespace tsq_shared
