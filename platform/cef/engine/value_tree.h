// Engine-side operations on the value types of cef_values.h that the public
// interface does not offer: handing a message's arguments from sender to
// receiver.
#ifndef TSQ_PLATFORM_CEF_ENGINE_VALUE_TREE_H_
#define TSQ_PLATFORM_CEF_ENGINE_VALUE_TREE_H_

#include <memory>

#include "platform/cef/cef_values.h"

namespace tsq_platform::cef_engine {

struct ValueNode;
using ValueNodePtr = std::shared_ptr<ValueNode>;

// Returns a read-only deep copy of |list| for the receiver of a message and
// invalidates |list| and every view of it for the sender. Null when |list| is
// not a valid list. The caller must be the only user of |list|.
CefRefPtr<CefListValue> TransferList(CefRefPtr<CefListValue> list);

// Makes |list| and every view of it read-only.
void MakeListReadOnly(CefRefPtr<CefListValue> list);

// Makes |list| and every view of it invalid.
void InvalidateList(CefRefPtr<CefListValue> list);

}  // namespace tsq_platform::cef_engine

#endif  // TSQ_PLATFORM_CEF_ENGINE_VALUE_TREE_H_
