/*
 * Checks scope tag sets and their codable wrapper: creation, indexing, equality, masking,
 * ownership and the JSON round trip. Tests that expect faults, or expect none, first make a
 * RecordingFaults, which collects the messages for comparison so that a fault does not end the
 * test. Several tests run a table of cases and print the case's name or text on failure.
 */
#include "Shared/ServiceRegistry/srl_scope_tag_set.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "Shared/ServiceRegistry/srl_scope_tag_set_codable_wrapper.h"
#include "Shared/ServiceRegistry/test/registry_test_support.h"

namespace tsq_shared {
namespace {

using test::RecordingFaults;

// Makes a new object on each call, so two calls with the same name give tags that are equal by
// content but differ by pointer. Tests that need the same object keep the result in a variable.
SRLScopeTag Tag(const char* name) {
  return String::Make(name);
}

TEST(SRLScopeTagSetTest, CreatingSets) {
  // Must come before the table, because the sets are made, and their faults reported, while kCases
  // is being initialized.
  RecordingFaults faults;
  struct Case {
    const char* name;
    SRLScopeTagSet set;
    size_t count;
  } const kCases[] = {
      {"zero", SRLScopeTagSetCreateWithZeroTags(), 0},
      {"one", SRLScopeTagSetCreateWithOneTag(Tag("a")), 1},
      {"four",
       SRLScopeTagSetCreateWithFourTags(Tag("a"), Tag("b"), Tag("c"), Tag("d")),
       4},
      {"a missing tag", SRLScopeTagSetCreateWithTwoTags(Tag("a"), nullptr), 0},
      {"list of none", SRLScopeTagSetCreateWithTags({}), 0},
      {"list of three",
       SRLScopeTagSetCreateWithTags({Tag("a"), Tag("b"), Tag("c")}), 3},
      {"list of five",
       SRLScopeTagSetCreateWithTags(
           {Tag("a"), Tag("b"), Tag("c"), Tag("d"), Tag("e")}),
       0},
  };
  // The count and the array are read separately and must agree. For the missing tag case, 0 means
  // that the valid first tag is dropped too.
  for (const Case& c : kCases) {
    EXPECT_EQ(c.count, SRLScopeTagSetGetCount(c.set)) << c.name;
    EXPECT_EQ(c.count, SRLScopeTagSetMakeArray(c.set).size()) << c.name;
  }
  // Only the missing tag and the five tags were faults, reported as the
  // sets were made.
  EXPECT_EQ((std::vector<std::string>{
                "Scope tag must not be nil!",
                "SRLScopeTagSet only supports up to 4 tags, but received 5."}),
            faults.messages());
}

TEST(SRLScopeTagSetTest, ReadingTagsByIndex) {
  RecordingFaults faults;
  SRLScopeTagSet set = SRLScopeTagSetCreateWithTwoTags(Tag("a"), Tag("b"));
  EXPECT_EQ("b", DescriptionOf(SRLScopeTagSetTagForIndex(set, 1).get()));
  EXPECT_EQ("a", DescriptionOf(SRLScopeTagSetCFRefTypeForIndex(set, 0)));
  // Checked before the failing reads, so that a fault from an index in range cannot hide among the
  // two expected ones.
  EXPECT_TRUE(faults.messages().empty());
  EXPECT_EQ(nullptr, SRLScopeTagSetTagForIndex(set, 2));
  EXPECT_EQ(nullptr, SRLScopeTagSetCFRefTypeForIndex(set, 7));
  // Both messages print the capacity, 4, and not the set's count. Index 2 lies within the four
  // slots but meets an empty one; index 7 lies past them all.
  EXPECT_EQ(
      (std::vector<std::string>{"Tags' index out of bounds or nil (2 >= 4).",
                                "Tags' index out of bounds or nil (7 >= 4)."}),
      faults.messages());
}

TEST(SRLScopeTagSetTest, EqualityContainmentAndHash) {
  auto a = Tag("a");
  auto b = Tag("b");
  SRLScopeTagSet ab = SRLScopeTagSetCreateWithTwoTags(a, b);
  // Filled slot by slot with new tag objects, so it equals the first set only if tags are compared
  // by content and unset slots count as the end.
  SRLScopeTagSet ab_padded;  // (a, b, none, none)
  ab_padded.tags[0] = Tag("a");
  ab_padded.tags[1] = Tag("b");
  struct Case {
    const char* name;
    SRLScopeTagSet other;
    bool equal;
  } const kCases[] = {
      {"equal tags in other objects", ab_padded, true},
      {"other order", SRLScopeTagSetCreateWithTwoTags(b, a), false},
      {"prefix", SRLScopeTagSetCreateWithOneTag(a), false},
      {"longer", SRLScopeTagSetCreateWithThreeTags(a, b, Tag("c")), false},
      {"empty", SRLScopeTagSetCreateWithZeroTags(), false},
  };
  // Each pair is compared in both directions. The prefix and longer cases would pass as equal if
  // the comparison stopped at the end of the shorter set.
  for (const Case& c : kCases) {
    EXPECT_EQ(c.equal, SRLScopeTagSetIsEqual(ab, c.other)) << c.name;
    EXPECT_EQ(c.equal, SRLScopeTagSetIsEqual(c.other, ab)) << c.name;
    // Hashes are compared for equal sets only, since unequal sets are allowed to collide.
    if (c.equal) {
      EXPECT_EQ(SRLScopeTagSetHash(ab), SRLScopeTagSetHash(c.other)) << c.name;
    }
  }
  // With no tags to fold in, the hash is the bare seed.
  EXPECT_EQ(2147483647u,
            SRLScopeTagSetHash(SRLScopeTagSetCreateWithZeroTags()));
  // Spells out the fold for two tags: seed times 41 plus the first hash, then that times 41 plus
  // the second. The ull suffix keeps the arithmetic in 64 bits.
  EXPECT_EQ((2147483647ull * 41 + a->Hash()) * 41 + b->Hash(),
            SRLScopeTagSetHash(ab));
  EXPECT_TRUE(SRLScopeTagSetContainsTag(ab, Tag("b").get()));
  EXPECT_FALSE(SRLScopeTagSetContainsTag(ab, Tag("c").get()));
  EXPECT_FALSE(
      SRLScopeTagSetContainsTag(SRLScopeTagSetCreateWithZeroTags(), a.get()));
}

TEST(SRLScopeTagSetTest, MaskingToAnImplementationsScopes) {
  RecordingFaults faults;
  auto t0 = Tag("t0");
  auto t1 = Tag("t1");
  auto t2 = Tag("t2");
  // Tags pair with the set bits of the API mask from the lowest up. Under 0b101, slot 0 is bit 0
  // and slot 1 is bit 2, so masking with 0b100 must move t2 from slot 1 to slot 0.
  SRLScopeTagSet bits_0_and_2 = SRLScopeTagSetCreateWithTwoTags(t0, t2);
  SRLScopeTagSet bits_0_1_2 = SRLScopeTagSetCreateWithThreeTags(t0, t1, t2);
  struct Case {
    const char* name;
    SRLScopeTagSet set;
    SRLScopeType api;
    SRLScopeType implementation;
    std::vector<SRLScopeTag> expected;
    const char* fault;
  } const kCases[] = {
      {"bit 2 alone", bits_0_and_2, 0b101, 0b100, {t2}, nullptr},
      {"bit 0 alone", bits_0_and_2, 0b101, 0b001, {t0}, nullptr},
      {"the same mask", bits_0_and_2, 0b101, 0b101, {t0, t2}, nullptr},
      {"no scopes", bits_0_and_2, 0b101, 0, {}, nullptr},
      {"bits 1 and 2 of three", bits_0_1_2, 0b111, 0b110, {t1, t2}, nullptr},
      {"no scopes at all",
       SRLScopeTagSetCreateWithZeroTags(),
       0,
       0,
       {},
       nullptr},
      {"too few tags, equal masks",
       bits_0_and_2,
       0b111,
       0b111,
       {},
       "The tag set must contain all API scope tags."},
      {"too many tags",
       bits_0_1_2,
       0b011,
       0b001,
       {},
       "The tag set must contain all API scope tags."},
      {"implementation outside the API",
       bits_0_and_2,
       0b101,
       0b010,
       {},
       "The API scope must be a superset of the implementation's scope"},
  };
  // The case with two tags and both masks 0b111 shows that the count is checked even when the
  // masks are equal and nothing would be removed.
  for (const Case& c : kCases) {
    // Keeps one case's faults out of the next case's comparison.
    faults.Clear();
    SRLScopeTagSet masked =
        SRLScopeTagSetMaskingWithScopes(c.set, c.api, c.implementation);
    std::vector<SRLScopeTag> tags = SRLScopeTagSetMakeArray(masked);
    // Stops the test on a size mismatch, as the loop below indexes the expected list by the actual
    // size.
    ASSERT_EQ(c.expected.size(), tags.size()) << c.name;
    // Comparing shared pointers compares addresses, so the result must hold the very tag objects
    // of the source set.
    for (size_t i = 0; i < tags.size(); ++i)
      EXPECT_EQ(c.expected[i], tags[i]) << c.name << ", slot " << i;
    // Stays empty when the case names no fault, so a successful masking must also be silent.
    std::vector<std::string> expected_faults;
    if (c.fault)
      expected_faults.push_back(c.fault);
    EXPECT_EQ(expected_faults, faults.messages()) << c.name;
  }
}

TEST(SRLScopeTagSetTest, ParameterCheck) {
  RecordingFaults faults;
  String present("x");
  EXPECT_TRUE(SRLAssertParameterIsNotNil(&present, "String", "Fn"));
  EXPECT_FALSE(SRLAssertParameterIsNotNil(nullptr, "SRLScopeTag", "Fn"));
  EXPECT_EQ((std::vector<std::string>{
                "Parameter of type 'SRLScopeTag' provided to 'Fn' function "
                "must not be nil!"}),
            faults.messages());
}

TEST(SRLScopeTagSetTest, TagsAreHeldForTheLifeOfTheSet) {
  // Watches the tag without owning it, so it shows when the last owner lets go.
  std::weak_ptr<const Object> watch;
  SRLScopeTagSet set;
  {
    // The local pointer ends with this block, leaving the set as the only owner.
    auto tag = Tag("kept");
    watch = tag;
    set = SRLScopeTagSetCreateWithOneTag(tag);
  }
  SRLScopeTagSetReleaseRefs(set);  // Sets own their tags; this is a no-op.
  EXPECT_FALSE(watch.expired());
  // Overwriting the set empties its slots and drops the last reference.
  set = SRLScopeTagSet();
  EXPECT_TRUE(watch.expired());
}

TEST(SRLScopeTagSetCodableWrapperTest, RoundTripEqualityAndHash) {
  RecordingFaults faults;
  // Covers a string, a negative integer and a double, each taking a different branch of the
  // encoder and decoder.
  auto wrapper = SRLScopeTagSetCodableWrapper::CreateWithTagSet(
      SRLScopeTagSetCreateWithThreeTags(
          Tag("account"), Number::Make(int64_t{-4}), Number::Make(2.5)));
  ASSERT_TRUE(wrapper);
  std::optional<nlohmann::json> encoded = wrapper->Encode();
  ASSERT_TRUE(encoded);
  // Written as a literal, so changing the key constant, and with it the encoded form, fails here.
  EXPECT_TRUE(encoded->contains("kTagsID"));
  auto decoded = SRLScopeTagSetCodableWrapper::CreateWithCoder(*encoded);
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(decoded->IsEqual(*wrapper));
  EXPECT_EQ(wrapper->Hash(), decoded->Hash());
  // Repeats the fold by hand so the wrapper's hash is checked against fixed numbers, not just
  // against the decoded copy.
  uint64_t expected_hash = 2147483647;
  for (const auto& tag : wrapper->tags())
    expected_hash = expected_hash * 41 + tag->Hash();
  EXPECT_EQ(expected_hash, wrapper->Hash());
  EXPECT_EQ(
      "SRLScopeTagSetCodableWrapper<tags: (\n    account,\n    -4,\n    "
      "2.5\n)>",
      wrapper->Description());
  EXPECT_TRUE(SRLScopeTagSetCodableWrapper::SupportsSecureCoding());

  // A tag that is neither a string nor a number has no encoded form.
  auto odd = SRLScopeTagSetCodableWrapper::Create(
      std::vector<SRLScopeTag>{std::make_shared<Object>()});
  // Failing to encode gives nothing and, as the last check shows, reports no fault.
  EXPECT_EQ(std::nullopt, odd->Encode());
  EXPECT_FALSE(odd->IsEqual(*wrapper));
  EXPECT_TRUE(faults.messages().empty());
}

TEST(SRLScopeTagSetCodableWrapperTest, MissingOrBadListsAreRefused) {
  RecordingFaults faults;
  // The entries are, in turn: no key, no list under it, a value of the wrong type, two members, an
  // unknown member, a negative unsigned, a null element and a top level that is no object.
  const char* kBadEncodings[] = {
      R"({})",
      R"({"kTagsID": "a"})",
      R"({"kTagsID": [{"string": 1}]})",
      R"({"kTagsID": [{"string": "a", "integer": 1}]})",
      R"({"kTagsID": [{"pointer": 1}]})",
      R"({"kTagsID": [{"unsigned": -1}]})",
      R"({"kTagsID": [null]})",
      R"([1, 2])",
  };
  for (const char* text : kBadEncodings) {
    faults.Clear();
    EXPECT_EQ(nullptr, SRLScopeTagSetCodableWrapper::CreateWithCoder(
                           nlohmann::json::parse(text)))
        << text;
    // Exactly one message each time: the decoder itself stays silent and the fault comes from
    // Create.
    EXPECT_EQ((std::vector<std::string>{
                  "SRLScopeTagSetCodableWrapper requires non-nil tags."}),
              faults.messages())
        << text;
  }
  faults.Clear();
  EXPECT_EQ(nullptr, SRLScopeTagSetCodableWrapper::Create(std::nullopt));
  EXPECT_EQ(1u, faults.messages().size());
  // A list that is present but empty is valid, unlike a missing one.
  auto empty = SRLScopeTagSetCodableWrapper::CreateWithCoder(
      nlohmann::json::parse(R"({"kTagsID": []})"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->tags().empty());
}

}  // namespace
}  // namespace tsq_shared
