// Scope tag sets: up to four tag objects naming the scope a service lives
// in, one tag for each scope bit its API carries, in increasing bit order.
// Tags are compared and hashed through their object equality and hash.
#ifndef TSQ_SHARED_SERVICEREGISTRY_SRL_SCOPE_TAG_SET_H_
#define TSQ_SHARED_SERVICEREGISTRY_SRL_SCOPE_TAG_SET_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "Shared/ObjectModel/object.h"

namespace tsq_shared {

// One scope bit per API scope; an implementation's mask lies within its
// API's.
using SRLScopeType = uint32_t;

// A tag: any object; the library uses only its equality and hash.
using SRLScopeTag = std::shared_ptr<const Object>;

inline constexpr size_t kSRLScopeTagSetCapacity = 4;

// A value of four tag slots, filled from slot 0; the first empty slot ends
// the set. The set holds its tags by shared ownership, so it may outlive the
// call that made it.
struct SRLScopeTagSet {
  std::array<SRLScopeTag, kSRLScopeTagSetCapacity> tags;
};

SRLScopeTagSet SRLScopeTagSetCreateWithZeroTags();
// A missing tag is a fault and gives the empty set.
SRLScopeTagSet SRLScopeTagSetCreateWithOneTag(SRLScopeTag tag0);
SRLScopeTagSet SRLScopeTagSetCreateWithTwoTags(SRLScopeTag tag0,
                                               SRLScopeTag tag1);
SRLScopeTagSet SRLScopeTagSetCreateWithThreeTags(SRLScopeTag tag0,
                                                 SRLScopeTag tag1,
                                                 SRLScopeTag tag2);
SRLScopeTagSet SRLScopeTagSetCreateWithFourTags(SRLScopeTag tag0,
                                                SRLScopeTag tag1,
                                                SRLScopeTag tag2,
                                                SRLScopeTag tag3);
// More than four tags is a fault and gives the empty set.
SRLScopeTagSet SRLScopeTagSetCreateWithTags(
    const std::vector<SRLScopeTag>& tags);

std::vector<SRLScopeTag> SRLScopeTagSetMakeArray(const SRLScopeTagSet& set);
size_t SRLScopeTagSetGetCount(const SRLScopeTagSet& set);
// The tag at the index; an index past the tags is a fault and gives null.
const Object* SRLScopeTagSetCFRefTypeForIndex(const SRLScopeTagSet& set,
                                              size_t index);
SRLScopeTag SRLScopeTagSetTagForIndex(const SRLScopeTagSet& set, size_t index);
bool SRLScopeTagSetContainsTag(const SRLScopeTagSet& set, const Object* tag);
bool SRLScopeTagSetIsEqual(const SRLScopeTagSet& a, const SRLScopeTagSet& b);
uint64_t SRLScopeTagSetHash(const SRLScopeTagSet& set);

// The tag set of an API with scope mask `api_scope` narrowed to the tags of
// an implementation with mask `implementation_scope`. A set whose count does
// not match the API mask, or an implementation mask reaching outside the
// API's, is a fault and gives the empty set.
SRLScopeTagSet SRLScopeTagSetMaskingWithScopes(
    const SRLScopeTagSet& set,
    SRLScopeType api_scope,
    SRLScopeType implementation_scope);

// Sets own their tags, so taking and dropping references is done by the
// shared pointers; these are kept for callers written against the
// non-owning form and do nothing.
void SRLScopeTagSetRetainRefs(const SRLScopeTagSet& set);
void SRLScopeTagSetReleaseRefs(const SRLScopeTagSet& set);

// True when the object is present; otherwise a fault naming the type and
// the function, and false.
bool SRLAssertParameterIsNotNil(const Object* object,
                                const char* type_name,
                                const char* function_name);

// For hash maps keyed by tag sets.
struct SRLScopeTagSetHasher {
  size_t operator()(const SRLScopeTagSet& set) const {
    return static_cast<size_t>(SRLScopeTagSetHash(set));
  }
};
struct SRLScopeTagSetEqual {
  bool operator()(const SRLScopeTagSet& a, const SRLScopeTagSet& b) const {
    return SRLScopeTagSetIsEqual(a, b);
  }
};

}  // namespace tsq_shared

#endif  // TSQ_SHARED_SERVICEREGISTRY_SRL_SCOPE_TAG_SET_H_
