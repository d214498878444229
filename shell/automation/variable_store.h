// The variables of a script while it is parsed.
#ifndef TSQ_SHELL_AUTOMATION_VARIABLE_STORE_H_
#define TSQ_SHELL_AUTOMATION_VARIABLE_STORE_H_

#include <cstdint>
#include <map>
#include <string>

namespace tsq_shell::automation {

// Named string and number values, looked up by their whole reference
// ("${" + name + "}", compared exactly). The parser's SetNumber, SetString
// and Run lines put variables in; expanding a command's arguments reads them
// back as text. Session variables are read-only.
//
// Ownership: one store belongs to one parse of one file (each sub-script gets
// a fresh one). Threads: used by the parsing thread only.
class VariableStore {
 public:
  // One value, read-only or not; only the fields of its current type mean
  // anything.
  class AutomationVariable {
   public:
    enum ValueType : int {
      kString = 0,
      kDouble = 1,
      kInteger = 2,
    };

    // Not read-only: the double 0.0 printed without decimals.
    AutomationVariable() = default;
    AutomationVariable(bool read_only, double value, unsigned precision);
    AutomationVariable(bool read_only, int64_t value);
    AutomationVariable(bool read_only, const char* text);

    // Each makes the variable a variable of that type. False, with an error
    // line and the variable unchanged, when it is read-only; the text must
    // not be null or empty.
    bool SetValue(const char* text);
    bool SetValue(double value, unsigned precision);
    bool SetValue(int64_t value);

    // The value as script text: integers in decimal, doubles with their
    // precision's digits after the point, strings as they are. True when
    // *out is then not empty; a number whose text does not fit 40 bytes
    // leaves *out unchanged.
    bool GetValueAsString(std::string* out) const;

    bool read_only() const { return read_only_; }
    ValueType value_type() const { return value_type_; }
    const std::string& string_value() const { return string_value_; }
    double double_value() const { return double_value_; }
    unsigned precision() const { return precision_; }
    int64_t integer_value() const { return integer_value_; }

   private:
    // False, with the read-only error line, when read-only.
    bool CheckWritable() const;

    bool read_only_ = false;
    ValueType value_type_ = kDouble;
    std::string string_value_;
    double double_value_ = 0.0;
    unsigned precision_ = 0;
    int64_t integer_value_ = 0;
  };

  VariableStore();
  VariableStore(const VariableStore&) = delete;
  VariableStore& operator=(const VariableStore&) = delete;
  ~VariableStore();

  // Null for an empty key or a missing variable. The pointer lives until the
  // store changes.
  const AutomationVariable* FindVariable(const char* key) const;

  // Sets an existing variable (which may change its type) or inserts a new
  // one with the given read-only flag. False for an empty key, an empty
  // string value, a read-only variable, and for read_only true on an existing
  // variable: a variable is only ever made read-only when it is created.
  bool SetString(const char* key, const char* value, bool read_only);
  bool SetDouble(const char* key,
                 double value,
                 unsigned precision,
                 bool read_only);
  bool SetInteger(const char* key, int64_t value, bool read_only);

  // The variable's value as script text; false when out is null, the
  // variable is missing or its text is empty.
  bool GetVariableAsString(const char* key, std::string* out) const;

  // Copies source's variable (read-only flag, type and values) into this
  // store; false when source lacks it or this store has it already.
  bool CopyVariable(const VariableStore& source, const char* key);

 private:
  std::map<std::string, AutomationVariable> variables_;
};

}  // namespace tsq_shell::automation

#endif  // TSQ_SHELL_AUTOMATION_VARIABLE_STORE_H_
