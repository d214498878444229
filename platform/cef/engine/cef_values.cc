/*
 * Implements the CEF value classes as thin wrappers over a tree of shared ValueNode objects. A
 * setter finds or creates the node of a slot and overwrites it in place. A getter for a container
 * returns a new wrapper on the same node, so edits made through it show in the parent. Containers
 * and generic values are deep-copied on the way in, which keeps trees apart and free of cycles.
 * Wrappers of one tree share a TreeState, and TransferList relies on that to shut off the sender's
 * wrappers while the receiver gets a read-only copy.
 */
#include "platform/cef/cef_values.h"

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "platform/cef/engine/value_tree.h"

namespace tsq_platform::cef_engine {

namespace {

using Bytes = std::vector<unsigned char>;

}  // namespace

// One node of a value tree. A node is only ever reached through the
// wrappers below, which check the tree's state first.
struct ValueNode {
  // Selects which of the fields below carries the value; the others keep their defaults.
  CefValueType type = VTYPE_NULL;
  bool bool_value = false;
  int int_value = 0;
  double double_value = 0;
  std::string string_value;
  // Non-null whenever |type| is VTYPE_BINARY, which DeepEqual relies on when it dereferences the
  // pointer. The bytes are const, so several nodes and wrappers can share one buffer.
  std::shared_ptr<const Bytes> binary;
  // Child pointers here and in |list| are non-null once a setter has finished. Readers dereference
  // them without a check, so code that adds an entry must also give it a node.
  std::map<std::string, ValueNodePtr> dict;
  std::vector<ValueNodePtr> list;

  // Clears the old payload along with changing the type. Without that, a node turned from a list
  // into an int would keep its children alive and DeepCopy would carry them along. The node's
  // address stays the same, so wrappers already pointing at it see the new value.
  void Reset(CefValueType new_type) {
    type = new_type;
    bool_value = false;
    int_value = 0;
    double_value = 0;
    string_value.clear();
    binary.reset();
    dict.clear();
    list.clear();
  }
};

namespace {

ValueNodePtr NewNode(CefValueType type) {
  auto node = std::make_shared<ValueNode>();
  node->type = type;
  return node;
}

// Builds a detached tree that shares no nodes with |from|. With |exclude_empty|, dictionary
// entries holding an empty dictionary or list are skipped: {"a": {}, "n": 1} becomes {"n": 1}.
// List elements are kept even when empty, so positions do not shift.
ValueNodePtr DeepCopy(const ValueNodePtr& from, bool exclude_empty) {
  auto to = std::make_shared<ValueNode>();
  to->type = from->type;
  to->bool_value = from->bool_value;
  to->int_value = from->int_value;
  to->double_value = from->double_value;
  to->string_value = from->string_value;
  to->binary = from->binary;  // Immutable, so shared.
  for (const auto& [key, child] : from->dict) {
    if (exclude_empty &&
        ((child->type == VTYPE_DICTIONARY && child->dict.empty()) ||
         (child->type == VTYPE_LIST && child->list.empty()))) {
      continue;
    }
    to->dict.emplace(key, DeepCopy(child, exclude_empty));
  }
  to->list.reserve(from->list.size());
  for (const auto& child : from->list)
    to->list.push_back(DeepCopy(child, exclude_empty));
  return to;
}

// Compares by type first, so the int 5 and the double 5.0 differ. Doubles use ==, which means that
// a NaN is not equal even to itself.
bool DeepEqual(const ValueNode& a, const ValueNode& b) {
  if (a.type != b.type)
    return false;
  switch (a.type) {
    case VTYPE_INVALID:
    case VTYPE_NULL:
      return true;
    case VTYPE_BOOL:
      return a.bool_value == b.bool_value;
    case VTYPE_INT:
      return a.int_value == b.int_value;
    case VTYPE_DOUBLE:
      return a.double_value == b.double_value;
    case VTYPE_STRING:
      return a.string_value == b.string_value;
    case VTYPE_BINARY:
      // Compares the contents, so two separately created buffers with the same bytes are equal.
      return *a.binary == *b.binary;
    case VTYPE_DICTIONARY:
      if (a.dict.size() != b.dict.size())
        return false;
      // Both maps are sorted by key, so walking them in step pairs up equal keys. The size check
      // above keeps |ib| from running past its end.
      for (auto ia = a.dict.begin(), ib = b.dict.begin(); ia != a.dict.end();
           ++ia, ++ib) {
        if (ia->first != ib->first || !DeepEqual(*ia->second, *ib->second))
          return false;
      }
      return true;
    case VTYPE_LIST:
      if (a.list.size() != b.list.size())
        return false;
      for (size_t i = 0; i < a.list.size(); ++i) {
        if (!DeepEqual(*a.list[i], *b.list[i]))
          return false;
      }
      return true;
  }
  return false;
}

// Shared by every wrapper of one tree: a message's arguments become read-only
// for the receiver and invalid for the sender once the message is sent.
struct TreeState {
  // Starts true, and the code here only ever sets it to false, so a tree that has been shut off
  // stays that way.
  std::atomic<bool> valid{true};
  // Applies to the whole tree: a nested list read out of a read-only tree shares this flag and
  // refuses writes too.
  std::atomic<bool> read_only{false};
};
using TreeStatePtr = std::shared_ptr<TreeState>;

// An immutable byte buffer behind a shared pointer. It has no TreeState, so a binary value read
// out of a tree stays readable after that tree is invalidated. |bytes_| must not be null, since
// the methods dereference it unchecked.
class BinaryValueImpl final : public CefBinaryValue {
 public:
  explicit BinaryValueImpl(std::shared_ptr<const Bytes> bytes,
                           bool owned = false)
      : bytes_(std::move(bytes)), owned_(owned) {}
  BinaryValueImpl(const BinaryValueImpl&) = delete;
  BinaryValueImpl& operator=(const BinaryValueImpl&) = delete;

  const std::shared_ptr<const Bytes>& bytes() const { return bytes_; }

  bool IsValid() override { return true; }
  bool IsOwned() override { return owned_; }
  // Compares buffer pointers, not bytes. A value read back from a slot shares the buffer it was
  // set from and therefore counts as the same.
  bool IsSame(CefRefPtr<CefBinaryValue> that) override {
    auto* other = static_cast<BinaryValueImpl*>(that.get());
    return other && other->bytes_ == bytes_;
  }
  bool IsEqual(CefRefPtr<CefBinaryValue> that) override {
    auto* other = static_cast<BinaryValueImpl*>(that.get());
    return other && *other->bytes_ == *bytes_;
  }
  CefRefPtr<CefBinaryValue> Copy() override {
    // Sharing the buffer is enough for a copy because its bytes cannot change.
    return new BinaryValueImpl(bytes_);
  }
  // The pointer refers to the shared buffer itself and lasts as long as some wrapper or node holds
  // that buffer. An empty value gives null.
  const void* GetRawData() override {
    return bytes_->empty() ? nullptr : bytes_->data();
  }
  size_t GetSize() override { return bytes_->size(); }
  size_t GetData(void* buffer,
                 size_t buffer_size,
                 size_t data_offset) override {
    // Rejecting an offset at or past the end also keeps the subtraction below from wrapping
    // around.
    if (!buffer || data_offset >= bytes_->size())
      return 0;
    // Copies whichever is smaller, the room in |buffer| or the bytes left. With 10 bytes, offset 8
    // and room for 4, that is min(4, 2) = 2.
    const size_t n = std::min(buffer_size, bytes_->size() - data_offset);
    memcpy(buffer, bytes_->data() + data_offset, n);
    return n;
  }

 private:
  ~BinaryValueImpl() override = default;

  const std::shared_ptr<const Bytes> bytes_;
  const bool owned_;
  IMPLEMENT_REFCOUNTING(BinaryValueImpl);
};

// Expects |value| to be a BinaryValueImpl, the class that CefBinaryValue::Create and
// Slot::GetBinary make; the cast does not check it. Null in gives null out, which Slot::SetBinary
// turns into a refusal.
std::shared_ptr<const Bytes> BytesOf(CefRefPtr<CefBinaryValue> value) {
  if (!value)
    return nullptr;
  return static_cast<BinaryValueImpl*>(value.get())->bytes();
}

// The node behind any public value wrapper, or null.
ValueNodePtr NodeOf(CefBaseRefCounted* value);

// Declared early because a list can return dictionaries and a dictionary can return lists. The two
// view functions let each class create the other before both are fully defined.
class ListValueImpl;
class DictionaryValueImpl;

CefRefPtr<CefListValue> ListView(const ValueNodePtr& node,
                                 const TreeStatePtr& state);
CefRefPtr<CefDictionaryValue> DictionaryView(const ValueNodePtr& node,
                                             const TreeStatePtr& state);

// Typed reads and writes of one slot, shared by CefValue, the list and the
// dictionary so that each type behaves the same wherever it is stored.
struct Slot {
  // The getters accept a null node, which stands for a missing slot or an unusable tree, and
  // return the type's empty value for it. They do not convert: GetInt on a slot holding the double
  // 5.0 gives 0.
  static bool GetBool(const ValueNode* n) {
    return n && n->type == VTYPE_BOOL && n->bool_value;
  }
  static int GetInt(const ValueNode* n) {
    return n && n->type == VTYPE_INT ? n->int_value : 0;
  }
  static double GetDouble(const ValueNode* n) {
    return n && n->type == VTYPE_DOUBLE ? n->double_value : 0;
  }
  static CefString GetString(const ValueNode* n) {
    return n && n->type == VTYPE_STRING ? CefString(n->string_value)
                                        : CefString();
  }
  static CefRefPtr<CefBinaryValue> GetBinary(const ValueNode* n) {
    if (!n || n->type != VTYPE_BINARY)
      return nullptr;
    // Marked as owned because it was read out of a tree, although it only shares the buffer.
    return new BinaryValueImpl(n->binary, /*owned=*/true);
  }
  static void SetBool(ValueNode* n, bool v) {
    n->Reset(VTYPE_BOOL);
    n->bool_value = v;
  }
  static void SetInt(ValueNode* n, int v) {
    n->Reset(VTYPE_INT);
    n->int_value = v;
  }
  static void SetDouble(ValueNode* n, double v) {
    n->Reset(VTYPE_DOUBLE);
    n->double_value = v;
  }
  static void SetString(ValueNode* n, const CefString& v) {
    n->Reset(VTYPE_STRING);
    n->string_value = v.ToString();
  }
  static bool SetBinary(ValueNode* n, CefRefPtr<CefBinaryValue> v) {
    // Fetched before Reset, so a null |v| leaves the slot as it was. The extra reference also
    // keeps the buffer alive if |v| came from this same slot.
    auto bytes = BytesOf(v);
    if (!bytes)
      return false;
    n->Reset(VTYPE_BINARY);
    n->binary = std::move(bytes);
    return true;
  }
  // Copies |source|'s node (a list or dictionary wrapper) into |n|.
  static bool SetContainer(ValueNode* n,
                           CefBaseRefCounted* source,
                           CefValueType type) {
    ValueNodePtr from = NodeOf(source);
    if (!from || from->type != type)
      return false;
    // The copy is complete before |n| is overwritten. This matters when |source| is a view of
    // something inside |n|, because the assignment drops the old children of |n|.
    ValueNodePtr copy = DeepCopy(from, false);
    *n = std::move(*copy);
    return true;
  }
};

// Base of the list and dictionary wrappers: a view of one container node.
class ContainerView {
 public:
  ContainerView(ValueNodePtr node, TreeStatePtr state, bool owned)
      : node_(std::move(node)), state_(std::move(state)), owned_(owned) {}

  const ValueNodePtr& node() const { return node_; }
  const TreeStatePtr& state() const { return state_; }

 protected:
  // The type is tested on each use because a node can change type under a view. If a list view
  // comes from CefValue::GetList and SetInt is then called on that value, the node becomes an int
  // and the view reports itself invalid.
  bool Valid(CefValueType type) const {
    return state_->valid && node_->type == type;
  }
  bool Writable(CefValueType type) const {
    return Valid(type) && !state_->read_only;
  }

  // Holding the node by shared pointer keeps it alive for this view even after the parent has
  // removed it.
  const ValueNodePtr node_;
  const TreeStatePtr state_;
  // True for wrappers read out of a container or value, false for those from Create, Copy or
  // TransferList.
  const bool owned_;
};

// A list view in which reads go through At and writes of one slot go through SlotFor. Those two
// hold the validity, range and read-only checks, so a new accessor should use them instead of
// touching |node_->list| directly.
class ListValueImpl final : public CefListValue, public ContainerView {
 public:
  ListValueImpl(ValueNodePtr node, TreeStatePtr state, bool owned)
      : ContainerView(std::move(node), std::move(state), owned) {}
  ListValueImpl(const ListValueImpl&) = delete;
  ListValueImpl& operator=(const ListValueImpl&) = delete;

  bool IsValid() override { return Valid(VTYPE_LIST); }
  bool IsOwned() override { return owned_; }
  bool IsReadOnly() override { return state_->read_only; }
  // Two wrappers are the same when they point at one node, so two GetList calls for one slot give
  // wrappers that match.
  bool IsSame(CefRefPtr<CefListValue> that) override {
    return that && NodeOf(that.get()) == node_;
  }
  bool IsEqual(CefRefPtr<CefListValue> that) override {
    ValueNodePtr other = NodeOf(that.get());
    return other && IsValid() && DeepEqual(*node_, *other);
  }
  CefRefPtr<CefListValue> Copy() override {
    if (!IsValid())
      return nullptr;
    // The copy gets its own TreeState, so it is writable even if this list is read-only, and it
    // outlives the invalidation of this tree.
    return new ListValueImpl(DeepCopy(node_, false),
                             std::make_shared<TreeState>(), false);
  }

  bool SetSize(size_t size) override {
    if (!Writable(VTYPE_LIST))
      return false;
    const size_t old = node_->list.size();
    // Growing leaves null pointers in the new slots, and the loop replaces them with null-type
    // nodes. Going from size 1 to 3 fills indexes 1 and 2. When shrinking, the tail is dropped and
    // the loop does not run.
    node_->list.resize(size);
    for (size_t i = old; i < size; ++i)
      node_->list[i] = NewNode(VTYPE_NULL);
    return true;
  }
  size_t GetSize() override { return IsValid() ? node_->list.size() : 0; }
  bool Clear() override {
    if (!Writable(VTYPE_LIST))
      return false;
    node_->list.clear();
    return true;
  }
  bool Remove(size_t index) override {
    if (!Writable(VTYPE_LIST) || index >= node_->list.size())
      return false;
    // Later elements move down by one index. Wrappers already read out follow their node and not
    // the index.
    node_->list.erase(node_->list.begin() + static_cast<long>(index));
    return true;
  }
  CefValueType GetType(size_t index) override {
    const ValueNode* n = At(index);
    return n ? n->type : VTYPE_INVALID;
  }
  CefRefPtr<CefValue> GetValue(size_t index) override;
  bool GetBool(size_t index) override { return Slot::GetBool(At(index)); }
  int GetInt(size_t index) override { return Slot::GetInt(At(index)); }
  double GetDouble(size_t index) override { return Slot::GetDouble(At(index)); }
  CefString GetString(size_t index) override {
    return Slot::GetString(At(index));
  }
  CefRefPtr<CefBinaryValue> GetBinary(size_t index) override {
    return Slot::GetBinary(At(index));
  }
  CefRefPtr<CefDictionaryValue> GetDictionary(size_t index) override {
    const ValueNode* n = At(index);
    if (!n || n->type != VTYPE_DICTIONARY)
      return nullptr;
    // Passing |state_| on ties the nested view to this tree, so it turns read-only or invalid
    // together with the list.
    return DictionaryView(node_->list[index], state_);
  }
  CefRefPtr<CefListValue> GetList(size_t index) override {
    const ValueNode* n = At(index);
    if (!n || n->type != VTYPE_LIST)
      return nullptr;
    return ListView(node_->list[index], state_);
  }

  bool SetValue(size_t index, CefRefPtr<CefValue> value) override;
  bool SetNull(size_t index) override {
    ValueNode* n = SlotFor(index);
    if (n)
      n->Reset(VTYPE_NULL);
    return n != nullptr;
  }
  bool SetBool(size_t index, bool value) override {
    ValueNode* n = SlotFor(index);
    if (n)
      Slot::SetBool(n, value);
    return n != nullptr;
  }
  bool SetInt(size_t index, int value) override {
    ValueNode* n = SlotFor(index);
    if (n)
      Slot::SetInt(n, value);
    return n != nullptr;
  }
  bool SetDouble(size_t index, double value) override {
    ValueNode* n = SlotFor(index);
    if (n)
      Slot::SetDouble(n, value);
    return n != nullptr;
  }
  bool SetString(size_t index, const CefString& value) override {
    ValueNode* n = SlotFor(index);
    if (n)
      Slot::SetString(n, value);
    return n != nullptr;
  }
  bool SetBinary(size_t index, CefRefPtr<CefBinaryValue> value) override {
    // Refused before SlotFor runs, because SlotFor would already have grown the list for a call
    // that then fails.
    if (!value)
      return false;
    ValueNode* n = SlotFor(index);
    return n && Slot::SetBinary(n, value);
  }
  bool SetDictionary(size_t index,
                     CefRefPtr<CefDictionaryValue> value) override {
    // The type is checked before the slot is requested, so a wrong or null argument does not leave
    // new null elements behind.
    if (!NodeOf(value.get()) || NodeOf(value.get())->type != VTYPE_DICTIONARY)
      return false;
    ValueNode* n = SlotFor(index);
    return n && Slot::SetContainer(n, value.get(), VTYPE_DICTIONARY);
  }
  bool SetList(size_t index, CefRefPtr<CefListValue> value) override {
    ValueNodePtr from = NodeOf(value.get());
    // Refuses to store a list in itself, including through another wrapper of the same node.
    if (!from || from->type != VTYPE_LIST || from == node_)
      return false;
    ValueNode* n = SlotFor(index);
    return n && Slot::SetContainer(n, value.get(), VTYPE_LIST);
  }

 private:
  ~ListValueImpl() override = default;

  const ValueNode* At(size_t index) const {
    if (!Valid(VTYPE_LIST) || index >= node_->list.size())
      return nullptr;
    return node_->list[index].get();
  }
  // The writable slot at |index|, growing the list with nulls; null when
  // the list cannot be written.
  ValueNode* SlotFor(size_t index) {
    if (!Writable(VTYPE_LIST))
      return nullptr;
    if (index >= node_->list.size())
      SetSize(index + 1);
    return node_->list[index].get();
  }

  IMPLEMENT_REFCOUNTING(ListValueImpl);
};

// The dictionary counterpart of ListValueImpl, with At and SlotFor keyed by string. Entries live
// in a std::map, so iteration follows sorted key order and not the order of insertion.
class DictionaryValueImpl final : public CefDictionaryValue,
                                  public ContainerView {
 public:
  DictionaryValueImpl(ValueNodePtr node, TreeStatePtr state, bool owned)
      : ContainerView(std::move(node), std::move(state), owned) {}
  DictionaryValueImpl(const DictionaryValueImpl&) = delete;
  DictionaryValueImpl& operator=(const DictionaryValueImpl&) = delete;

  bool IsValid() override { return Valid(VTYPE_DICTIONARY); }
  bool IsOwned() override { return owned_; }
  bool IsReadOnly() override { return state_->read_only; }
  bool IsSame(CefRefPtr<CefDictionaryValue> that) override {
    return that && NodeOf(that.get()) == node_;
  }
  bool IsEqual(CefRefPtr<CefDictionaryValue> that) override {
    ValueNodePtr other = NodeOf(that.get());
    return other && IsValid() && DeepEqual(*node_, *other);
  }
  CefRefPtr<CefDictionaryValue> Copy(bool exclude_empty_children) override {
    if (!IsValid())
      return nullptr;
    return new DictionaryValueImpl(DeepCopy(node_, exclude_empty_children),
                                   std::make_shared<TreeState>(), false);
  }

  size_t GetSize() override { return IsValid() ? node_->dict.size() : 0; }
  bool Clear() override {
    if (!Writable(VTYPE_DICTIONARY))
      return false;
    node_->dict.clear();
    return true;
  }
  bool HasKey(const CefString& key) override { return At(key) != nullptr; }
  // Appends to |keys| without clearing it, so entries the caller left there remain in front.
  bool GetKeys(KeyList& keys) override {
    if (!IsValid())
      return false;
    for (const auto& entry : node_->dict)
      keys.push_back(entry.first);
    return true;
  }
  // False both when the dictionary cannot be written and when the key is absent.
  bool Remove(const CefString& key) override {
    return Writable(VTYPE_DICTIONARY) && node_->dict.erase(key.ToString()) > 0;
  }
  CefValueType GetType(const CefString& key) override {
    const ValueNode* n = At(key);
    return n ? n->type : VTYPE_INVALID;
  }
  CefRefPtr<CefValue> GetValue(const CefString& key) override;
  bool GetBool(const CefString& key) override { return Slot::GetBool(At(key)); }
  int GetInt(const CefString& key) override { return Slot::GetInt(At(key)); }
  double GetDouble(const CefString& key) override {
    return Slot::GetDouble(At(key));
  }
  CefString GetString(const CefString& key) override {
    return Slot::GetString(At(key));
  }
  CefRefPtr<CefBinaryValue> GetBinary(const CefString& key) override {
    return Slot::GetBinary(At(key));
  }
  CefRefPtr<CefDictionaryValue> GetDictionary(const CefString& key) override {
    const ValueNode* n = At(key);
    if (!n || n->type != VTYPE_DICTIONARY)
      return nullptr;
    // Indexing with [] would insert a null entry for an unknown key. The At check above has
    // already shown that the key exists, so this only looks it up.
    return DictionaryView(node_->dict[key.ToString()], state_);
  }
  CefRefPtr<CefListValue> GetList(const CefString& key) override {
    const ValueNode* n = At(key);
    if (!n || n->type != VTYPE_LIST)
      return nullptr;
    return ListView(node_->dict[key.ToString()], state_);
  }

  bool SetValue(const CefString& key, CefRefPtr<CefValue> value) override;
  bool SetNull(const CefString& key) override {
    ValueNode* n = SlotFor(key);
    if (n)
      n->Reset(VTYPE_NULL);
    return n != nullptr;
  }
  bool SetBool(const CefString& key, bool value) override {
    ValueNode* n = SlotFor(key);
    if (n)
      Slot::SetBool(n, value);
    return n != nullptr;
  }
  bool SetInt(const CefString& key, int value) override {
    ValueNode* n = SlotFor(key);
    if (n)
      Slot::SetInt(n, value);
    return n != nullptr;
  }
  bool SetDouble(const CefString& key, double value) override {
    ValueNode* n = SlotFor(key);
    if (n)
      Slot::SetDouble(n, value);
    return n != nullptr;
  }
  bool SetString(const CefString& key, const CefString& value) override {
    ValueNode* n = SlotFor(key);
    if (n)
      Slot::SetString(n, value);
    return n != nullptr;
  }
  bool SetBinary(const CefString& key,
                 CefRefPtr<CefBinaryValue> value) override {
    if (!value)
      return false;
    ValueNode* n = SlotFor(key);
    return n && Slot::SetBinary(n, value);
  }
  bool SetDictionary(const CefString& key,
                     CefRefPtr<CefDictionaryValue> value) override {
    ValueNodePtr from = NodeOf(value.get());
    // The same self-reference rule as in ListValueImpl::SetList, tested before SlotFor so that a
    // refused call does not add the key.
    if (!from || from->type != VTYPE_DICTIONARY || from == node_)
      return false;
    ValueNode* n = SlotFor(key);
    return n && Slot::SetContainer(n, value.get(), VTYPE_DICTIONARY);
  }
  bool SetList(const CefString& key, CefRefPtr<CefListValue> value) override {
    if (!NodeOf(value.get()) || NodeOf(value.get())->type != VTYPE_LIST)
      return false;
    ValueNode* n = SlotFor(key);
    return n && Slot::SetContainer(n, value.get(), VTYPE_LIST);
  }

 private:
  ~DictionaryValueImpl() override = default;

  const ValueNode* At(const CefString& key) const {
    if (!Valid(VTYPE_DICTIONARY))
      return nullptr;
    auto it = node_->dict.find(key.ToString());
    return it == node_->dict.end() ? nullptr : it->second.get();
  }
  // Returns the node for |key|, adding the key if needed, or null when the dictionary cannot be
  // written. An existing node is reused, so a CefValue read out earlier sees the new content.
  ValueNode* SlotFor(const CefString& key) {
    if (!Writable(VTYPE_DICTIONARY))
      return nullptr;
    // For a new key, [] inserts an empty pointer, which must be filled before anyone reads the
    // entry.
    ValueNodePtr& slot = node_->dict[key.ToString()];
    if (!slot)
      slot = NewNode(VTYPE_NULL);
    return slot.get();
  }

  IMPLEMENT_REFCOUNTING(DictionaryValueImpl);
};

// Wraps a node of whatever type it currently has. Unlike the container views it stays valid when
// its type changes, since only the TreeState is checked. It can stand alone or be a live view of
// one slot in a list or dictionary.
class ValueImpl final : public CefValue {
 public:
  ValueImpl(ValueNodePtr node, TreeStatePtr state, bool owned)
      : node_(std::move(node)), state_(std::move(state)), owned_(owned) {}
  ValueImpl(const ValueImpl&) = delete;
  ValueImpl& operator=(const ValueImpl&) = delete;

  const ValueNodePtr& node() const { return node_; }

  bool IsValid() override { return state_->valid; }
  bool IsOwned() override { return owned_; }
  bool IsReadOnly() override { return state_->read_only; }
  bool IsSame(CefRefPtr<CefValue> that) override {
    return that && NodeOf(that.get()) == node_;
  }
  bool IsEqual(CefRefPtr<CefValue> that) override {
    ValueNodePtr other = NodeOf(that.get());
    return other && IsValid() && DeepEqual(*node_, *other);
  }
  CefRefPtr<CefValue> Copy() override {
    return new ValueImpl(DeepCopy(node_, false), std::make_shared<TreeState>(),
                         false);
  }

  CefValueType GetType() override {
    return IsValid() ? node_->type : VTYPE_INVALID;
  }
  bool GetBool() override { return Slot::GetBool(Read()); }
  int GetInt() override { return Slot::GetInt(Read()); }
  double GetDouble() override { return Slot::GetDouble(Read()); }
  CefString GetString() override { return Slot::GetString(Read()); }
  CefRefPtr<CefBinaryValue> GetBinary() override {
    return Slot::GetBinary(Read());
  }
  CefRefPtr<CefDictionaryValue> GetDictionary() override {
    const ValueNode* n = Read();
    if (!n || n->type != VTYPE_DICTIONARY)
      return nullptr;
    // Wraps this value's own node and not a copy, so edits to the dictionary change the value
    // itself.
    return DictionaryView(node_, state_);
  }
  CefRefPtr<CefListValue> GetList() override {
    const ValueNode* n = Read();
    if (!n || n->type != VTYPE_LIST)
      return nullptr;
    return ListView(node_, state_);
  }

  bool SetNull() override {
    ValueNode* n = Write();
    if (n)
      n->Reset(VTYPE_NULL);
    return n != nullptr;
  }
  bool SetBool(bool value) override {
    ValueNode* n = Write();
    if (n)
      Slot::SetBool(n, value);
    return n != nullptr;
  }
  bool SetInt(int value) override {
    ValueNode* n = Write();
    if (n)
      Slot::SetInt(n, value);
    return n != nullptr;
  }
  bool SetDouble(double value) override {
    ValueNode* n = Write();
    if (n)
      Slot::SetDouble(n, value);
    return n != nullptr;
  }
  bool SetString(const CefString& value) override {
    ValueNode* n = Write();
    if (n)
      Slot::SetString(n, value);
    return n != nullptr;
  }
  bool SetBinary(CefRefPtr<CefBinaryValue> value) override {
    ValueNode* n = Write();
    return n && value && Slot::SetBinary(n, value);
  }
  bool SetDictionary(CefRefPtr<CefDictionaryValue> value) override {
    ValueNode* n = Write();
    // Refuses a view of this very value, such as the result of its own GetDictionary. SetContainer
    // rejects null and values of another type, leaving the node unchanged.
    return n && NodeOf(value.get()) != node_ &&
           Slot::SetContainer(n, value.get(), VTYPE_DICTIONARY);
  }
  bool SetList(CefRefPtr<CefListValue> value) override {
    ValueNode* n = Write();
    return n && NodeOf(value.get()) != node_ &&
           Slot::SetContainer(n, value.get(), VTYPE_LIST);
  }

 private:
  ~ValueImpl() override = default;

  // Returns null once the tree is invalid, which the Slot getters turn into empty results. Write
  // applies the same test and also refuses a read-only tree.
  const ValueNode* Read() const {
    return state_->valid ? node_.get() : nullptr;
  }
  ValueNode* Write() {
    return state_->valid && !state_->read_only ? node_.get() : nullptr;
  }

  const ValueNodePtr node_;
  const TreeStatePtr state_;
  const bool owned_;
  IMPLEMENT_REFCOUNTING(ValueImpl);
};

// Finds the concrete wrapper by dynamic_cast, since the public interfaces do not expose the node.
// A binary value has no node and gives null. A new wrapper class over ValueNode would have to be
// added here, or setters would reject it.
ValueNodePtr NodeOf(CefBaseRefCounted* value) {
  if (!value)
    return nullptr;
  if (auto* list = dynamic_cast<ListValueImpl*>(value))
    return list->node();
  if (auto* dict = dynamic_cast<DictionaryValueImpl*>(value))
    return dict->node();
  if (auto* v = dynamic_cast<ValueImpl*>(value))
    return v->node();
  return nullptr;
}

CefRefPtr<CefListValue> ListView(const ValueNodePtr& node,
                                 const TreeStatePtr& state) {
  return new ListValueImpl(node, state, /*owned=*/true);
}

CefRefPtr<CefDictionaryValue> DictionaryView(const ValueNodePtr& node,
                                             const TreeStatePtr& state) {
  return new DictionaryValueImpl(node, state, /*owned=*/true);
}

// Defined down here because it creates a ValueImpl, which is not yet complete where the list class
// is declared.
CefRefPtr<CefValue> ListValueImpl::GetValue(size_t index) {
  if (!At(index))
    return nullptr;
  return new ValueImpl(node_->list[index], state_, /*owned=*/true);
}

bool ListValueImpl::SetValue(size_t index, CefRefPtr<CefValue> value) {
  ValueNodePtr from = NodeOf(value.get());
  if (!from)
    return false;
  // Copied before SlotFor, which may grow this list. If |value| wraps this list's own node, the
  // stored copy has the contents from before the call: [1] set at index 1 becomes [1, [1]].
  ValueNodePtr copy = DeepCopy(from, false);
  ValueNode* n = SlotFor(index);
  if (!n)
    return false;
  *n = std::move(*copy);
  return true;
}

CefRefPtr<CefValue> DictionaryValueImpl::GetValue(const CefString& key) {
  if (!At(key))
    return nullptr;
  return new ValueImpl(node_->dict[key.ToString()], state_, /*owned=*/true);
}

bool DictionaryValueImpl::SetValue(const CefString& key,
                                   CefRefPtr<CefValue> value) {
  ValueNodePtr from = NodeOf(value.get());
  if (!from)
    return false;
  // Taken before the slot is created, so a value that wraps this same dictionary is stored without
  // the new key.
  ValueNodePtr copy = DeepCopy(from, false);
  ValueNode* n = SlotFor(key);
  if (!n)
    return false;
  *n = std::move(*copy);
  return true;
}

}  // namespace

// Returns a read-only copy under a new TreeState and invalidates the old one. A null or already
// invalid list gives null, so a list can be handed over once.
CefRefPtr<CefListValue> TransferList(CefRefPtr<CefListValue> list) {
  auto* impl = dynamic_cast<ListValueImpl*>(list.get());
  if (!impl || !impl->IsValid())
    return nullptr;
  auto state = std::make_shared<TreeState>();
  state->read_only = true;
  CefRefPtr<CefListValue> moved(
      new ListValueImpl(DeepCopy(impl->node(), false), state, false));
  // Acts on the shared state, so it shuts off the sender's other wrappers of this tree too,
  // including nested ones and, if |list| is itself nested, those of its parents.
  impl->state()->valid = false;
  return moved;
}

// Affects the tree that |list| belongs to, in place and without a copy. Nothing here clears the
// flag again; Copy is the way to a writable list. Null is ignored.
void MakeListReadOnly(CefRefPtr<CefListValue> list) {
  if (auto* impl = dynamic_cast<ListValueImpl*>(list.get()))
    impl->state()->read_only = true;
}

// Afterwards getters on this tree return empty values and setters return false. The nodes are
// freed only when the last wrapper lets go of them.
void InvalidateList(CefRefPtr<CefListValue> list) {
  if (auto* impl = dynamic_cast<ListValueImpl*>(list.get()))
    impl->state()->valid = false;
}

}  // namespace tsq_platform::cef_engine

using tsq_platform::cef_engine::BinaryValueImpl;
using tsq_platform::cef_engine::DictionaryValueImpl;
using tsq_platform::cef_engine::ListValueImpl;
using tsq_platform::cef_engine::TreeState;
using tsq_platform::cef_engine::ValueImpl;
using tsq_platform::cef_engine::ValueNode;

CefRefPtr<CefValue> CefValue::Create() {
  // A new node has type VTYPE_NULL, so the value starts as a valid null and takes its type from
  // the first setter.
  return new ValueImpl(std::make_shared<ValueNode>(),
                       std::make_shared<TreeState>(), false);
}

CefRefPtr<CefBinaryValue> CefBinaryValue::Create(const void* data,
                                                 size_t data_size) {
  // Allocated even when |data| is null or |data_size| is 0, so the result is an empty binary value
  // and not a null pointer.
  auto bytes = std::make_shared<std::vector<unsigned char>>();
  if (data && data_size > 0) {
    const auto* p = static_cast<const unsigned char*>(data);
    bytes->assign(p, p + data_size);
  }
  return new BinaryValueImpl(std::move(bytes));
}

CefRefPtr<CefDictionaryValue> CefDictionaryValue::Create() {
  auto node = std::make_shared<ValueNode>();
  // Must be set before wrapping: with the default null type, the wrapper would report itself
  // invalid and refuse writes.
  node->type = VTYPE_DICTIONARY;
  return new DictionaryValueImpl(node, std::make_shared<TreeState>(), false);
}

CefRefPtr<CefListValue> CefListValue::Create() {
  auto node = std::make_shared<ValueNode>();
  node->type = VTYPE_LIST;
  return new ListValueImpl(node, std::make_shared<TreeState>(), false);
}
