/*
 * Registers a small family of protocols and classes at namespace scope, then checks lookups,
 * subclassing and conformance against it. The family has a straight line of descent, a pair of
 * protocols that inherit each other, and a class whose superclass is missing. The registry is
 * shared by the whole process and has no removal, so these entries stay for every test in the
 * binary, which is why their names carry the test's own prefix.
 */
#include "Shared/ObjectModel/type_registry.h"

#include <gtest/gtest.h>

TSQ_REGISTER_PROTOCOL_INFO(TypeRegistryTestBaseProtocol);
TSQ_REGISTER_PROTOCOL_INFO(TypeRegistryTestChildProtocol,
                           "TypeRegistryTestBaseProtocol");
// Each names the other, so a search that kept no record of visited protocols would never end.
TSQ_REGISTER_PROTOCOL_INFO(TypeRegistryTestCycleA, "TypeRegistryTestCycleB");
TSQ_REGISTER_PROTOCOL_INFO(TypeRegistryTestCycleB, "TypeRegistryTestCycleA");
TSQ_REGISTER_CLASS_INFO(TypeRegistryTestRoot, "");
TSQ_REGISTER_CLASS_INFO(TypeRegistryTestParent,
                        "TypeRegistryTestRoot",
                        "TypeRegistryTestChildProtocol");
// Adopts nothing itself, so any conformance it shows must come from its superclass.
TSQ_REGISTER_CLASS_INFO(TypeRegistryTestChild, "TypeRegistryTestParent");
TSQ_REGISTER_CLASS_INFO(TypeRegistryTestCycler,
                        "TypeRegistryTestRoot",
                        "TypeRegistryTestCycleA");
// A superclass nobody registered ends the chain.
TSQ_REGISTER_CLASS_INFO(TypeRegistryTestOrphan, "TypeRegistryTestMissing");

namespace tsq_shared {
namespace {

TEST(TypeRegistryTest, UnknownNamesAnswerNull) {
  EXPECT_EQ(nullptr, ClassFromString("TypeRegistryTestNobody"));
  EXPECT_EQ(nullptr, ProtocolFromString("TypeRegistryTestNobody"));
  // Stops the test here on null, before the next line dereferences the same lookup.
  ASSERT_TRUE(ClassFromString("TypeRegistryTestChild"));
  EXPECT_EQ("TypeRegistryTestParent",
            ClassFromString("TypeRegistryTestChild")->superclass);
}

TEST(TypeRegistryTest, SubclassesAndConformance) {
  const ClassInfo* root = ClassFromString("TypeRegistryTestRoot");
  const ClassInfo* parent = ClassFromString("TypeRegistryTestParent");
  const ClassInfo* child = ClassFromString("TypeRegistryTestChild");
  const ClassInfo* cycler = ClassFromString("TypeRegistryTestCycler");
  const ClassInfo* orphan = ClassFromString("TypeRegistryTestOrphan");
  const ProtocolInfo* base = ProtocolFromString("TypeRegistryTestBaseProtocol");
  const ProtocolInfo* child_protocol =
      ProtocolFromString("TypeRegistryTestChildProtocol");
  // Reached from the cycler in two steps: it adopts CycleA, which inherits CycleB.
  const ProtocolInfo* cycle_b = ProtocolFromString("TypeRegistryTestCycleB");

  // Each check runs while the array is being built; the loop below only compares the stored
  // results and prints the name of a case that differs.
  struct Case {
    const char* name;
    bool actual;
    bool expected;
  } const kCases[] = {
      {"a class is its own subclass", IsSubclassOfClass(child, child), true},
      {"grandchild of root", IsSubclassOfClass(child, root), true},
      {"parent is no child", IsSubclassOfClass(parent, child), false},
      {"orphan stops at the missing class", IsSubclassOfClass(orphan, root),
       false},
      {"null class", IsSubclassOfClass(nullptr, root), false},
      {"null base", IsSubclassOfClass(child, nullptr), false},
      {"adopted protocol", ConformsToProtocol(parent, child_protocol), true},
      {"inherited protocol", ConformsToProtocol(parent, base), true},
      {"through the superclass", ConformsToProtocol(child, base), true},
      {"root adopts nothing", ConformsToProtocol(root, base), false},
      {"a protocol cycle ends", ConformsToProtocol(cycler, base), false},
      {"through a cycle", ConformsToProtocol(cycler, cycle_b), true},
      {"null protocol", ConformsToProtocol(child, nullptr), false},
      {"protocols equal by name",
       ProtocolsEqual(base, ProtocolFromString("TypeRegistryTestBaseProtocol")),
       true},
      {"different protocols", ProtocolsEqual(base, child_protocol), false},
      {"null protocols", ProtocolsEqual(nullptr, nullptr), true},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(c.expected, c.actual) << c.name;
}

TEST(TypeRegistryTest, TheFirstRegistrationOfANameStays) {
  // Were this entry to replace the first, Root would descend from Child, which descends from
  // Parent and so from Root again. The return value is true either way, so only the superclass,
  // still empty, shows that the first entry stayed.
  RegisterClassInfo("TypeRegistryTestRoot", "TypeRegistryTestChild", {});
  EXPECT_EQ("", ClassFromString("TypeRegistryTestRoot")->superclass);
}

}  // namespace
}  // namespace tsq_shared
