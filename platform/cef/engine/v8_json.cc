/*
 * Converts between script values and JSON by recursion, and builds on that to call a page function
 * by its dotted path. CallPageFunction finds the function with LookupPath, turns the arguments
 * into script values, runs it and turns the result back. Creating objects and arrays needs a
 * current context, so the caller's context is entered around the conversions as well as the call.
 */
#include "platform/cef/engine/v8_json.h"

#include <utility>

#include "platform/cef/cef_string.h"

namespace tsq_platform::cef_engine {

// The order of the tests matters: the end of the function treats whatever is left as a plain
// object, so functions and arrays must be caught before it. Nested values are converted in turn,
// so the value must not contain itself.
nlohmann::ordered_json V8ToJson(CefRefPtr<CefV8Value> value) {
  if (!value || value->IsUndefined() || value->IsNull())
    return nullptr;
  if (value->IsBool())
    return value->GetBoolValue();
  // Asked before IsDouble so that a whole number such as 3 comes out as 3 and not 3.0.
  if (value->IsInt())
    return value->GetIntValue();
  if (value->IsDouble())
    return value->GetDoubleValue();
  if (value->IsString())
    return value->GetStringValue().ToString();
  if (value->IsFunction())
    return "[function " + value->GetFunctionName().ToString() + "]";
  if (value->IsArray()) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (int i = 0; i < value->GetArrayLength(); ++i)
      array.push_back(V8ToJson(value->GetValue(i)));
    return array;
  }
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  std::vector<CefString> keys;
  value->GetKeys(keys);
  // ordered_json keeps insertion order, so the members follow the order GetKeys gave.
  for (const CefString& key : keys)
    object[key.ToString()] = V8ToJson(value->GetValue(key));
  return object;
}

CefRefPtr<CefV8Value> JsonToV8(const nlohmann::ordered_json& json) {
  switch (json.type()) {
    case nlohmann::ordered_json::value_t::null:
      return CefV8Value::CreateNull();
    case nlohmann::ordered_json::value_t::boolean:
      return CefV8Value::CreateBool(json.get<bool>());
    case nlohmann::ordered_json::value_t::number_integer:
    case nlohmann::ordered_json::value_t::number_unsigned:
      // Goes through double, so integers beyond 2^53 are rounded: 9007199254740993 becomes
      // 9007199254740992.
      return CefV8Value::CreateDouble(json.get<double>());
    case nlohmann::ordered_json::value_t::number_float:
      return CefV8Value::CreateDouble(json.get<double>());
    case nlohmann::ordered_json::value_t::string:
      return CefV8Value::CreateString(json.get<std::string>());
    case nlohmann::ordered_json::value_t::array: {
      CefRefPtr<CefV8Value> array = CefV8Value::CreateArray(0);
      // Null here means the array could not be created, as when no context is current.
      if (!array)
        return nullptr;
      int index = 0;
      for (const auto& element : json)
        array->SetValue(index++, JsonToV8(element));
      return array;
    }
    case nlohmann::ordered_json::value_t::object: {
      CefRefPtr<CefV8Value> object = CefV8Value::CreateObject(nullptr, nullptr);
      if (!object)
        return nullptr;
      for (const auto& [key, element] : json.items())
        object->SetValue(key, JsonToV8(element), V8_PROPERTY_ATTRIBUTE_NONE);
      return object;
    }
    // Binary and discarded JSON have no script counterpart here.
    default:
      return CefV8Value::CreateUndefined();
  }
}

CefRefPtr<CefV8Value> LookupPath(CefRefPtr<CefV8Value> global,
                                 const std::string& path,
                                 CefRefPtr<CefV8Value>* holder) {
  CefRefPtr<CefV8Value> value = global;
  CefRefPtr<CefV8Value> parent = global;
  size_t start = 0;
  // For "shell.version" the first pass reads "shell" from global and moves start to 6; the second
  // finds no dot, reads "version" with shell as parent, and stops.
  while (value) {
    const size_t dot = path.find('.', start);
    const std::string name = path.substr(
        start, dot == std::string::npos ? std::string::npos : dot - start);
    // Returns without touching holder, unlike a walk that ends on a null value, which still stores
    // the last object reached.
    if (!value->IsObject())
      return nullptr;
    parent = value;
    value = value->GetValue(name);
    if (dot == std::string::npos)
      break;
    start = dot + 1;
  }
  if (holder)
    *holder = parent;
  return value;
}

ScriptCallResult CallPageFunction(
    CefRefPtr<CefV8Context> owner,
    CefRefPtr<CefV8Context> caller,
    const std::string& path,
    const std::vector<nlohmann::ordered_json>& args,
    std::vector<ScriptFrame> stack) {
  ScriptCallResult result;
  // All early returns come before Enter, so they need no Exit.
  if (!owner || !caller || !owner->IsValid() || !caller->IsValid())
    return result;
  CefRefPtr<CefV8Value> holder;
  CefRefPtr<CefV8Value> fn = LookupPath(owner->GetGlobal(), path, &holder);
  if (!fn || !fn->IsFunction())
    return result;
  result.called = true;
  caller->Enter();
  {
    // The inner block ends the script stack's scope, and releases the argument values, before the
    // caller's context is left.
    ScopedScriptStack scope(std::move(stack));
    CefV8ValueList values;
    for (const auto& arg : args)
      values.push_back(JsonToV8(arg));
    // The holder is passed as the function's this, as in a page's shell.log(...).
    CefRefPtr<CefV8Value> value = fn->ExecuteFunction(holder, values);
    if (value) {
      result.value = V8ToJson(value);
    } else {
      // A null result counts as a throw even when no exception can be read, leaving the message
      // empty.
      result.threw = true;
      CefRefPtr<CefV8Exception> exception = fn->GetException();
      if (exception)
        result.exception = exception->GetMessage().ToString();
    }
  }
  caller->Exit();
  return result;
}

}  // namespace tsq_platform::cef_engine
