/*
 * Builds and queries small fixed-capacity sets of scope tags, kept packed from slot 0 so that the
 * first empty slot marks the end. The creation functions fill a set or, on input they reject,
 * report a fault and return an empty one. Counting, copying out, lookup, equality and hashing then
 * walk the slots in order and stop at that first gap. Masking narrows a set built for one scope
 * bitmask to the tags of a smaller one, relying on tags being stored in ascending bit order.
 */
#include "Shared/ServiceRegistry/srl_scope_tag_set.h"

#include <bit>

#include "Shared/ServiceRegistry/srl_fault.h"

namespace tsq_shared {
namespace {

constexpr char kSourceFile[] =
    "Shared/ServiceRegistry/Source/Entities/Metadata/SRLScopeTagSet";

// Also the hash of an empty set, since no tag is mixed in.
constexpr uint64_t kHashSeed = 2147483647;

// One nil tag discards the whole set, including tags already stored, so callers never get a
// partial result. The function argument carries the public creator's name into the fault report.
SRLScopeTagSet FromTags(std::initializer_list<SRLScopeTag> tags,
                        const char* function) {
  SRLScopeTagSet set;
  size_t slot = 0;
  for (const SRLScopeTag& tag : tags) {
    if (!tag) {
      SRLReportFault(kSourceFile, function, __LINE__,
                     "Scope tag must not be nil!");
      return SRLScopeTagSet();
    }
    set.tags[slot++] = tag;
  }
  return set;
}

}  // namespace

SRLScopeTagSet SRLScopeTagSetCreateWithZeroTags() {
  return SRLScopeTagSet();
}

SRLScopeTagSet SRLScopeTagSetCreateWithOneTag(SRLScopeTag tag0) {
  return FromTags({std::move(tag0)}, "SRLScopeTagSetCreateWithOneTag");
}

SRLScopeTagSet SRLScopeTagSetCreateWithTwoTags(SRLScopeTag tag0,
                                               SRLScopeTag tag1) {
  return FromTags({std::move(tag0), std::move(tag1)},
                  "SRLScopeTagSetCreateWithTwoTags");
}

SRLScopeTagSet SRLScopeTagSetCreateWithThreeTags(SRLScopeTag tag0,
                                                 SRLScopeTag tag1,
                                                 SRLScopeTag tag2) {
  return FromTags({std::move(tag0), std::move(tag1), std::move(tag2)},
                  "SRLScopeTagSetCreateWithThreeTags");
}

SRLScopeTagSet SRLScopeTagSetCreateWithFourTags(SRLScopeTag tag0,
                                                SRLScopeTag tag1,
                                                SRLScopeTag tag2,
                                                SRLScopeTag tag3) {
  return FromTags(
      {std::move(tag0), std::move(tag1), std::move(tag2), std::move(tag3)},
      "SRLScopeTagSetCreateWithFourTags");
}

SRLScopeTagSet SRLScopeTagSetCreateWithTags(
    const std::vector<SRLScopeTag>& tags) {
  // This check must come before the copy below, which indexes the fixed slots with no bound of its
  // own.
  if (tags.size() > kSRLScopeTagSetCapacity) {
    SRLReportFault(kSourceFile, "SRLScopeTagSetCreateWithTags", __LINE__,
                   "SRLScopeTagSet only supports up to %@ tags, but received "
                   "%@.",
                   {kSRLScopeTagSetCapacity, tags.size()});
    return SRLScopeTagSet();
  }
  // List elements fill the slots as they come; a missing one ends the set
  // there, as an empty slot does.
  SRLScopeTagSet set;
  for (size_t i = 0; i < tags.size(); ++i)
    set.tags[i] = tags[i];
  return set;
}

std::vector<SRLScopeTag> SRLScopeTagSetMakeArray(const SRLScopeTagSet& set) {
  std::vector<SRLScopeTag> tags;
  tags.reserve(kSRLScopeTagSetCapacity);
  for (const SRLScopeTag& tag : set.tags) {
    if (!tag)
      break;
    tags.push_back(tag);
  }
  return tags;
}

size_t SRLScopeTagSetGetCount(const SRLScopeTagSet& set) {
  size_t count = 0;
  while (count < kSRLScopeTagSetCapacity && set.tags[count])
    ++count;
  return count;
}

// The returned pointer does not own the tag: the handle it is taken from is a temporary, so
// something else, such as the set, must keep the tag alive.
const Object* SRLScopeTagSetCFRefTypeForIndex(const SRLScopeTagSet& set,
                                              size_t index) {
  return SRLScopeTagSetTagForIndex(set, index).get();
}

SRLScopeTag SRLScopeTagSetTagForIndex(const SRLScopeTagSet& set, size_t index) {
  // Slots after the first empty one are empty too, so an index past the
  // count finds an empty slot.
  if (index < kSRLScopeTagSetCapacity && index < SRLScopeTagSetGetCount(set))
    return set.tags[index];
  SRLReportFault(kSourceFile, "SRLScopeTagSetCFRefTypeForIndex", __LINE__,
                 "Tags' index out of bounds or nil (%@ >= %@).",
                 {index, kSRLScopeTagSetCapacity});
  return nullptr;
}

bool SRLScopeTagSetContainsTag(const SRLScopeTagSet& set, const Object* tag) {
  for (const SRLScopeTag& candidate : set.tags) {
    if (!candidate)
      break;
    if (ObjectsEqual(candidate.get(), tag))
      return true;
  }
  return false;
}

// Order matters, as slots are compared pairwise. Two gaps at the same slot end both sets and mean
// equal; a gap on one side only means the sizes differ.
bool SRLScopeTagSetIsEqual(const SRLScopeTagSet& a, const SRLScopeTagSet& b) {
  for (size_t slot = 0; slot < kSRLScopeTagSetCapacity; ++slot) {
    const Object* x = a.tags[slot].get();
    const Object* y = b.tags[slot].get();
    if (!x && !y)
      return true;
    if (!x || !y || !ObjectsEqual(x, y))
      return false;
  }
  return true;
}

// Stops at the same gap as the equality check, so equal sets hash alike as long as equal tags do.
// Order counts, and overflow wraps as unsigned arithmetic. A single tag hashing to 5 gives
// 2147483647 * 41 + 5 = 88046829532.
uint64_t SRLScopeTagSetHash(const SRLScopeTagSet& set) {
  uint64_t hash = kHashSeed;
  for (const SRLScopeTag& tag : set.tags) {
    if (!tag)
      break;
    hash = hash * 41 + tag->Hash();
  }
  return hash;
}

SRLScopeTagSet SRLScopeTagSetMaskingWithScopes(
    const SRLScopeTagSet& set,
    SRLScopeType api_scope,
    SRLScopeType implementation_scope) {
  // One tag per API bit is required, because the slots computed below are positions among those
  // bits.
  if (SRLScopeTagSetGetCount(set) !=
      static_cast<size_t>(std::popcount(api_scope))) {
    SRLReportFault(kSourceFile, "SRLScopeTagSetMaskingWithScopes", __LINE__,
                   "The tag set must contain all API scope tags.");
    return SRLScopeTagSet();
  }
  if (implementation_scope == api_scope)
    return set;
  // Without this subset check, a bit absent from the API scope would pick up another bit's tag or
  // an empty slot.
  if (implementation_scope & ~api_scope) {
    SRLReportFault(kSourceFile, "SRLScopeTagSetMaskingWithScopes", __LINE__,
                   "The API scope must be a superset of the implementation's "
                   "scope");
    return SRLScopeTagSet();
  }
  SRLScopeTagSet masked;
  size_t next = 0;
  for (int bit = 0; bit < 32; ++bit) {
    // With API scope 0b1011 and implementation scope 0b1010, bit 1 has one API bit below it and
    // takes slot 1, while bit 3 has two and takes slot 2. They land in slots 0 and 1 of the
    // result, keeping it packed.
    SRLScopeType mask = SRLScopeType{1} << bit;
    if (!(implementation_scope & mask))
      continue;
    // The API's tag for this bit sits at the slot numbered by the API bits
    // below it.
    int slot = std::popcount(api_scope & (mask - 1));
    masked.tags[next++] = set.tags[static_cast<size_t>(slot)];
  }
  return masked;
}

void SRLScopeTagSetRetainRefs(const SRLScopeTagSet&) {}

void SRLScopeTagSetReleaseRefs(const SRLScopeTagSet&) {}

// The result must be checked by the caller, since a nil object is reported here and signalled by
// false.
bool SRLAssertParameterIsNotNil(const Object* object,
                                const char* type_name,
                                const char* function_name) {
  if (object)
    return true;
  SRLReportFault(kSourceFile, "SRLAssertParameterIsNotNil", __LINE__,
                 "Parameter of type '%@' provided to '%@' function must not be "
                 "nil!",
                 {type_name, function_name});
  return false;
}

}  // namespace tsq_shared
