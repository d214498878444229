/*
 * Tests the value classes and the process messages that carry them. The value tests write through
 * one wrapper and read back through the same or another one, which shows where data is copied and
 * where a view is live. They also cover growth, missing entries, key order and type changes. The
 * last test sends a message through TransferProcessMessage and checks that the sender loses access
 * while the receiver gets the same contents read-only.
 */
#include "platform/cef/cef_values.h"

#include <string>

#include "gtest/gtest.h"
#include "platform/cef/cef_process_message.h"
#include "platform/cef/engine/process_message_transfer.h"

namespace {

using tsq_platform::cef_engine::TransferProcessMessage;

TEST(CefListValueTest, IntAndDoubleKeepTheirTypes) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*set)(CefRefPtr<CefListValue>);
    CefValueType type;
    int as_int;
    double as_double;
  };
  // Each row stores one value and reads it as both int and double. The getter that does not match
  // the stored type must give 0, even for 5.0, which would convert exactly.
  const Case cases[] = {
      {"int 5", [](CefRefPtr<CefListValue> l) { l->SetInt(0, 5); }, VTYPE_INT,
       5, 0},
      {"double 5.0", [](CefRefPtr<CefListValue> l) { l->SetDouble(0, 5.0); },
       VTYPE_DOUBLE, 0, 5.0},
      {"double 2.5", [](CefRefPtr<CefListValue> l) { l->SetDouble(0, 2.5); },
       VTYPE_DOUBLE, 0, 2.5},
      {"bool", [](CefRefPtr<CefListValue> l) { l->SetBool(0, true); },
       VTYPE_BOOL, 0, 0},
      {"string", [](CefRefPtr<CefListValue> l) { l->SetString(0, "7"); },
       VTYPE_STRING, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CefRefPtr<CefListValue> list = CefListValue::Create();
    c.set(list);
    EXPECT_EQ(list->GetType(0), c.type);
    EXPECT_EQ(list->GetInt(0), c.as_int) << "getters never convert";
    EXPECT_EQ(list->GetDouble(0), c.as_double);
  }
}

TEST(CefListValueTest, SettingPastTheEndGrowsWithNullsAndMissingReadsEmpty) {
  CefRefPtr<CefListValue> list = CefListValue::Create();
  // Writing index 2 of an empty list creates null slots at 0 and 1 first, hence the size of 3.
  ASSERT_TRUE(list->SetString(2, "c"));
  EXPECT_EQ(list->GetSize(), 3u);
  EXPECT_EQ(list->GetType(0), VTYPE_NULL);
  // A slot that exists but is empty reports VTYPE_NULL, while an index past the end reports
  // VTYPE_INVALID.
  EXPECT_EQ(list->GetType(3), VTYPE_INVALID);
  EXPECT_EQ(list->GetString(0).ToString(), "");
  EXPECT_FALSE(list->GetBool(7));
  EXPECT_EQ(list->GetInt(7), 0);
  // Removing the first null moves "c" from index 2 to 1.
  EXPECT_TRUE(list->Remove(0));
  EXPECT_EQ(list->GetString(1).ToString(), "c");
}

TEST(CefListValueTest, ContainersAreCopiedInAndLiveWhenReadOut) {
  CefRefPtr<CefListValue> outer = CefListValue::Create();
  CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
  dict->SetInt("a", 1);
  ASSERT_TRUE(outer->SetDictionary(0, dict));
  dict->SetInt("a", 2);  // The copy in |outer| does not change.
  EXPECT_EQ(outer->GetDictionary(0)->GetInt("a"), 1);
  // A read-out view writes through.
  outer->GetDictionary(0)->SetString("b", "x");
  EXPECT_EQ(outer->GetDictionary(0)->GetString("b").ToString(), "x");
  EXPECT_FALSE(outer->SetList(1, outer)) << "a list cannot hold itself";

  CefRefPtr<CefListValue> copy = outer->Copy();
  EXPECT_TRUE(copy->IsEqual(outer));
  EXPECT_FALSE(copy->IsSame(outer));
  // Changes "a" from 1 to 9 in the copy alone. Had Copy shared its nested nodes, the two lists
  // would still be equal.
  copy->GetDictionary(0)->SetInt("a", 9);
  EXPECT_FALSE(copy->IsEqual(outer));
}

TEST(CefDictionaryValueTest, KeysAreOrderedAndTypesReported) {
  CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
  dict->SetString("zeta", "z");
  dict->SetBool("alpha", false);
  dict->SetNull("mid");
  CefDictionaryValue::KeyList keys;
  // The keys were added as zeta, alpha, mid but come back sorted.
  ASSERT_TRUE(dict->GetKeys(keys));
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0].ToString(), "alpha");
  EXPECT_EQ(keys[2].ToString(), "zeta");
  // A key set to null still exists, so its type differs from that of an unknown key.
  EXPECT_EQ(dict->GetType("mid"), VTYPE_NULL);
  EXPECT_EQ(dict->GetType("none"), VTYPE_INVALID);
  EXPECT_TRUE(dict->Remove("zeta"));
  EXPECT_FALSE(dict->HasKey("zeta"));
  CefRefPtr<CefDictionaryValue> with_empty = CefDictionaryValue::Create();
  with_empty->SetDictionary("empty", CefDictionaryValue::Create());
  with_empty->SetInt("n", 1);
  // Passing true drops the entry holding the empty dictionary, so only "n" is counted. Passing
  // false keeps both.
  EXPECT_EQ(with_empty->Copy(true)->GetSize(), 1u);
  EXPECT_EQ(with_empty->Copy(false)->GetSize(), 2u);
}

TEST(CefBinaryValueTest, CopiesItsBytesAndReadsFromAnOffset) {
  char bytes[] = {'a', 'b', 'c', 'd'};
  CefRefPtr<CefBinaryValue> binary = CefBinaryValue::Create(bytes, 4);
  // Changing the source array afterwards must not show in the value, which is why the first raw
  // byte is still 'a' below.
  bytes[0] = 'X';
  char out[8] = {};
  // Three bytes remain after offset 1, exactly the room given. Offset 4 further down equals the
  // size, so nothing is copied.
  EXPECT_EQ(binary->GetData(out, 3, 1), 3u);
  EXPECT_EQ(std::string(out, 3), "bcd");
  EXPECT_EQ(binary->GetData(out, 8, 4), 0u);
  EXPECT_EQ(static_cast<const char*>(binary->GetRawData())[0], 'a');
  CefRefPtr<CefValue> value = CefValue::Create();
  ASSERT_TRUE(value->SetBinary(binary));
  EXPECT_TRUE(value->GetBinary()->IsEqual(binary));
}

TEST(CefValueTest, OneValueChangesTypeWithEachSetter) {
  CefRefPtr<CefValue> value = CefValue::Create();
  EXPECT_EQ(value->GetType(), VTYPE_NULL);
  value->SetInt(3);
  EXPECT_EQ(value->GetType(), VTYPE_INT);
  // The same number stored as a double: the type follows the setter and not the value, and GetInt
  // no longer finds an int.
  value->SetDouble(3);
  EXPECT_EQ(value->GetType(), VTYPE_DOUBLE);
  EXPECT_EQ(value->GetInt(), 0);
  CefRefPtr<CefListValue> list = CefListValue::Create();
  list->SetInt(0, 4);
  value->SetList(list);
  EXPECT_EQ(value->GetList()->GetInt(0), 4);
  CefRefPtr<CefListValue> holder = CefListValue::Create();
  // SetValue copies the node that |value| wraps. That node is a list at this point, so the slot
  // can be read with GetList.
  holder->SetValue(0, value);
  EXPECT_EQ(holder->GetList(0)->GetInt(0), 4);
}

TEST(CefProcessMessageTest, SendingHandsTheContentsOverReadOnly) {
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("ping");
  // Kept from before the transfer to show that a wrapper the sender already holds is cut off
  // together with the message.
  CefRefPtr<CefListValue> args = message->GetArgumentList();
  args->SetString(0, "frame");
  args->SetInt(1, 42);
  args->SetDouble(2, 42.0);
  args->SetBool(3, true);

  CefRefPtr<CefProcessMessage> received = TransferProcessMessage(message);
  ASSERT_TRUE(received);
  EXPECT_FALSE(message->IsValid());
  EXPECT_FALSE(args->IsValid()) << "the sender's view of the arguments died";
  EXPECT_EQ(args->GetSize(), 0u);
  EXPECT_FALSE(TransferProcessMessage(message)) << "sent twice";

  EXPECT_TRUE(received->IsValid());
  EXPECT_TRUE(received->IsReadOnly());
  EXPECT_EQ(received->GetName().ToString(), "ping");
  CefRefPtr<CefListValue> got = received->GetArgumentList();
  EXPECT_TRUE(got->IsReadOnly());
  // The refused write must leave slot 0 alone, and it still reads "frame" below.
  EXPECT_FALSE(got->SetInt(0, 1));
  ASSERT_EQ(got->GetSize(), 4u);
  // 42 and 42.0 were stored through different setters and must arrive as different types.
  EXPECT_EQ(got->GetType(1), VTYPE_INT);
  EXPECT_EQ(got->GetType(2), VTYPE_DOUBLE);
  EXPECT_EQ(got->GetString(0).ToString(), "frame");

  // A copy of a received message is writable and can be sent again.
  CefRefPtr<CefProcessMessage> again = received->Copy();
  EXPECT_FALSE(again->IsReadOnly());
  EXPECT_TRUE(again->GetArgumentList()->SetInt(1, 43));
  // Reads 43 and not 42, so the edit made to the copy is what the second transfer delivers.
  EXPECT_EQ(TransferProcessMessage(again)->GetArgumentList()->GetInt(1), 43);
}

}  // namespace
